#include "terminal/terminal_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "console/utf8.h"

namespace krv::host {

namespace {

// Beyond this many cells, writing the unchanged cells between two changes again never beats
// a cursor motion.
constexpr int kLongestGap = 4;

void appendNumber(int n, std::string& out) {
  out += std::to_string(n);
}

// ESC [ n <final>, with n left out where it is 1, the default.
void appendMotion(int n, char final, std::string& out) {
  out += "\033[";
  if (n != 1) appendNumber(n, out);
  out += final;
}

std::string motion(int n, char final) {
  std::string s;
  appendMotion(n, final, s);
  return s;
}

std::string_view shorter(std::string_view a, std::string_view b) {
  return b.size() < a.size() ? b : a;
}

int foregroundCode(int colour) {
  return colour < 8 ? 30 + colour : 90 + colour - 8;
}

int backgroundCode(int colour) {
  return colour < 8 ? 40 + colour : 100 + colour - 8;
}

}  // namespace

void CellEncoder::relayout(const Layout& layout) {
  layout_ = layout;
  shownKnown_ = false;
  row_ = -1;
  column_ = -1;
  penKnown_ = false;
}

void CellEncoder::encode(const TerminalFrame& frame, std::string& out, const Rows& changed) {
  const int lastColumn = std::min(console::kColumns, layout_.columns - layout_.left);
  // The style the last glyph was written in: the pen still draws it.
  const CellStyle* drawn = nullptr;
  // Glyphs written one after the other gather here and go to `out` in one piece, before
  // anything else does.
  std::array<char, console::kColumns * 4> glyphs;
  std::size_t gathered = 0;
  const auto hand = [&] {
    out.append(glyphs.data(), gathered);
    gathered = 0;
  };
  for (int r = 0; r < console::kRows; ++r) {
    const int row = layout_.top + r;
    if (row >= layout_.lines) break;
    // Its cells all equal those shown: nothing of it would be written, nor the pen or the
    // cursor changed.
    if (shownKnown_ && !changed.test(static_cast<std::size_t>(r))) continue;
    const std::size_t first = static_cast<std::size_t>(r) * console::kColumns;
    for (int c = 0; c < lastColumn; ++c) {
      const TerminalCell& cell = frame[first + static_cast<std::size_t>(c)];
      TerminalCell& shown = shown_[first + static_cast<std::size_t>(c)];
      if (shownKnown_ && shown == cell) continue;
      const int column = layout_.left + c;
      if (row != row_ || column != column_) {
        hand();
        moveTo(row, column, out);
      }
      if (drawn == nullptr || !(*drawn == cell.style)) {
        hand();
        setPen(cell.style, out);
        drawn = &cell.style;
      }
      gathered += console::encodeUtf8(cell.glyph, glyphs.data() + gathered);
      shown = cell;
      // After the last column a wrap is pending, and terminals differ on where motion starts.
      column_ = column + 1 < layout_.columns ? column + 1 : -1;
      if (column_ < 0) row_ = -1;
    }
    hand();
  }
  shownKnown_ = true;
}

void CellEncoder::release(std::string& out) {
  if (penKnown_) out += "\033[m";
  penKnown_ = false;
  row_ = -1;
  column_ = -1;
}

void CellEncoder::moveTo(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  std::string absolute = "\033[";
  if (row != 0 || column != 0) appendNumber(row + 1, absolute);
  if (column != 0) {
    absolute += ';';
    appendNumber(column + 1, absolute);
  }
  absolute += 'H';
  std::string relative;
  if (row_ >= 0 && column_ >= 0) {
    if (row != row_) {
      // One line down or up is IND or RI, which would only scroll from the bottom or top
      // line: no motion to a cell of the terminal starts there going that way.
      const std::string step = row == row_ + 1   ? std::string("\033D")
                               : row == row_ - 1 ? std::string("\033M")
                               : row > row_      ? motion(row - row_, 'B')
                                                 : motion(row_ - row, 'A');
      relative += layout_.lineMoves ? shorter(step, motion(row + 1, 'd')) : step;
    }
    if (column != column_) {
      std::string step;
      if (column > column_) {
        step = motion(column - column_, 'C');
      } else if (column == 0) {
        step = "\r";
      } else {
        step = motion(column_ - column, 'D');
        if (column_ - column < static_cast<int>(step.size())) {
          step.assign(static_cast<std::size_t>(column_ - column), '\b');
        }
      }
      relative += layout_.lineMoves ? shorter(step, motion(column + 1, 'G')) : step;
    }
  }
  const bool useRelative = !relative.empty() && relative.size() < absolute.size();
  const std::size_t motionBytes = useRelative ? relative.size() : absolute.size();
  if (row == row_ && column > column_ && rewriteGap(column, motionBytes, out)) {
    // The cursor has arrived by writing.
  } else {
    out += useRelative ? relative : absolute;
  }
  row_ = row;
  column_ = column;
}

bool CellEncoder::rewriteGap(int column, std::size_t motionBytes, std::string& out) {
  if (!shownKnown_ || column - column_ > kLongestGap) return false;
  const int row = row_ - layout_.top;
  const int first = column_ - layout_.left;
  const int last = column - layout_.left;  // not included
  if (row < 0 || row >= console::kRows || first < 0 || last > console::kColumns) return false;
  std::size_t bytes = 0;
  for (int c = first; c < last; ++c) {
    const TerminalCell& cell = shown_[static_cast<std::size_t>(row * console::kColumns + c)];
    if (!penDraws(cell.style)) return false;
    bytes += console::utf8Length(cell.glyph);
  }
  if (bytes >= motionBytes) return false;
  for (int c = first; c < last; ++c) {
    console::appendUtf8(shown_[static_cast<std::size_t>(row * console::kColumns + c)].glyph, out);
  }
  return true;
}

bool CellEncoder::penDraws(const CellStyle& style) const {
  if (!penKnown_) return false;
  const bool colours = layout_.colours > 0;
  if (colours && pen_.background != style.background) return false;
  // Some terminals (the Linux console among them) show blink as a bright background.
  if (style.blank) return !pen_.blink;
  return (!colours || pen_.foreground == style.foreground) && pen_.bold == style.bold &&
         pen_.blink == style.blink;
}

void CellEncoder::setPen(const CellStyle& style, std::string& out) {
  if (penDraws(style)) return;
  CellStyle wanted = style;
  wanted.blank = false;
  // A blank only needs its background: the rest of a known pen may stay.
  if (style.blank && penKnown_ && !pen_.blink) {
    wanted = pen_;
    wanted.background = style.background;
  }
  const bool colours = layout_.colours > 0;
  // Attributes are only ever turned off by a reset, which every terminal knows.
  const bool reset = !penKnown_ || (pen_.bold && !wanted.bold) || (pen_.blink && !wanted.blink);
  std::string params;
  auto add = [&params](int code) {
    if (!params.empty()) params += ';';
    appendNumber(code, params);
  };
  if (reset) add(0);
  if (wanted.bold && (reset || !pen_.bold)) add(1);
  if (wanted.blink && (reset || !pen_.blink)) add(5);
  if (colours && (reset || pen_.foreground != wanted.foreground)) {
    add(foregroundCode(wanted.foreground));
  }
  if (colours && (reset || pen_.background != wanted.background)) {
    add(backgroundCode(wanted.background));
  }
  out += "\033[";
  out += params;
  out += 'm';
  pen_ = wanted;
  penKnown_ = true;
}

}  // namespace krv::host
