#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace krv::testing {

// An expected screen, written from the documented rows, columns, texts and colours: every
// cell not placed is a blank. Compared with the whole screen, characters, shown colours and
// blink, so a stray character anywhere fails.
class Picture {
 public:
  Picture();

  // `colour` as the game passes it to setColor: 16 to 31 is the colour 16 less, blinking.
  Picture& place(int row, int column, std::string_view text, int colour);

  [[nodiscard]] const std::vector<std::string>& text() const { return text_; }
  // Shown foreground as a hex digit, '.' for a blank (as screenColours writes them).
  [[nodiscard]] const std::vector<std::string>& colours() const { return colours_; }
  // 'b' for a blinking non-blank cell, '.' otherwise.
  [[nodiscard]] const std::vector<std::string>& blinks() const { return blinks_; }

 private:
  std::vector<std::string> text_;
  std::vector<std::string> colours_;
  std::vector<std::string> blinks_;
};

// The blink layer of a screen, in the form of Picture::blinks.
[[nodiscard]] std::vector<std::string> screenBlinks(const console::Screen& screen);

// Use as EXPECT_TRUE(looksLike(screen, picture)); a failure prints both, row by row.
[[nodiscard]] ::testing::AssertionResult looksLike(const console::Screen& screen,
                                                   const Picture& expected);

}  // namespace krv::testing
