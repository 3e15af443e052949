#pragma once

#include "shell/game.h"

namespace krv::game {

// The whole program for the command line `argv`: the options, the host and the sound they
// ask for, `play` on the console built over them, and the way out (the terminal restored,
// the demo closed, what went wrong said once). Returns the program's exit status.
int runProgram(int argc, char** argv, int (*play)(Game& game));

}  // namespace krv::game
