#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/result.h"
#include "terminal/terminal_encoder.h"

namespace krv::testing {

// A terminal that takes bytes as xterm, tmux, screen and the Linux console all take them: its
// cells, its cursor and its pen. It knows the motions (CUP, CUU, CUD, CUF, CUB, CHA, VPA,
// backspace, carriage return), line feed (after which the column is unknown, as the tty may
// add a carriage return), index and reverse index, SGR, and the erases (ED, EL, ECH, which
// fill with the pen's background), and what sets the terminal up without drawing: modes (SM,
// RM, DECSET, DECRST, the keypad's), the character sets (G0 must stay the text one, so a
// shift out is an error, a shift in none), the scroll region (after which the cursor is
// unknown), the window operations of xterm and the bell. Whatever the terminals do differently is
// an error: a byte it cannot read, a motion off the screen or from a cursor it cannot know, a
// scroll, an automatic wrap, relative motion while a wrap is pending.
class TerminalModel {
 public:
  struct Pen {
    int foreground = -1;  // -1: the terminal's own, unknown to the program
    int background = -1;
    bool bold = false;
    bool blink = false;
  };
  struct Shown {
    char32_t glyph = U'?';  // never written
    Pen pen;
  };

  TerminalModel(int lines, int columns);

  void feed(std::string_view bytes);
  // Motions past an edge stop at it, as every terminal has them do, rather than being an
  // error: for the way out to the shell, which goes to the bottom line as "line 999".
  void clampMoves() { clampMoves_ = true; }
  // Another program has written to the terminal: its pen and cursor are unknown.
  void forget();

  [[nodiscard]] const Shown& at(int row, int column) const;
  // Done while every byte made sense; else the first thing the bytes did wrong.
  [[nodiscard]] const console::Result<void>& understood() const { return understood_; }
  // The modes as the bytes last set them, only those they set: "?25" (the cursor shown),
  // "?1049" (the alternate screen), "?1" (the cursor keys' application mode), "=" (the
  // keypad's), "4" (insert), and any other of SM, RM, DECSET and DECRST.
  [[nodiscard]] const std::map<std::string, bool>& modes() const { return modes_; }

 private:
  void fail(const std::string& why);
  void moveTo(int row, int column);
  void moveBy(int rows, int columns);
  void lineDown();
  std::size_t escape(std::string_view b, std::size_t i);
  std::size_t controlSequence(std::string_view b, std::size_t i);
  void sgr(const std::vector<int>& params);
  void erase(int fromRow, int fromColumn, int toRow, int toColumn);  // inclusive
  std::size_t glyph(std::string_view b, std::size_t i);

  int lines_;
  int columns_;
  std::vector<Shown> cells_;
  int row_ = -1;  // -1: unknown
  int column_ = -1;
  bool wrapPending_ = false;
  Pen pen_;
  console::Result<void> understood_;
  std::map<std::string, bool> modes_;
  bool clampMoves_ = false;
};

// Use as EXPECT_TRUE(showsFrame(terminal, frame, layout)): every cell of the game that fits
// on the terminal shows its glyph and, as far as the terminal has colours, its colours; a
// blank shows its background and does not blink, whatever its foreground.
[[nodiscard]] ::testing::AssertionResult showsFrame(const TerminalModel& terminal,
                                                    const host::TerminalFrame& frame,
                                                    const host::CellEncoder::Layout& layout);

// Bytes with the escape and control bytes spelled out, for failure messages.
[[nodiscard]] std::string readableBytes(std::string_view bytes);

}  // namespace krv::testing
