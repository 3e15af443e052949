/*
 * Replays terminal bytes into a grid of cells, so a test can check what would be on the screen
 * rather than which bytes were sent. feed sorts the stream into control bytes, escapes and glyphs;
 * the parsing helpers take the index to read from and return the one to go on at. The first error
 * is kept in understood_ and ends the feed loop. After it moveTo and glyph change nothing, which
 * is why many checks call fail without returning. showsFrame then compares the cells with the
 * frame that was wanted.
 */
#include "support/terminal_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace krv::testing {

namespace {

// What another program may have left: a pen that draws no cell of the game right.
constexpr TerminalModel::Pen kStrangePen{-2, -2, true, true};

}  // namespace

TerminalModel::TerminalModel(int lines, int columns)
    : lines_(lines), columns_(columns), cells_(static_cast<std::size_t>(lines * columns)) {}

// Cells and modes stay. With the cursor at -1, glyphs and relative motions are errors until an
// absolute move, and the strange pen marks whatever is drawn before SGR sets it anew.
void TerminalModel::forget() {
  row_ = -1;
  column_ = -1;
  wrapPending_ = false;
  pen_ = kStrangePen;
}

// Both indices count from 0, and the caller keeps them within the terminal.
const TerminalModel::Shown& TerminalModel::at(int row, int column) const {
  return cells_[static_cast<std::size_t>(row * columns_ + column)];
}

void TerminalModel::fail(const std::string& why) {
  // Only the first failure is kept, as later ones may merely follow from it.
  if (understood_) understood_ = console::Failure{why};
}

// No half-read sequence is carried over between calls, so each call must end on a whole sequence
// and a whole character; one cut at the end is an error.
void TerminalModel::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && understood_) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\033') {
      i = escape(bytes, i + 1);
    } else if (byte == '\b') {
      moveBy(0, -1);
      ++i;
    } else if (byte == '\r') {
      if (row_ < 0) fail("a carriage return from an unknown line");
      moveTo(row_, 0);
      ++i;
    } else if (byte == '\n') {
      // The tty may turn a line feed into a new line, so the column is lost.
      lineDown();
      // A second line feed straight after this one fails in moveBy, as the column is unknown; a
      // carriage return between them makes it known again.
      column_ = -1;
      ++i;
    } else if (byte == 0x0F || byte == 0x07) {
      // Shift in (to G0, which stays text) and the bell draw nothing.
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      fail("control byte " + std::to_string(byte));
    } else {
      i = glyph(bytes, i);
    }
  }
}

void TerminalModel::moveTo(int row, int column) {
  if (!understood_) return;
  if (clampMoves_) {
    row = std::clamp(row, 0, lines_ - 1);
    column = std::clamp(column, 0, columns_ - 1);
  }
  if (row < 0 || row >= lines_ || column < 0 || column >= columns_) {
    fail("moved off the terminal to " + std::to_string(row) + "," + std::to_string(column));
    return;
  }
  row_ = row;
  column_ = column;
  wrapPending_ = false;
}

// Terminals differ on where a relative motion starts once a wrap is pending.
void TerminalModel::moveBy(int rows, int columns) {
  if (row_ < 0 || column_ < 0) fail("relative motion from an unknown cursor");
  if (wrapPending_) fail("relative motion with a wrap pending");
  // If a check above failed, moveTo returns at once, so the -1 of an unknown cursor is never used
  // as a position.
  moveTo(row_ + rows, column_ + columns);
}

void TerminalModel::lineDown() {
  // Checked here and not left to moveTo, because with clamping on the motion would quietly stop at
  // the bottom line, where a terminal scrolls.
  if (row_ >= 0 && row_ + 1 >= lines_) fail("a line feed that scrolls");
  moveBy(1, 0);
}

