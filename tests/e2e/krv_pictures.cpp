// The program that ships, showing a picture of the tests' own instead of the game: what the
// game itself never draws or never does, seen through the real command line, hosts, sound
// and ways out.
//
//   krv_pictures illegal [OPTION...]   a first screen, then an out-of-range cursor
//   krv_pictures lines [OPTION...]     lines and letters side by side until "s"
//   krv_pictures bell [OPTION...]      a bell that still rings as the game ends
//
// The options are krv's.
#include <cstdio>
#include <string_view>

#include "console/console.h"
#include "play/game_state.h"
#include "shell/program.h"

namespace {

// The game never passes an argument out of range; this does, after its first screen is up.
int illegal(krv::game::Game& game) {
  krv::console::Console& con = game.con;
  con.clearScreen();
  con.setColor(14);
  con.printText("KRV");
  con.sleepSeconds(1);
  con.setCursor(0, 0);
  return 0;
}

// The game's own texts hold no line-drawing codes, whose cells the window draws differently
// from letters.
int lines(krv::game::Game& game) {
  krv::console::Console& con = game.con;
  con.clearScreen();
  con.setColor(15);
  con.setCursor(2, 1);
  con.printText("\xC4\xC4\xC4\xC4____\xCD\xCD\xCD\xCD\xDB\xDB\xDB\xDB====\xB3\xB3\xB3\xB3");
  con.setCursor(4, 1);
  con.printText("\xC0\xC1\xC2\xC3\xC5\xDA\xBF\xD9");
  while (con.awaitKey() != "s") {
  }
  // The key's release still goes to the window.
  con.sleepSeconds(1);
  return 0;
}

// Ends the moment its bell rings: the rest of the bell is still to be recorded.
int bell(krv::game::Game& game) {
  krv::console::Console& con = game.con;
  con.clearScreen();
  con.beep();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view picture = argc > 1 ? argv[1] : "";
  int (*play)(krv::game::Game&) = nullptr;
  if (picture == "illegal") play = illegal;
  if (picture == "lines") play = lines;
  if (picture == "bell") play = bell;
  if (play == nullptr) {
    std::fputs("usage: krv_pictures illegal|lines|bell [OPTION...]\n", stderr);
    return 2;
  }
  // The picture's name stands where krv's options would begin: the program's name moves up.
  argv[1] = argv[0];
  return krv::game::runProgram(argc - 1, argv + 1, play);
}
