#pragma once

#include "console/console.h"

namespace krv::game {

// The skip prompt, then the story and its fourteen-part tune.
void runIntro(console::Console& con);

}  // namespace krv::game
