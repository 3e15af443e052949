#pragma once

namespace krv::game {

// The row the player's ship flies on: the enemy's shots fall to it and the player's rise
// from it.
constexpr int kPlayerRow = 23;

}  // namespace krv::game
