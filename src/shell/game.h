#pragma once

#include "play/game_state.h"

namespace krv::game {

// The program from start-up to the farewell line: the start-up values, then the main menu
// loop. Returns the exit status (0 after "s" in the main menu).
int runGame(Game& game);

}  // namespace krv::game
