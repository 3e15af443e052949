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

// The record as the program starts: the easy preset, with its four lives.
constexpr float kStartupLives = 4;
constexpr float kStartupEnemyShotDelay = 10000;

inline void setStartupValues(GameState& state) {
  state = GameState{};
  state.lives = kStartupLives;
  state.enemyShotDelay = kStartupEnemyShotDelay;
}

// What a new game starts from, with `lives` lives; the difficulty settings are left as they
// are.
inline void beginNewGame(GameState& state, float lives) {
  state.level = 1;
  state.score = 0;
  state.enemyDelay = 20000;
  state.lives = lives;
}

// What the game's routines work on: the console and the state record.
struct Game {
  console::Console& con;
  GameState state;
  // The lives every new game starts with: the start-up count until the difficulty menu sets
  // another. Kept apart from the state record, whose `lives` a game over leaves at 0.
  float livesPerGame = kStartupLives;
};

}  // namespace krv::game
