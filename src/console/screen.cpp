#include "console/screen.h"

#include <algorithm>
#include <stdexcept>

#include "console/illegal_function_call.h"

namespace krv::console {

namespace {

std::size_t cellIndex(int row, int column) {
  return static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
}

}  // namespace

Screen::Screen() {
  cells_.fill(Cell{' ', attribute()});
}

Attribute Screen::attribute() const {
  return Attribute{static_cast<std::uint8_t>(foreground_ % 16),
                   static_cast<std::uint8_t>(background_ % 8), foreground_ >= 16};
}

const Cell& Screen::cell(int row, int column) const {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    throw std::out_of_range("no such screen cell");
  }
  return cells_[cellIndex(row, column)];
}

Cell& Screen::at(int row, int column) {
  return cells_[cellIndex(row, column)];
}

std::string Screen::rowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (int c = 1; c <= kColumns; ++c) text += static_cast<char>(cell(row, c).character);
  return text;
}

void Screen::clearScreen() {
  // The blanks carry the whole attribute, blink included, though only the background shows.
  cells_.fill(Cell{' ', attribute()});
  ++version_;
  row_ = 1;
  column_ = 1;
}

void Screen::setCursor(std::optional<int> row, std::optional<int> column) {
  // Row 25 is reachable here although the text view ends at 24.
  if (row && (*row < 1 || *row > kRows)) throw IllegalFunctionCall();
  if (column && (*column < 1 || *column > kColumns)) throw IllegalFunctionCall();
  if (row) row_ = *row;
  if (column) column_ = *column;
}

void Screen::setColor(int foreground, std::optional<int> background) {
  if (foreground < 0 || foreground > 31) throw IllegalFunctionCall();
  if (background && (*background < 0 || *background > 15)) throw IllegalFunctionCall();
  foreground_ = foreground;
  if (background) background_ = *background;
}

void Screen::scrollTextView() {
  std::copy(cells_.begin() + kColumns, cells_.begin() + kTextViewRows * kColumns, cells_.begin());
  std::fill(cells_.begin() + (kTextViewRows - 1) * kColumns,
            cells_.begin() + kTextViewRows * kColumns, Cell{' ', attribute()});
  ++version_;
}

void Screen::endLine() {
  column_ = 1;
  // Ending a line on row 25 scrolls the text view above it and lands on its last row; row 25
  // itself never moves.
  if (row_ >= kTextViewRows) {
    scrollTextView();
    row_ = kTextViewRows;
  } else {
    ++row_;
  }
}

void Screen::put(std::uint8_t character) {
  if (column_ == kPendingWrapColumn) endLine();
  at(row_, column_) = Cell{character, attribute()};
  ++version_;
  ++column_;
}

void Screen::printText(std::string_view text) {
  const auto columnsLeft = static_cast<std::size_t>(kPendingWrapColumn - column_);
  // A text that starts at column 1 is never moved, however long it is.
  if (column_ > 1 && text.size() > columnsLeft) endLine();
  for (char c : text) put(static_cast<std::uint8_t>(c));
  endLine();
}

void Screen::printNumber(float x) {
  printText(formatNumber(x));
}

}  // namespace krv::console
