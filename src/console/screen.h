#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace krv::console {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
// Rows 1 to 24 form the text view that scrolls; row 25 lies outside it.
inline constexpr int kTextViewRows = 24;
// The print position's column after a character written in column 80: the wrap is pending
// until the next character or line end.
inline constexpr int kPendingWrapColumn = 81;

// What a cell shows: foreground 0 to 15, background 0 to 7, and the blink flag.
struct Attribute {
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;
  bool blink = false;
  bool operator==(const Attribute&) const = default;
};

struct Cell {
  std::uint8_t character = ' ';
  Attribute attribute;
  bool operator==(const Cell&) const = default;
};

// The 25x80 text screen with its print position and current colour. Plain model: no I/O.
// Out-of-range arguments throw IllegalFunctionCall.
class Screen {
 public:
  Screen();

  void clearScreen();
  void setCursor(std::optional<int> row, std::optional<int> column);
  void setColor(int foreground, std::optional<int> background = std::nullopt);
  void printText(std::string_view text);
  void printNumber(float x);

  // Rows and columns count from 1.
  [[nodiscard]] const Cell& cell(int row, int column) const;
  // Every cell, row after row: for whoever must look at the whole screen at once.
  [[nodiscard]] std::span<const Cell, kRows * kColumns> cells() const { return cells_; }
  // The 80 characters of a row, as bytes.
  [[nodiscard]] std::string rowText(int row) const;
  // The cursor and the pen.
  [[nodiscard]] int row() const { return row_; }
  [[nodiscard]] int column() const { return column_; }
  [[nodiscard]] int foreground() const { return foreground_; }
  [[nodiscard]] int background() const { return background_; }
  // The attribute that writing uses now, derived from the current colour.
  [[nodiscard]] Attribute attribute() const;
  // Moves on every change of the cells, so a host can tell when to redraw.
  [[nodiscard]] std::uint64_t version() const { return version_; }

 private:
  void endLine();
  void scrollTextView();
  void put(std::uint8_t character);
  Cell& at(int row, int column);

  std::array<Cell, kRows * kColumns> cells_{};
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint64_t version_ = 0;
};

// The text printNumber writes: sign (blank or "-"), up to 7 significant digits in plain or
// exponent notation, and a trailing blank.
[[nodiscard]] std::string formatNumber(float x);

}  // namespace krv::console
