#pragma once

#include "screens/game_state.h"

namespace krv::game {

// One dot at a random cell of rows 1 to 23, in white, light blue or black.
void drawRandomStar(Game& game);

}  // namespace krv::game
