#pragma once

#include "play/game_state.h"

namespace krv::game {

// After the player is hit: one life less, then the same level again or the game-over
// screen. Returns whether play goes on (false: back to the main menu).
bool onPlayerHit(Game& game);
void showGameOver(Game& game);

}  // namespace krv::game
