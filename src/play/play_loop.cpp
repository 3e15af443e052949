#include "play/play_loop.h"

#include <optional>
#include <string>

#include "console/conversions.h"
#include "play/shots.h"
#include "screens/field.h"
#include "screens/roll.h"
#include "screens/stars.h"

namespace krv::game {

namespace {

using console::roundToInt;

// The enemy's erase always uses this row, whatever enemyRow holds.
constexpr int kEnemyEraseRow = 1;
constexpr char kEscape = 27;

void drawShips(Game& game) {
  auto& con = game.con;
  const GameState& s = game.state;
  con.setCursor(roundToInt(s.enemyRow), roundToInt(s.enemyCol));
  con.setColor(roundToInt(s.level));
  con.printText("X");
  con.setCursor(kPlayerRow, roundToInt(s.playerCol));
  con.setColor(9);
  con.printText("W");
}

// Erases the player's old cell at once; the ship reappears at its new column only when the
// next frame draws it, so it is missing for the whole frame pause.
void erasePlayerAt(Game& game, double column) {
  game.con.setCursor(kPlayerRow, roundToInt(column));
  game.con.setColor(0);
  game.con.printText("W");
}

// Acts on the frame's one key. Returns a result when the key ends the loop.
std::optional<PlayResult> dispatchKey(Game& game, const std::string& frameKey) {
  GameState& s = game.state;
  if (frameKey == "a") {
    s.playerCol = static_cast<float>(static_cast<double>(s.playerCol) - 1);
    erasePlayerAt(game, static_cast<double>(s.playerCol) + 1);
  } else if (frameKey == "s") {
    s.playerCol = static_cast<float>(static_cast<double>(s.playerCol) + 1);
    erasePlayerAt(game, static_cast<double>(s.playerCol) - 1);
  } else if (frameKey == "k") {
    if (playerShot(game)) return PlayResult::enemyDestroyed;
  } else if (frameKey == std::string(1, kEscape)) {
    return PlayResult::escapePressed;
  }
  // Anything else, capitals and extended keys included, is read and ignored.
  return std::nullopt;
}

// The step past the edge has already erased the ship's own cell; putting the column back
// draws nothing, so the ship stays missing until the next frame.
void keepPlayerOnScreen(GameState& s) {
  if (s.playerCol >= 81) s.playerCol = static_cast<float>(static_cast<double>(s.playerCol) - 1);
  if (s.playerCol == 0) s.playerCol = static_cast<float>(static_cast<double>(s.playerCol) + 1);
}

// The enemy never stands in column 1 or 80: a step onto either is taken back at once, and
// the erase then blanks the cell beside the ship instead of the ship itself.
void moveEnemy(Game& game) {
  GameState& s = game.state;
  double eraseColumn = 0;
  if (s.moveRoll == 1) {
    s.enemyCol = static_cast<float>(static_cast<double>(s.enemyCol) - 1);
    if (s.enemyCol == 1) s.enemyCol = static_cast<float>(static_cast<double>(s.enemyCol) + 1);
    eraseColumn = static_cast<double>(s.enemyCol) + 1;
  } else if (s.moveRoll == 2) {
    s.enemyCol = static_cast<float>(static_cast<double>(s.enemyCol) + 1);
    if (s.enemyCol == 80) s.enemyCol = static_cast<float>(static_cast<double>(s.enemyCol) - 1);
    eraseColumn = static_cast<double>(s.enemyCol) - 1;
  } else {
    return;
  }
  game.con.setCursor(kEnemyEraseRow, roundToInt(eraseColumn));
  game.con.setColor(0);
  game.con.printText("X");
}

std::optional<PlayResult> runFrame(Game& game) {
  auto& con = game.con;
  GameState& s = game.state;

  con.reseed(static_cast<double>(con.clockSeconds()));
  drawStatusLines(game);
  drawRandomStar(game.con);
  drawShips(game);

  // At most one key per frame; the rest wait in the type-ahead buffer for later frames.
  const std::string frameKey = con.readKey();
  if (auto result = dispatchKey(game, frameKey)) return result;
  keepPlayerOnScreen(s);

  s.moveRoll = roll(con, 3);
  con.waitUnits(s.enemyDelay);
  moveEnemy(game);

  s.fireRoll = roll(con, 10);
  if (s.fireRoll == 3 && enemyShot(game)) return PlayResult::playerHit;
  return std::nullopt;
}

}  // namespace

void startLevel(Game& game) {
  game.con.clearScreen();
  game.state.enemyRow = 1;
  game.state.enemyCol = 45;
  game.state.playerCol = 40;
}

PlayResult runPlayLoop(Game& game) {
  for (;;) {
    if (auto result = runFrame(game)) return *result;
  }
}

void drawStatusLines(Game& game) {
  auto& con = game.con;
  const GameState& s = game.state;

  con.setCursor(1, 70);
  con.setColor(10);
  con.printText("Nvl:");
  con.setCursor(1, 76);
  con.printNumber(s.level);

  con.setColor(9);
  con.setCursor(2, 70);
  con.printText("vida:");
  con.setCursor(2, 76);
  con.printNumber(s.lives);

  // The label ends in column 76, so the number's leading blank lands on its colon.
  con.setCursor(3, 70);
  con.setColor(4);
  con.printText("Puntos:");
  con.setCursor(3, 76);
  con.printNumber(s.score);
}

}  // namespace krv::game
