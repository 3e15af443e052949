#pragma once

#include "play/game_state.h"

namespace krv::game {

// How a run of the play loop ended.
enum class PlayResult { enemyDestroyed, playerHit, escapePressed };

// Clears the screen and puts both ships at their starting columns.
void startLevel(Game& game);
// Runs frames until the enemy is destroyed, the player is hit or Escape is pressed.
PlayResult runPlayLoop(Game& game);
// The three status lines: level, lives, score.
void drawStatusLines(Game& game);

}  // namespace krv::game
