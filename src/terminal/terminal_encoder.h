#pragma once

#include <array>
#include <bitset>
#include <string>

#include "console/cp437.h"
#include "console/screen.h"
#include "terminal/terminal_colours.h"

namespace krv::host {

// One cell of the game as the terminal is to show it. Blanks come as a space in the style
// cellStyle() gives them, so that every blank on one background compares equal.
struct TerminalCell {
  char32_t glyph = U' ';
  CellStyle style{0, 0, false, false, true};
  bool operator==(const TerminalCell&) const = default;
};

// The cell as it is drawn on a terminal with `colours` colours: CP437 as Unicode.
[[nodiscard]] inline TerminalCell terminalCell(const console::Cell& cell, int colours) {
  const CellStyle style = cellStyle(cell, colours);
  return {style.blank ? U' ' : console::kCp437ToUnicode[cell.character], style};
}

using TerminalFrame = std::array<TerminalCell, console::kRows * console::kColumns>;

// Turns frames of the game into the bytes that bring the terminal from one frame to the next:
// only the cells that changed, the shortest cursor motion to each, and one combined SGR where
// the pen must change. Nothing is reset after a frame: the terminal keeps its pen and cursor
// for the next one, and a blank takes whatever pen is set when the background matches and
// nothing blinks.
//
// The sequences are those of ECMA-48 as xterm, tmux, screen and the Linux console take them;
// TerminalHost sets the terminal up and gives it back.
class CellEncoder {
 public:
  struct Layout {
    int lines = console::kRows;  // the terminal's size
    int columns = console::kColumns;
    int top = 0;  // where the game's first cell is on it, counted from 0
    int left = 0;
    int colours = 256;      // as cellStyle() was given
    bool lineMoves = true;  // the terminal moves to a column or a row alone (HPA, VPA)
  };

  CellEncoder() = default;
  explicit CellEncoder(const Layout& layout) : layout_(layout) {}

  // A terminal that shows nothing known: its size or the game's place on it may have
  // changed, and the next frame is written whole.
  void relayout(const Layout& layout);

  // The rows of a frame, counted from 0.
  using Rows = std::bitset<console::kRows>;

  // Appends to `out` what turns the terminal from the last frame into `frame`. Only the rows
  // in `changed` are looked at, the others being told to be as the last frame had them, unless
  // the terminal shows nothing known: then every row is written.
  void encode(const TerminalFrame& frame, std::string& out, const Rows& changed = Rows().set());

  // Appends the reset of the pen, when this encoder has set one, for whoever writes to the
  // terminal next; the pen and the cursor are unknown afterwards.
  void release(std::string& out);

 private:
  void moveTo(int row, int column, std::string& out);
  // Appends the cells from the cursor up to `column` as they stand when that is shorter than
  // `motionBytes`; false when it is not, or they cannot be written with the current pen.
  bool rewriteGap(int column, std::size_t motionBytes, std::string& out);
  [[nodiscard]] bool penDraws(const CellStyle& style) const;
  void setPen(const CellStyle& style, std::string& out);

  Layout layout_;
  TerminalFrame shown_{};
  bool shownKnown_ = false;
  int row_ = -1;  // the terminal's cursor, -1 when unknown
  int column_ = -1;
  bool penKnown_ = false;
  CellStyle pen_;  // its blank flag unused
};

}  // namespace krv::host