std::size_t TerminalModel::escape(std::string_view b, std::size_t i) {
  if (i >= b.size()) {
    fail("a lone escape");
    return i;
  }
  switch (b[i]) {
    case 'D':  // index
      lineDown();
      return i + 1;
    case 'M':  // reverse index
      if (row_ == 0) fail("a reverse index that scrolls");
      moveBy(-1, 0);
      return i + 1;
    case 'E':  // next line
      lineDown();
      moveTo(row_, 0);
      return i + 1;
    case '[':
      return controlSequence(b, i + 1);
    case '=':
    case '>':
      // Both escapes share one key: '=' stores true and '>' stores false.
      modes_["="] = b[i] == '=';
      return i + 1;
    case '(':
    case ')':
      // G1 may hold anything, as no shift out ever selects it; G0 must stay text.
      if (i + 1 >= b.size()) {
        fail("an unfinished character set");
        return i + 1;
      }
      if (b[i] == '(' && b[i + 1] != 'B') fail("G0 set to " + std::string(1, b[i + 1]));
      return i + 2;
    default:
      fail("escape " + std::string(1, b[i]));
      return i + 1;
  }
}

std::size_t TerminalModel::controlSequence(std::string_view b, std::size_t i) {
  std::vector<int> params;
  std::string number;
  // Tells no parameters at all from empty ones: "\e[m" gives an empty list, while "\e[;5m" gives 0
  // and 5.
  bool any = false;
  const bool privateMode = i < b.size() && b[i] == '?';
  if (privateMode) ++i;
  for (; i < b.size(); ++i) {
    const char c = b[i];
    if (c >= '0' && c <= '9') {
      number += c;
      any = true;
    } else if (c == ';') {
      params.push_back(number.empty() ? 0 : std::stoi(number));
      number.clear();
      any = true;
    } else {
      break;
    }
  }
  if (any) params.push_back(number.empty() ? 0 : std::stoi(number));
  if (i >= b.size()) {
    fail("an unfinished sequence");
    return i;
  }
  const char final = b[i];
  const int first = params.empty() ? 0 : params[0];
  // For motions and counts a missing or zero parameter means 1, so "\e[A" and "\e[0A" both go up
  // one line. The erases J and K read `first` instead, where 0 is a case of its own.
  const int n = first == 0 ? 1 : first;
  if (final == 'h' || final == 'l') {
    // One sequence may set several modes: "\e[?1;25h" turns on both "?1" and "?25".
    for (int mode : params) modes_[(privateMode ? "?" : "") + std::to_string(mode)] = final == 'h';
    return i + 1;
  }
  // The Linux console's cursor shape, and xterm's window operations (its alternate screen
  // saves and restores the title with them).
  if ((privateMode && final == 'c') || (!privateMode && final == 't')) return i + 1;
  // A question about a mode (DECRQM): the answer is the terminal's to send, nothing shows.
  if (privateMode && final == '$' && i + 1 < b.size() && b[i + 1] == 'p') return i + 2;
  if (privateMode) fail(std::string("private sequence ") + final);
  // The scroll region, which also moves the cursor, to the top left on some terminals and
  // into the region on others.
  if (final == 'r') {
    if (params.size() > 2) fail("too many parameters");
    row_ = -1;
    column_ = -1;
    wrapPending_ = false;
    return i + 1;
  }
  // Sequences outside this list take one parameter at most; for 'm' sgr walks through as many as
  // there are.
  const bool takesTwo = final == 'H' || final == 'f' || final == 'm';
  if (!takesTwo && params.size() > 1) fail("too many parameters");
  switch (final) {
    case 'H':
    case 'f':
      // Parameters count from 1 and cells from 0: "\e[5;10H" goes to row 4, column 9, and "\e[5H"
      // to row 4, column 0.
      moveTo(n - 1, (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1);
      break;
    case 'A':
      moveBy(-n, 0);
      break;
    case 'B':
      moveBy(n, 0);
      break;
    case 'C':
      moveBy(0, n);
      break;
    case 'D':
      moveBy(0, -n);
      break;
    case 'G':
      if (row_ < 0) fail("a column motion from an unknown line");
      if (wrapPending_) fail("a column motion with a wrap pending");
      moveTo(row_, n - 1);
      break;
    case 'd':
      if (column_ < 0) fail("a line motion from an unknown column");
      if (wrapPending_) fail("a line motion with a wrap pending");
      moveTo(n - 1, column_);
      break;
    case 'm':
      sgr(params);
      break;
    case 'J':
      // Clearing the whole screen does not depend on the cursor, so it is handled before the check
      // for an unknown one.
      if (first == 2) {
        erase(0, 0, lines_ - 1, columns_ - 1);
      } else if (row_ < 0 || column_ < 0) {
        fail("an erase from an unknown cursor");
      } else if (first == 0) {
        erase(row_, column_, lines_ - 1, columns_ - 1);
      } else if (first == 1) {
        erase(0, 0, row_, column_);
      } else {
        fail("ED " + std::to_string(first));
      }
      break;
    case 'K':
      if (row_ < 0 || column_ < 0) {
        fail("an erase from an unknown cursor");
      } else if (first == 0) {
        erase(row_, column_, row_, columns_ - 1);
      } else if (first == 1) {
        erase(row_, 0, row_, column_);
      } else if (first == 2) {
        erase(row_, 0, row_, columns_ - 1);
      } else {
        fail("EL " + std::to_string(first));
      }
      break;
    case 'X':
      if (row_ < 0 || column_ < 0) {
        fail("an erase from an unknown cursor");
      } else {
        // The count includes the cursor's own cell and stops at the end of the line: from column
        // 78 of 80, a count of 5 erases only 78 and 79.
        erase(row_, column_, row_, std::min(columns_ - 1, column_ + n - 1));
      }
      break;
    default:
      fail(std::string("sequence ") + final);
  }
  return i + 1;
}

// An empty list resets the pen just as a 0 does. Otherwise parameters apply from left to right, so
// "0;1" ends bold and "1;0" does not.
void TerminalModel::sgr(const std::vector<int>& params) {
  if (params.empty()) {
    pen_ = Pen{};
    return;
  }
  for (std::size_t k = 0; k < params.size(); ++k) {
    const int p = params[k];
    if (p == 0) {
      pen_ = Pen{};
    } else if (p == 1) {
      pen_.bold = true;
    } else if (p == 22) {
      pen_.bold = false;
    } else if (p == 5) {
      pen_.blink = true;
    } else if (p == 25) {
      pen_.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen_.foreground = p - 30;
    } else if (p >= 90 && p <= 97) {
      // The bright colours follow the eight plain ones, so 94 becomes 12.
      pen_.foreground = p - 90 + 8;
    } else if (p == 39) {
      pen_.foreground = -1;
    } else if (p >= 40 && p <= 47) {
      pen_.background = p - 40;
    } else if (p >= 100 && p <= 107) {
      pen_.background = p - 100 + 8;
    } else if (p == 49) {
      pen_.background = -1;
    } else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5 &&
               params[k + 2] < 16) {
      (p == 38 ? pen_.foreground : pen_.background) = params[k + 2];
      // Steps over the 5 and the colour number; read on their own, the 5 would turn on blinking.
      // Only colours 0 to 15 are taken in this form, and a higher one is an error.
      k += 2;
    } else {
      fail("SGR " + std::to_string(p));
      return;
    }
  }
}

