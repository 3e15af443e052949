#include "play/shots.h"

#include "console/conversions.h"
#include "screens/field.h"

namespace krv::game {

namespace {

using console::roundToInt;

// The player's shot stays up as long at every difficulty; only the enemy's is tuned. Both
// are shown for at least the console's shortest time on screen, which only the enemy's
// 1585 units on the hard preset fall short of.
constexpr float kPlayerShotDelay = 10000;
// One tenth of a pause tick: three sound ticks, about 5 ms.
constexpr float kExplosionToneTicks = 0.1F;

// Draws or erases one cell of a shot's column.
void shotCell(Game& game, int row, int column, int colour) {
  game.con.setCursor(row, column);
  game.con.setColor(colour);
  game.con.printText(".");
}

}  // namespace

// The column starts on the ship's own row, so the "W" goes with it and stays missing until
// the next frame; it stops at row 2 and leaves the enemy in sight.
bool playerShot(Game& game) {
  auto& con = game.con;
  const GameState& s = game.state;
  const int column = roundToInt(s.playerCol);

  con.beep();
  for (int row = kPlayerRow; row >= 2; --row) shotCell(game, row, column, 15);
  con.waitUnitsShown(kPlayerShotDelay);
  for (int row = kPlayerRow; row >= 2; --row) shotCell(game, row, column, 0);

  // Only the columns decide, once the column is gone.
  if (s.enemyCol != s.playerCol) return false;
  con.setCursor(roundToInt(s.enemyRow), roundToInt(s.enemyCol));
  con.setColor(4);
  con.printText("X");
  playExplosion(game);
  return true;
}

// The column starts on the enemy's row and wipes its "X"; it always crosses the player's
// row.
bool enemyShot(Game& game) {
  auto& con = game.con;
  const GameState& s = game.state;
  const int column = roundToInt(s.enemyCol);

  con.beep();
  for (int row = 1; row <= kPlayerRow; ++row) shotCell(game, row, column, 15);
  con.waitUnitsShown(s.enemyShotDelay);
  for (int row = 1; row <= kPlayerRow; ++row) shotCell(game, row, column, 0);

  if (s.enemyCol != s.playerCol) return false;
  con.setCursor(kPlayerRow, roundToInt(s.playerCol));
  con.setColor(4);
  con.printText("W");
  playExplosion(game);
  return true;
}

// Random pitches whose floor falls from 115 to 111 Hz across each sweep.
void playExplosion(Game& game) {
  auto& con = game.con;
  for (int sweep = 0; sweep < 15; ++sweep) {
    for (int t = 850; t >= 810; --t) {
      const double unit = con.randomUnit();
      con.tone(roundToInt(unit * 100 + t / 10.0 + 30), kExplosionToneTicks);
    }
  }
}

}  // namespace krv::game
