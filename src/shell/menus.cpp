#include "shell/menus.h"

#include <string>
#include <string_view>

#include "screens/centered_text.h"
#include "screens/stars.h"

namespace krv::game {

namespace {

constexpr int kMenuStars = 100;

// A single note D, in whatever octave, length, tempo and mode the last tune left in force.
constexpr std::string_view kItemNote = "d";
// "Mf" puts the music back in the foreground after a game that switched to the background.
constexpr std::string_view kMenuTune = "MfT250L4O5FL8EDEL4EL8DCDEL32AL2G";

struct DifficultyPreset {
  std::string_view key;
  float enemyShotDelay;
  float difficultyFlag;
  // Facil has no lives of its own: it keeps whatever count is in force.
  bool setsLives;
  float lives;
};

constexpr DifficultyPreset kPresets[] = {
    {"f", 10000, 0, false, 0},
    {"n", 9000, 1, true, 3},
    {"d", 1585, 1, true, 2},
};

void drawItem(Game& game, std::string_view text, int row) {
  printCentered(game.con, text, row);
  game.con.playMusic(kItemNote);
  game.con.sleepSeconds(1);
}

}  // namespace

void showMainMenu(Game& game) {
  console::Console& con = game.con;
  con.clearScreen();

  for (int star = 0; star < kMenuStars; ++star) drawRandomStar(game.con);
  con.sleepSeconds(1);

  con.setColor(30);
  printCentered(game.con, "DOZUZA KRV", 3);
  con.playMusic(kItemNote);
  con.sleepSeconds(1);

  con.setColor(10);
  drawItem(game, "(J)ugar", 9);
  drawItem(game, "(D)ificultad", 10);
  drawItem(game, "(I)nstrucciones", 11);
  drawItem(game, "(S)alir", 12);

  con.setColor(4);
  printCentered(game.con, "ZEM SOFTWARE 2006", 23);

  con.playMusic(kMenuTune);
}

MenuChoice readMenuChoice(Game& game) {
  for (;;) {
    const std::string key = game.con.awaitKey();
    if (key == "j") return MenuChoice::newGame;
    if (key == "d") return MenuChoice::difficulty;
    if (key == "i") return MenuChoice::instructions;
    if (key == "s") return MenuChoice::exit;
  }
}

void chooseDifficulty(Game& game) {
  console::Console& con = game.con;
  con.clearScreen();
  con.setColor(10);
  printCentered(game.con, "(F)acil", 11);
  printCentered(game.con, "(N)ormal", 12);
  printCentered(game.con, "(D)ificil", 13);

  for (;;) {
    const std::string key = con.awaitKey();
    for (const DifficultyPreset& preset : kPresets) {
      if (key != preset.key) continue;
      game.state.enemyShotDelay = preset.enemyShotDelay;
      game.state.difficultyFlag = preset.difficultyFlag;
      if (preset.setsLives) {
        game.state.lives = preset.lives;
        game.livesPerGame = preset.lives;
      }
      return;
    }
  }
}

void startNewGame(Game& game) {
  game.con.clearScreen();
  // The original left `lives` alone here, so a game after a game over began with 0 lives and
  // could no longer be lost. Every game now begins with the lives of the difficulty setting.
  beginNewGame(game.state, game.livesPerGame);
}

void sayFarewell(Game& game) {
  game.con.clearScreen();
  game.con.setColor(30);
  printCentered(game.con, "!Gracias Por Jugar DOZUZA KRV!", 12);
  game.con.sleepSeconds(5);
}

}  // namespace krv::game
