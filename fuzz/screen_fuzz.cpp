// A Screen driven by a byte script of its operations with arbitrary arguments. Arguments out
// of range are refused with IllegalFunctionCall and nothing else; whatever the script does,
// the print position stays on the screen (rows 1 to 25, columns 1 to 81, 81 being the
// pending wrap), and the operations keep the rules the game's drawing relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "console/illegal_function_call.h"
#include "console/screen.h"

namespace {

using krv::console::IllegalFunctionCall;
using krv::console::Screen;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "screen_fuzz: %s\n", what);
  std::abort();
}

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool done() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | byte();
    return w;
  }
  // Small values most of the time, so the edges of every range are hit often; any 32-bit
  // value now and then.
  int integer() {
    switch (byte() % 4) {
      case 0:
        return static_cast<std::int8_t>(byte());
      case 1:
        return static_cast<std::int16_t>((byte() << 8) | byte());
      default:
        return static_cast<std::int32_t>(word());
    }
  }
  std::optional<int> maybeInteger(bool present) {
    if (!present) return std::nullopt;
    return integer();
  }
  float real() {
    const std::uint32_t bits = word();
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  }
  std::string text() {
    const std::size_t length = byte() % 100;
    std::string out;
    for (std::size_t i = 0; i < length && !done(); ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Runs `op`; true when it was refused with IllegalFunctionCall.
template <typename Op>
bool refused(Op op) {
  try {
    op();
  } catch (const IllegalFunctionCall&) {
    return true;
  } catch (...) {
    fault("an exception other than IllegalFunctionCall");
  }
  return false;
}

bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

// A text that starts on a row that cannot scroll and fits where it starts lands exactly
// there, and the line end takes the position to the start of the next row.
void checkPrinted(const Screen& screen, int row, int column, const std::string& text) {
  if (row > 23 || column > 80 || hasControlCharacter(text)) return;
  if (static_cast<int>(text.size()) > 81 - column) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& cell = screen.cell(row, column + static_cast<int>(i));
    if (cell.character != static_cast<unsigned char>(text[i])) {
      std::fprintf(stderr, "screen_fuzz: \"%s\" printed at row %d, column %d; row shows \"%s\"\n",
                   text.c_str(), row, column, screen.rowText(row).c_str());
      fault("text not where printed");
    }
    if (cell.attribute != screen.attribute()) fault("text not in the current colour");
  }
  if (screen.row() != row + 1 || screen.column() != 1) fault("print did not end the line");
}

void setCursor(Screen& screen, Script& script) {
  const std::uint8_t which = script.byte();
  const std::optional<int> row = script.maybeInteger(which & 1);
  const std::optional<int> column = script.maybeInteger(which & 2);
  const int oldRow = screen.row();
  const int oldColumn = screen.column();
  const bool badRow = row && (*row < 1 || *row > 25);
  const bool badColumn = column && (*column < 1 || *column > 80);
  const bool wasRefused = refused([&] { screen.setCursor(row, column); });
  if (wasRefused != (badRow || badColumn)) fault("setCursor refused a good or took a bad position");
  if (wasRefused) return;
  if (screen.row() != row.value_or(oldRow) || screen.column() != column.value_or(oldColumn)) {
    fault("setCursor moved elsewhere");
  }
}

void setColor(Screen& screen, Script& script) {
  const std::uint8_t which = script.byte();
  const int foreground = script.integer();
  const std::optional<int> background = script.maybeInteger(which & 1);
  const int oldBackground = screen.background();
  const bool bad =
      foreground < 0 || foreground > 31 || (background && (*background < 0 || *background > 15));
  const bool wasRefused = refused([&] { screen.setColor(foreground, background); });
  if (wasRefused != bad) fault("setColor refused a good or took a bad colour");
  if (wasRefused) return;
  if (screen.foreground() != foreground ||
      screen.background() != background.value_or(oldBackground)) {
    fault("setColor stored another colour");
  }
  const auto attribute = screen.attribute();
  if (attribute.foreground != foreground % 16 || attribute.background != screen.background() % 8 ||
      attribute.blink != (foreground >= 16)) {
    fault("attribute not derived from the colour");
  }
}

void printText(Screen& screen, Script& script) {
  const std::string text = script.text();
  const int row = screen.row();
  const int column = screen.column();
  if (refused([&] { screen.printText(text); })) return;
  if (!hasControlCharacter(text) &&
      (screen.column() != 1 || screen.row() < 2 || screen.row() > 24)) {
    fault("printText left the position off a line start of the text view");
  }
  checkPrinted(screen, row, column, text);
}

void printNumber(Screen& screen, Script& script) {
  const float x = script.real();
  const int row = screen.row();
  const int column = screen.column();
  if (refused([&] { screen.printNumber(x); })) return;
  if (!std::isfinite(x)) return;
  const std::string text = krv::console::formatNumber(x);
  // Sign, at most seven digits with a point or an exponent of two digits, trailing blank.
  if (text.size() < 3 || text.size() > 14) fault("number text of impossible length");
  if (text.front() != (x < 0 ? '-' : ' ')) fault("number text without its sign");
  if (text.back() != ' ') fault("number text without its trailing blank");
  checkPrinted(screen, row, column, text);
}

void clearScreen(Screen& screen) {
  if (refused([&] { screen.clearScreen(); })) fault("clearScreen refused");
  if (screen.row() != 1 || screen.column() != 1) fault("clearScreen left the position");
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const auto& cell = screen.cell(r, c);
      if (cell.character != ' ' || cell.attribute != screen.attribute()) fault("cell not cleared");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  Screen screen;
  while (!script.done()) {
    switch (script.byte() % 5) {
      case 0:
        setCursor(screen, script);
        break;
      case 1:
        setColor(screen, script);
        break;
      case 2:
        printText(screen, script);
        break;
      case 3:
        printNumber(screen, script);
        break;
      default:
        clearScreen(screen);
        break;
    }
    if (screen.row() < 1 || screen.row() > 25 || screen.column() < 1 || screen.column() > 81) {
      fault("print position off the screen");
    }
  }
  return 0;
}
