#pragma once

#include "play/game_state.h"

namespace krv::game {

// The player's shot up its column; true when it destroyed the enemy.
bool playerShot(Game& game);
// The enemy's shot down its column; true when it hit the player.
bool enemyShot(Game& game);
// 15 sweeps of 41 short random tones.
void playExplosion(Game& game);

}  // namespace krv::game
