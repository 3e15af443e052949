#include "screens/centered_text.h"

#include "console/conversions.h"

namespace krv::game {

void printCentered(console::Console& con, std::string_view text, int row) {
  // An odd length leaves a half column, which goes to the even neighbour: 7 and 9 characters
  // both start at column 36.
  const int column = console::roundToInt((80.0 - static_cast<double>(text.size())) / 2.0);
  con.setCursor(row, column);
  con.printText(text);
}

}  // namespace krv::game
