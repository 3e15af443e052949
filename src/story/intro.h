#pragma once

#include "screens/game_state.h"

namespace krv::game {

// The skip prompt, then the story and its fourteen-part tune.
void runIntro(Game& game);

}  // namespace krv::game
