// The game's binary: the program around the game itself.
#include "shell/game.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  return krv::game::runProgram(argc, argv, krv::game::runGame);
}
