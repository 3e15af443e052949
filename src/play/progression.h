#pragma once

#include "play/game_state.h"

namespace krv::game {

// What a destroyed enemy led to.
enum class LevelOutcome {
  nextLevel,  // the level-up screen is over and play goes on at the new level
  gameWon,    // the enemy of level 16: nothing has been shown or changed, the story follows
};

// After the enemy is destroyed: the level-up screen and the next level, or, after level 16,
// the won game, which the caller goes on with.
LevelOutcome onEnemyDestroyed(Game& game);
// The announcement of the invisible ship on reaching level 16.
void showFinalShip(Game& game);

}  // namespace krv::game
