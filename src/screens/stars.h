#pragma once

#include "console/console.h"

namespace krv::game {

// One dot at a random cell of rows 1 to 23, in white, light blue or black.
void drawRandomStar(console::Console& con);

}  // namespace krv::game
