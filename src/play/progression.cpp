#include "play/progression.h"

#include <string_view>

#include "screens/centered_text.h"
#include "screens/tunes.h"

namespace krv::game {

namespace {

// The first bonus tune switches the music to the background for the rest of the game.
constexpr std::string_view kFirstBonusTune =
    "MB L5 n0 L8 n55 n0 n50 n50 L5 n0 L8 n54 n54 L12 n0 L8 n55 L4 n0";
constexpr std::string_view kSecondBonusTune =
    "MB l8 n55 n0 n50 n50  L4 n0 L8 n54 n54 L13 n0 L6 n55 ";
// Leaves the tempo at 125 for every tune after it.
constexpr std::string_view kFinalShipTune = "o3 l13 t150 eegeeaeebeegeefe t125";

constexpr float kFinalLevel = 16;

void playFinalShipTune(Game& game, int times) {
  for (int i = 0; i < times; ++i) game.con.playMusic(kFinalShipTune);
}

// The faster enemy of the normal and hard presets, for the levels that bring a bonus life.
void grantBonusLife(Game& game) {
  GameState& s = game.state;
  s.lives = static_cast<float>(static_cast<double>(s.lives) + 1);
  game.con.playMusic(kFirstBonusTune);
  game.con.playMusic(kSecondBonusTune);
  if (s.difficultyFlag != 1) return;
  if (s.level == 3) {
    s.enemyDelay = 17000;
  } else if (s.level == 5) {
    s.enemyDelay = 15000;
  } else if (s.level == 10) {
    s.enemyDelay = 10000;
  }
}

}  // namespace

LevelOutcome onEnemyDestroyed(Game& game) {
  auto& con = game.con;
  GameState& s = game.state;

  // The last enemy brings no points: the game is won.
  if (s.level == kFinalLevel) return LevelOutcome::gameWon;

  con.clearScreen();
  con.setColor(10);
  printCentered(game.con, "Nave enemiga DERROTADA!!", 12);
  printCentered(game.con, "Ahora al siguiente nivel!", 13);
  con.playMusic(kTriumphTune);

  s.score = static_cast<float>(static_cast<double>(s.score) + 5);
  s.level = static_cast<float>(static_cast<double>(s.level) + 1);
  if (s.level == 3 || s.level == 5 || s.level == 10) grantBonusLife(game);

  // A key that ends this pause stays for the first frame of the next level.
  con.sleepSeconds(7);
  if (s.level == kFinalLevel) showFinalShip(game);
  return LevelOutcome::nextLevel;
}

void showFinalShip(Game& game) {
  auto& con = game.con;
  GameState& s = game.state;

  con.clearScreen();
  con.setColor(15);
  if (s.difficultyFlag == 1) s.enemyDelay = 7000;
  printCentered(game.con, "!!NAVE FINAL!!", 11);
  playFinalShipTune(game, 2);

  con.setColor(4);
  printCentered(game.con, "!!TE ENFRENTARAS CONTRA LA NAVE INVISIBLE!!", 12);
  playFinalShipTune(game, 2);

  con.setColor(30);
  printCentered(game.con, "Podras Vencerla?", 13);
  playFinalShipTune(game, 4);
}

}  // namespace krv::game
