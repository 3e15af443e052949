#pragma once

#include "screens/game_state.h"

namespace krv::game {

// The banner, the two story pages, the credits with the closing music, and the greeting.
void runVictory(Game& game);

}  // namespace krv::game
