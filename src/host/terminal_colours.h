#pragma once

#include "console/screen.h"

namespace krv::host {

// The terminal's colour index (ANSI order, 8 to 15 the bright ones) of a PC palette colour.
// The two orders differ: PC 1 is blue where ANSI 1 is red, PC 6 brown is ANSI 3 yellow.
[[nodiscard]] int terminalColour(int pcColour);

// How a cell is drawn on a terminal with `colours` colours. Every cell that shows nothing but
// its background (a blank, or a glyph in the background's colour) is drawn the same way, so
// the terminal is sent nothing when one such cell replaces another.
struct CellStyle {
  int foreground = 7;  // terminal colour index
  int background = 0;
  bool bold = false;  // the bright half of the palette where the terminal has only 8 colours
  bool blink = false;
  bool blank = false;  // draw a blank in the background colour
  bool operator==(const CellStyle&) const = default;
};

[[nodiscard]] CellStyle cellStyle(const console::Cell& cell, int colours);

}  // namespace krv::host
