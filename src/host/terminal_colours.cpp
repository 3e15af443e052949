#include "host/terminal_colours.h"

#include <array>
#include <cstdint>

namespace krv::host {

namespace {

// PC black, blue, green, cyan, red, magenta, brown, light grey, as ANSI colours.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int terminalColour(int pcColour) {
  const int bright = pcColour & 8;
  return kAnsiOfPc[static_cast<std::size_t>(pcColour & 7)] + bright;
}

CellStyle cellStyle(const console::Cell& cell, int colours) {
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
