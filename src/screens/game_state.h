#pragma once

#include "console/console.h"

namespace krv::game {

// The one record of game variables for the whole run. Every field is a single holding a
// whole value; nothing resets the record as a whole.
struct GameState {
  float lives = 0;
  float enemyShotDelay = 0;
  float difficultyFlag = 0;
  float fireRoll = 0;
  float level = 0;
  float score = 0;
  float enemyDelay = 0;
  float enemyRow = 0;
  float enemyCol = 0;
  float playerCol = 0;
  float moveRoll = 0;
};

// What the game's routines work on: the console and the state record.
struct Game {
  console::Console& con;
  GameState state;
  // The lives every new game starts with: the start-up count until the difficulty menu sets
  // another. Kept apart from the state record, whose `lives` a game over leaves at 0.
  float livesPerGame = 4;
};

}  // namespace krv::game
