#pragma once

#include "screens/game_state.h"

namespace krv::game {

// After the enemy is destroyed: the victory after level 16, else the level-up screen and
// the next level. Returns whether play goes on (false: back to the main menu).
bool onEnemyDestroyed(Game& game);
// The announcement of the invisible ship on reaching level 16.
void showFinalShip(Game& game);

}  // namespace krv::game
