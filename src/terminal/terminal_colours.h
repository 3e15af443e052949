#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/screen.h"

namespace krv::host {

// The terminal's colour index (ANSI order, 8 to 15 the bright ones) of a PC palette colour.
// The two orders differ: PC 1 is blue where ANSI 1 is red, PC 6 brown is ANSI 3 yellow.
// Inline, as every cell of every frame passes through here.
[[nodiscard]] inline int terminalColour(int pcColour) {
  // PC black, blue, green, cyan, red, magenta, brown, light grey, as ANSI colours.
  constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfPc[static_cast<std::size_t>(pcColour & 7)] + (pcColour & 8);
}

// How a cell is drawn on a terminal with `colours` colours. Every cell that shows nothing but
// its background (a blank, or a glyph in the background's colour) is drawn the same way, so
// the terminal is sent nothing when one such cell replaces another.
// Packed into four bytes: a frame of them is kept for every cell, twice.
struct CellStyle {
  int foreground : 8 = 7;  // terminal colour index
  int background : 8 = 0;
  bool bold : 1 = false;  // the bright half of the palette where the terminal has only 8 colours
  bool blink : 1 = false;
  bool blank : 1 = false;  // draw a blank in the background colour
  bool operator==(const CellStyle&) const = default;
};
static_assert(sizeof(CellStyle) == 4);

[[nodiscard]] inline CellStyle cellStyle(const console::Cell& cell, int colours) {
  const int foreground = cell.attribute.foreground & 15;
  const int background = cell.attribute.background & 7;
  CellStyle style;
  style.background = terminalColour(background);
  // A glyph in the background's own colour is invisible in both phases of a blink; some
  // terminal themes draw "black" text as dark grey, so it is not sent at all. Codes 0, 32
  // and 255 are blank glyphs.
  const std::uint8_t c = cell.character;
  if (foreground == background || c == 0 || c == ' ' || c == 255) {
    style.foreground = style.background;
    style.blank = true;
    return style;
  }
  if (colours >= 16) {
    style.foreground = terminalColour(foreground);
  } else {
    style.foreground = terminalColour(foreground & 7);
    style.bold = foreground >= 8;
  }
  style.blink = cell.attribute.blink;
  return style;
}

}  // namespace krv::host
