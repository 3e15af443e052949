#pragma once

#include <string_view>

#include "console/console.h"

namespace krv::game {

// Prints `text` centred on `row` in the current colour; the line is ended.
void printCentered(console::Console& con, std::string_view text, int row);

}  // namespace krv::game
