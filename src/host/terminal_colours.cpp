#include "host/terminal_colours.h"

#include <array>

namespace krv::host {

namespace {

// PC black, blue, green, cyan, red, magenta, brown, light grey, as ANSI colours.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int terminalColour(int pcColour) {
  const int bright = pcColour & 8;
  return kAnsiOfPc[static_cast<std::size_t>(pcColour & 7)] + bright;
}

CellStyle cellStyle(console::Attribute attribute, int colours) {
  CellStyle style;
  const int foreground = attribute.foreground & 15;
  const int background = attribute.background & 7;
  // A glyph in the background's own colour is invisible in both phases of a blink; some
  // terminal themes draw "black" text as dark grey, so it is not sent at all.
  style.blank = foreground == background;
  style.background = terminalColour(background);
  if (colours >= 16) {
    style.foreground = terminalColour(foreground);
  } else {
    style.foreground = terminalColour(foreground & 7);
    style.bold = foreground >= 8;
  }
  style.blink = attribute.blink && !style.blank;
  return style;
}

}  // namespace krv::host
