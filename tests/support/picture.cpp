/*
 * Holds an expected screen as three parallel layers of strings, one character per cell, and
 * compares them with the same layers taken from a real screen. Each place() writes a cell in all
 * three, so they stay in step and a later call overwrites an earlier one. On a mismatch,
 * looksLike() prints just the layers that differ.
 */
#include "support/picture.h"

#include <sstream>

#include "support/sim_game.h"

namespace krv::testing {

Picture::Picture()
    : text_(console::kRows, std::string(console::kColumns, ' ')),
      colours_(console::kRows, std::string(console::kColumns, '.')),
      blinks_(console::kRows, std::string(console::kColumns, '.')) {}

Picture& Picture::place(int row, int column, std::string_view text, int colour) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto r = static_cast<std::size_t>(row - 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::size_t>(column - 1) + i;
    // at() throws std::out_of_range off the screen, also for row or column 0, which wraps to a
    // huge index; the unchecked writes below rely on this.
    text_.at(r).at(c) = text[i];
    const bool blank = text[i] == ' ';
    // Colour 20 on a letter gives '4' here (20 & 15) and 'b' in blinks_; a space gets '.' in both.
    colours_[r][c] = blank ? '.' : kHex[colour & 15];
    blinks_[r][c] = !blank && colour >= 16 ? 'b' : '.';
  }
  return *this;
}

std::vector<std::string> screenBlinks(const console::Screen& screen) {
  std::vector<std::string> rows;
  for (int r = 1; r <= console::kRows; ++r) {
    std::string line;
    for (int c = 1; c <= console::kColumns; ++c) {
      const console::Cell& cell = screen.cell(r, c);
      // A blinking space counts as '.', matching what place() stores for blanks.
      line += cell.character != ' ' && cell.attribute.blink ? 'b' : '.';
    }
    rows.push_back(line);
  }
  return rows;
}

namespace {

void showLayer(std::ostringstream& out, const char* name, const std::vector<std::string>& want,
               const std::vector<std::string>& got) {
  out << "\n" << name << " (row: expected | actual)\n";
  // `got` needs at least as many rows as `want`, being indexed unchecked.
  for (std::size_t r = 0; r < want.size(); ++r) {
    out << (want[r] == got[r] ? "   " : "!! ") << (r + 1 < 10 ? " " : "") << r + 1 << " |"
        << want[r] << "|\n       |" << got[r] << "|\n";
  }
}

}  // namespace

::testing::AssertionResult looksLike(const console::Screen& screen, const Picture& expected) {
  const auto text = screenText(screen);
  const auto colours = screenColours(screen);
  const auto blinks = screenBlinks(screen);
  if (text == expected.text() && colours == expected.colours() && blinks == expected.blinks()) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream out;
  out << "the screen differs from the picture";
  if (text != expected.text()) showLayer(out, "characters", expected.text(), text);
  if (colours != expected.colours()) showLayer(out, "colours", expected.colours(), colours);
  if (blinks != expected.blinks()) showLayer(out, "blink", expected.blinks(), blinks);
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace krv::testing
