#include "play/life_lost.h"

#include <string_view>

#include "screens/centered_text.h"

namespace krv::game {

namespace {

constexpr std::string_view kLifeLostTune = "o2 c4 c4 c8 c4 d+4 d8 d4 c8 c4 o1 b8 o2 c4";
constexpr std::string_view kGameOverTune = "MnT250L4O2GG+FF+L2EP1A+L1G";

}  // namespace

bool onPlayerHit(Game& game) {
  auto& con = game.con;
  GameState& s = game.state;

  con.clearScreen();
  s.lives = static_cast<float>(static_cast<double>(s.lives) - 1);
  // A game begun with no lives left goes below 0 on its first hit; that ends it too.
  if (s.lives <= 0) {
    showGameOver(game);
    return false;
  }

  con.setColor(9);
  printCentered(game.con, "Numero de vida:", 12);
  con.setCursor(12, 48);
  con.printNumber(s.lives);
  con.playMusic(kLifeLostTune);
  con.sleepSeconds(1);
  return true;
}

void showGameOver(Game& game) {
  auto& con = game.con;

  con.setColor(15);
  con.clearScreen();
  con.sleepSeconds(1);
  con.beep();
  printCentered(game.con, "Perdiste!", 10);
  con.beep();
  con.sleepSeconds(2);

  // The score's leading blank falls on the second of the label's two blanks.
  con.setColor(8);
  printCentered(game.con, "Puntos:  ", 12);
  con.setCursor(12, 43);
  con.printNumber(game.state.score);
  con.beep();
  con.sleepSeconds(2);

  con.setColor(30);
  printCentered(game.con, "Gracias por Jugar!", 14);
  con.playMusic(kGameOverTune);
  // Waits for the whole tune, also in the background mode.
  con.beep();
}

}  // namespace krv::game
