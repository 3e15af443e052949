#include "screens/stars.h"

#include "console/conversions.h"
#include "screens/roll.h"

namespace krv::game {

void drawRandomStar(console::Console& con) {
  const float row = roll(con, 23);
  const float column = roll(con, 80);
  const float colourRoll = roll(con, 5);
  // Three stars in five are black: they wipe out a dot rather than add one.
  int colour = 0;
  if (colourRoll == 1) {
    colour = 15;
  } else if (colourRoll == 2) {
    colour = 9;
  }
  con.setColor(colour);
  con.setCursor(console::roundToInt(row), console::roundToInt(column));
  con.printText(".");
}

}  // namespace krv::game