// Erased cells take the pen's background and nothing else of it, as xterm, tmux, screen and
// the Linux console all do.
void TerminalModel::erase(int fromRow, int fromColumn, int toRow, int toColumn) {
  // Both ends are flat indexes, so a range runs on across line ends: on 80 columns, from 2,70 to
  // 3,5 is 230 to 245, or 16 cells.
  const int from = fromRow * columns_ + fromColumn;
  const int to = toRow * columns_ + toColumn;
  for (int i = from; i <= to; ++i) {
    cells_[static_cast<std::size_t>(i)] = {U' ', Pen{-1, pen_.background, false, false}};
  }
}

std::size_t TerminalModel::glyph(std::string_view b, std::size_t i) {
  const auto lead = static_cast<unsigned char>(b[i]);
  // The lead byte gives the length of the UTF-8 character. Continuation bytes also fall under
  // 0xE0, so they are turned away next.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead >= 0x80 && lead < 0xC0) {
    fail("a stray continuation byte");
    return b.size();
  }
  if (i + length > b.size()) {
    fail("a cut character");
    return b.size();
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. Each
  // further byte adds six bits, so E2 94 80 goes from 2 to 0x94 to 0x2500.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(b[i + k]);
    if ((next & 0xC0) != 0x80) fail("a cut character");
    c = (c << 6) | (next & 0x3F);
  }
  if (row_ < 0 || column_ < 0) fail("a glyph before any move");
  if (wrapPending_) fail("a glyph that wraps");
  // Must come before the write: with an unknown cursor the index would not name the right cell, or
  // any cell at all.
  if (!understood_) return b.size();
  cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = {c, pen_};
  if (column_ + 1 < columns_) {
    ++column_;
  } else {
    // The cursor stays on the last column. An absolute move or a carriage return clears the flag,
    // while another glyph is an error.
    wrapPending_ = true;
  }
  return i + length;
}

