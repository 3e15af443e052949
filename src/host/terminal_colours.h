#pragma once

#include "console/screen.h"

namespace krv::host {

// The terminal's colour index (ANSI order, 8 to 15 the bright ones) of a PC palette colour.
// The two orders differ: PC 1 is blue where ANSI 1 is red, PC 6 brown is ANSI 3 yellow.
[[nodiscard]] int terminalColour(int pcColour);

// How a cell is drawn on a terminal with `colours` colours.
struct CellStyle {
  int foreground = 7;  // terminal colour index
  int background = 0;
  bool bold = false;  // the bright half of the palette where the terminal has only 8 colours
  bool blink = false;
  bool blank = false;  // draw a blank: the glyph would not show on its background anyway
  bool operator==(const CellStyle&) const = default;
};

[[nodiscard]] CellStyle cellStyle(console::Attribute attribute, int colours);

}  // namespace krv::host
