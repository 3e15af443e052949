#pragma once

#include <string_view>

#include "screens/game_state.h"

namespace krv::game {

// Prints `text` centred on `row` in the current colour; the line is ended.
void printCentered(Game& game, std::string_view text, int row);

}  // namespace krv::game
