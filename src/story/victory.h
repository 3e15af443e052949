#pragma once

#include "console/console.h"

namespace krv::game {

// The banner, the two story pages, the credits with the closing music, and the greeting.
void runVictory(console::Console& con);

}  // namespace krv::game