::testing::AssertionResult showsFrame(const TerminalModel& terminal,
                                      const host::TerminalFrame& frame,
                                      const host::CellEncoder::Layout& layout) {
  // After an error the rest of the bytes went undrawn, so the reason says more than a list of
  // differing cells.
  if (!terminal.understood()) {
    return ::testing::AssertionFailure() << "the terminal took " << terminal.understood().why();
  }
  const bool colours = layout.colours > 0;
  std::ostringstream wrong;
  int mismatches = 0;
  for (int row = 0; row < console::kRows; ++row) {
    for (int column = 0; column < console::kColumns; ++column) {
      const int line = layout.top + row;
      const int at = layout.left + column;
      // Cells beyond the terminal's edge are not compared, so a small terminal is judged by the
      // part that fits.
      if (line >= layout.lines || at >= layout.columns) continue;
      const host::TerminalCell& want =
          frame[static_cast<std::size_t>(row * console::kColumns + column)];
      const TerminalModel::Shown& shown = terminal.at(line, at);
      bool same = shown.glyph == want.glyph;
      if (colours) same = same && shown.pen.background == want.style.background;
      // A blinking blank may show as a bright background.
      if (want.style.blank) {
        same = same && !shown.pen.blink;
      } else {
        if (colours) same = same && shown.pen.foreground == want.style.foreground;
        // Bold and blink are compared even on a terminal without colours.
        same = same && shown.pen.bold == want.style.bold && shown.pen.blink == want.style.blink;
      }
      if (same) continue;
      // Every mismatch is counted, but only the first five are described, to keep the message
      // short.
      if (++mismatches <= 5) {
        wrong << "\n  game cell " << row << "," << column << ": wanted U+" << std::hex
              << static_cast<std::uint32_t>(want.glyph) << std::dec << " fg "
              << want.style.foreground << " bg " << want.style.background
              << (want.style.bold ? " bold" : "") << (want.style.blink ? " blink" : "")
              << (want.style.blank ? " (blank)" : "") << "; shows U+" << std::hex
              << static_cast<std::uint32_t>(shown.glyph) << std::dec << " fg "
              << shown.pen.foreground << " bg " << shown.pen.background
              << (shown.pen.bold ? " bold" : "") << (shown.pen.blink ? " blink" : "");
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << mismatches << " cells differ" << wrong.str();
}

std::string readableBytes(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and be
    // spelled out as control bytes instead of passing through as text.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      out += "\\e";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace krv::testing
