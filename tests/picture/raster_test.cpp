#include "picture/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "support/console_font.h"

namespace krv::host {
namespace {

class WindowRasterTest : public krv::testing::ConsoleFontTest {
 protected:
  void put(int row, int column, std::string_view text, int foreground, int background = 0) {
    screen_.setColor(foreground, background);
    screen_.setCursor(row, column);
    screen_.printText(text);
  }

  std::vector<std::uint32_t> paint(BlinkPhase phase) {
    std::vector<std::uint32_t> pixels(640 * 400, 0x12345678);
    paintScreen(screen_, *font_, phase, pixels);
    return pixels;
  }

  // Every pixel of the cell is `lit` where the glyph of `code` is set and `unlit` elsewhere.
  static ::testing::AssertionResult cellShows(const std::vector<std::uint32_t>& pixels, int row,
                                              int column, std::uint8_t code, std::uint32_t lit,
                                              std::uint32_t unlit) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        const std::uint32_t want = 0xFF000000 | (font_->lit(code, x, y) ? lit : unlit);
        const std::uint32_t got = pixels[((row - 1) * 16 + y) * 640 + (column - 1) * 8 + x];
        if (got != want) {
          return ::testing::AssertionFailure()
                 << "cell " << row << "," << column << " pixel " << x << "," << y << ": "
                 << std::hex << got << " instead of " << want;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  console::Screen screen_;
};

struct PaletteCase {
  int colour;
  std::uint32_t rgb;
};

TEST_F(WindowRasterTest, ColoursAreThePcTextPalette) {
  const PaletteCase palette[] = {
      {0, 0x000000},  {1, 0x0000AA},  {2, 0x00AA00},  {3, 0x00AAAA},
      {4, 0xAA0000},  {5, 0xAA00AA},  {6, 0xAA5500},  {7, 0xAAAAAA},
      {8, 0x555555},  {9, 0x5555FF},  {10, 0x55FF55}, {11, 0x55FFFF},
      {12, 0xFF5555}, {13, 0xFF55FF}, {14, 0xFFFF55}, {15, 0xFFFFFF},
  };
  // Column c + 1 holds the full block in foreground c; row 2 has background c for 0 to 7.
  for (const PaletteCase& p : palette) put(1, p.colour + 1, "\xDB", p.colour);
  for (const PaletteCase& p : palette) {
    if (p.colour < 8) put(2, p.colour + 1, " ", 7, p.colour);
  }
  const auto pixels = paint(BlinkPhase::shown);
  for (const PaletteCase& p : palette) {
    SCOPED_TRACE(p.colour);
    EXPECT_TRUE(cellShows(pixels, 1, p.colour + 1, 0xDB, p.rgb, 0x000000));
    if (p.colour < 8) {
      EXPECT_TRUE(cellShows(pixels, 2, p.colour + 1, ' ', 0, p.rgb));
    }
  }
}

TEST_F(WindowRasterTest, GlyphsLandInTheirCells) {
  put(3, 35, "DOZUZA KRV", 14);
  put(23, 27, "Presion\xA0", 10, 1);
  // The last column, and the lowest row whose printing does not scroll the text view.
  put(22, 1, std::string(79, ' ') + "W", 9);
  const auto pixels = paint(BlinkPhase::shown);
  const std::string title = "DOZUZA KRV";
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(cellShows(pixels, 3, 35 + i, static_cast<std::uint8_t>(title[i]), 0xFFFF55, 0));
  }
  EXPECT_TRUE(cellShows(pixels, 23, 34, 0xA0, 0x55FF55, 0x0000AA));
  EXPECT_TRUE(cellShows(pixels, 22, 80, 'W', 0x5555FF, 0));
  EXPECT_TRUE(cellShows(pixels, 3, 34, ' ', 0, 0));
}

TEST_F(WindowRasterTest, BlinkingCellsShowOnlyTheirBackgroundInTheHiddenPhase) {
  put(3, 35, "K", 30);     // blinking yellow
  put(5, 10, "T", 28, 1);  // blinking light red on blue
  put(1, 40, "X", 16);     // blinking black: the invisible last ship
  put(7, 1, "W", 9);       // steady
  const auto shown = paint(BlinkPhase::shown);
  const auto hidden = paint(BlinkPhase::hidden);
  EXPECT_TRUE(cellShows(shown, 3, 35, 'K', 0xFFFF55, 0));
  EXPECT_TRUE(cellShows(hidden, 3, 35, ' ', 0, 0));
  EXPECT_TRUE(cellShows(shown, 5, 10, 'T', 0xFF5555, 0x0000AA));
  EXPECT_TRUE(cellShows(hidden, 5, 10, ' ', 0, 0x0000AA));
  EXPECT_TRUE(cellShows(shown, 1, 40, ' ', 0, 0));
  EXPECT_TRUE(cellShows(hidden, 1, 40, ' ', 0, 0));
  EXPECT_TRUE(cellShows(shown, 7, 1, 'W', 0x5555FF, 0));
  EXPECT_TRUE(cellShows(hidden, 7, 1, 'W', 0x5555FF, 0));
}

TEST_F(WindowRasterTest, OnlyVisibleBlinkingNeedsFlips) {
  EXPECT_FALSE(screenBlinks(screen_, *font_));
  put(1, 40, "X", 16);
  EXPECT_FALSE(screenBlinks(screen_, *font_)) << "blinking black on black";
  // A screen cleared in blinking yellow is blank: nothing to flip.
  screen_.setColor(30, 0);
  screen_.clearScreen();
  EXPECT_FALSE(screenBlinks(screen_, *font_)) << "blinking blanks";
  put(7, 1, "W", 9);
  EXPECT_FALSE(screenBlinks(screen_, *font_)) << "steady text";
  put(12, 25, "!", 30);
  EXPECT_TRUE(screenBlinks(screen_, *font_)) << "blinking yellow";
}

struct ChangeCase {
  const char* what;
  std::function<void(console::Screen&)> edit;
  std::vector<CellArea> changed;
};

TEST_F(WindowRasterTest, ChangedRowsSpanTheFirstToTheLastCellThatLooksDifferent) {
  put(3, 10, "ABC", 7);
  put(9, 1, "   ", 7);
  auto write = [](int row, int column, const char* text, int foreground, int background = 0) {
    return [=](console::Screen& s) {
      s.setColor(foreground, background);
      s.setCursor(row, column);
      s.printText(text);
    };
  };
  const std::vector<ChangeCase> cases = {
      {"nothing", [](console::Screen&) {}, {}},
      {"the first cell", write(1, 1, "X", 7), {{1, 1, 1, 1}}},
      {"a row's first and last but one cells",
       [&write](console::Screen& s) {
         write(20, 1, "Y", 7)(s);
         write(20, 79, "Z", 7)(s);
       },
       {{20, 1, 20, 79}}},
      {"a character within a row", write(3, 11, "b", 7), {{3, 11, 3, 11}}},
      {"a colour only", write(3, 12, "C", 12), {{3, 12, 3, 12}}},
      {"the last column", write(12, 80, "!", 7), {{12, 80, 12, 80}}},
      {"blanks in another foreground", write(9, 1, "   ", 14), {}},
      {"a glyph in its own background colour", write(9, 2, "Q", 0), {}},
      {"blanks in another background", write(9, 2, " ", 7, 1), {{9, 2, 9, 2}}},
      {"two rows",
       [&write](console::Screen& s) {
         write(2, 40, "x", 7)(s);
         write(7, 5, "y", 7)(s);
       },
       {{2, 40, 2, 40}, {7, 5, 7, 5}}},
  };
  for (const ChangeCase& c : cases) {
    console::Screen now = screen_;
    c.edit(now);
    EXPECT_EQ(changedRows(now, screen_, *font_), c.changed) << c.what;
  }
}

struct PlaceCase {
  int width;
  int height;
  Placement placement;
};

TEST(WindowPlacementTest, WholeScalingCentredWithBars) {
  const PlaceCase cases[] = {
      {640, 400, {0, 0, 640, 400}},
      {1024, 768, {192, 184, 640, 400}},  // twice would not fit across
      {1280, 800, {0, 0, 1280, 800}},
      {1920, 1080, {320, 140, 1280, 800}},
      {1279, 1000, {319, 300, 640, 400}},
      {3840, 2160, {320, 80, 3200, 2000}},
      {2000, 500, {680, 50, 640, 400}},
      // Smaller than the picture: shrunk to fit, shape kept.
      {600, 400, {0, 12, 600, 375}},
      {640, 300, {80, 0, 480, 300}},
  };
  for (const PlaceCase& c : cases) {
    EXPECT_EQ(placePicture(c.width, c.height, 640, 400), c.placement) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace krv::host

namespace krv::host {
namespace {

// The VGA's ninth column: background for every code but the line-drawing ones C0 to DF,
// which repeat their eighth column so that lines and boxes run on unbroken.
TEST_F(WindowRasterTest, TheNinthColumnJoinsOnlyTheLineDrawingCodes) {
  struct NinthCase {
    std::uint8_t code;
    bool joins;
  };
  const NinthCase cases[] = {
      {'A', false},  {'W', false},  {0xDB, true},  {0xC4, true}, {0xC0, true}, {0xDF, true},
      {0xBF, false}, {0xB3, false}, {0xE0, false}, {0xCD, true},  // the double horizontal line
  };
  for (const NinthCase& c : cases)
    put(2, 1 + 2 * static_cast<int>(&c - cases), std::string(1, static_cast<char>(c.code)), 14);
  std::vector<std::uint32_t> pixels(720 * 400, 0x12345678);
  paintScreen(screen_, *font_, BlinkPhase::shown, pixels, 9);
  for (const NinthCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    const int column = 1 + 2 * static_cast<int>(&c - cases);
    int litNinth = 0;
    for (int y = 0; y < 16; ++y) {
      const std::size_t line = static_cast<std::size_t>(16 + y) * 720 + (column - 1) * 9;
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(pixels[line + x], font_->lit(c.code, x, y) ? 0xFFFFFF55u : 0xFF000000u);
      }
      const bool lit = c.joins && font_->lit(c.code, 7, y);
      EXPECT_EQ(pixels[line + 8], lit ? 0xFFFFFF55u : 0xFF000000u) << "row " << y;
      litNinth += lit ? 1 : 0;
    }
    if (c.joins) {
      EXPECT_GT(litNinth, 0) << "a joining code whose eighth column is empty tests nothing";
    }
  }
  // The cell after each one starts at its own ninth pixel: nothing leaks into it.
  EXPECT_TRUE(screen_.cell(2, 2).character == ' ');
  for (int y = 0; y < 16; ++y) {
    EXPECT_EQ(pixels[static_cast<std::size_t>(16 + y) * 720 + 9], 0xFF000000u);
  }
}

TEST(BlinkClockTest, FlipsEvery263MillisecondsFromItsEpoch) {
  constexpr console::Nanos kEpoch = 5'000'000'000;
  constexpr console::Nanos kHalf = 263'000'000;
  const BlinkClock blink(kEpoch);
  struct ClockCase {
    console::Nanos t;
    BlinkPhase phase;
    console::Nanos nextFlip;
  };
  const ClockCase cases[] = {
      {kEpoch, BlinkPhase::shown, kEpoch + kHalf},
      {kEpoch + kHalf - 1, BlinkPhase::shown, kEpoch + kHalf},
      {kEpoch + kHalf, BlinkPhase::hidden, kEpoch + 2 * kHalf},
      {kEpoch + 2 * kHalf - 1, BlinkPhase::hidden, kEpoch + 2 * kHalf},
      {kEpoch + 2 * kHalf, BlinkPhase::shown, kEpoch + 3 * kHalf},
      {kEpoch + 1001 * kHalf + 7, BlinkPhase::hidden, kEpoch + 1002 * kHalf},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.t - kEpoch);
    EXPECT_EQ(blink.phaseAt(c.t), c.phase);
    EXPECT_EQ(blink.nextFlipAfter(c.t), c.nextFlip);
  }
}

TEST(WindowPlacementTest, FourByThreeFillsTheHeightOrTheWidth) {
  const PlaceCase cases[] = {
      {1920, 1080, {240, 0, 1440, 1080}},
      {1080, 810, {0, 0, 1080, 810}},
      {1024, 768, {0, 0, 1024, 768}},
      {1280, 800, {107, 0, 1066, 800}},
      {800, 1000, {0, 200, 800, 600}},
      // Below the smallest window: still the whole picture, smaller.
      {300, 200, {17, 0, 266, 200}},
  };
  for (const PlaceCase& c : cases) {
    EXPECT_EQ(placeFourByThree(c.width, c.height), c.placement) << c.width << "x" << c.height;
    EXPECT_EQ(placeFor(PictureMode::vga, c.width, c.height, 720, 400), c.placement);
  }
  EXPECT_EQ(placeFor(PictureMode::squarePixels, 1920, 1080, 640, 400),
            (Placement{320, 140, 1280, 800}));
}

// A source picture of distinct colours, one per pixel, so that every output pixel tells
// which source pixels it came from.
std::vector<std::uint32_t> distinctPixels(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = 0xFF000000 | static_cast<std::uint32_t>((i * 2654435761u) & 0xFFFFFF);
  }
  return pixels;
}

std::vector<std::uint32_t> scaled(const std::vector<std::uint32_t>& source, int sw, int sh, int w,
                                  int h) {
  const PictureScaler scaler(sw, sh, w, h);
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0);
  scaler.scale(source.data(), out.data(), w, {0, 0, w, h});
  return out;
}

TEST(PictureScalerTest, WholeFactorsCopyEveryPixelAsASquare) {
  struct WholeCase {
    int across;
    int down;
  };
  for (const WholeCase c : {WholeCase{1, 1}, {2, 2}, {2, 3}, {3, 3}}) {
    SCOPED_TRACE(std::to_string(c.across) + "x" + std::to_string(c.down));
    const auto source = distinctPixels(72, 40);
    const auto out = scaled(source, 72, 40, 72 * c.across, 40 * c.down);
    for (int y = 0; y < 40 * c.down; ++y) {
      for (int x = 0; x < 72 * c.across; ++x) {
        ASSERT_EQ(out[static_cast<std::size_t>(y) * 72 * c.across + x],
                  source[static_cast<std::size_t>(y / c.down) * 72 + x / c.across])
            << x << "," << y;
      }
    }
  }
}

// Black and white columns in turn, enlarged by a factor that is not whole: every source
// column still shows, in full, in one or two output columns; only the columns where two meet
// are grey, and each of those is a blend of just the two.
TEST(PictureScalerTest, BetweenWholeFactorsOnlyTheSeamsBlend) {
  constexpr int kSource = 80;
  std::vector<std::uint32_t> stripes(kSource);
  for (int x = 0; x < kSource; ++x) stripes[x] = x % 2 == 0 ? 0xFF000000 : 0xFFFFFFFF;
  for (const int width : {180, 216, 270}) {  // 2.25, 2.7 and 3.375 times
    SCOPED_TRACE(width);
    const auto out = scaled(stripes, kSource, 1, width, 1);
    std::vector<int> pure(kSource, 0);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = out[x];
      ASSERT_EQ(p >> 24, 0xFFu);
      ASSERT_TRUE((p & 0xFF) == (p >> 8 & 0xFF) && (p & 0xFF) == (p >> 16 & 0xFF)) << "not grey";
      // The source column under this output pixel's middle.
      const int under = (2 * x + 1) * kSource / (2 * width);
      if (p == stripes[under]) ++pure[under];
    }
    const int least = *std::min_element(pure.begin(), pure.end());
    const int most = *std::max_element(pure.begin(), pure.end());
    EXPECT_GE(least, width / kSource - 1) << "a source column lost";
    EXPECT_LE(most - least, 1) << "one column drawn wider than another";
  }
}

// Smaller than the source: each output pixel averages what it covers, so a lone line
// anywhere still shows, and the picture's brightness is kept.
TEST(PictureScalerTest, ShrinkingDropsNoColumn) {
  constexpr int kSource = 720;
  constexpr int kWidth = 300;
  for (int line = 0; line < kSource; ++line) {
    std::vector<std::uint32_t> source(kSource, 0xFF000000);
    source[line] = 0xFFFFFFFF;
    const auto out = scaled(source, kSource, 1, kWidth, 1);
    int brightness = 0;
    for (const std::uint32_t p : out) brightness += static_cast<int>(p & 0xFF);
    // 255 spread over the output pixels the line falls in, each rounded.
    ASSERT_GE(brightness, 255 * kWidth / kSource - 2) << "line " << line;
    ASSERT_LE(brightness, 255 * kWidth / kSource + 2) << "line " << line;
  }
}

// What a changed source rectangle reaches: scaling only that part of the output gives the
// same picture as scaling it all, for the shapes the window uses.
TEST(PictureScalerTest, ReachCoversEveryPixelAChangeTouches) {
  struct ReachCase {
    int width;
    int height;
  };
  const Placement changes[] = {{0, 0, 9, 16}, {711, 384, 9, 16}, {315, 32, 90, 16}, {9, 0, 1, 400}};
  for (const ReachCase c : {ReachCase{1440, 1080}, {1080, 810}, {720, 540}, {300, 200}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const PictureScaler scaler(720, 400, c.width, c.height);
    for (const Placement& change : changes) {
      auto source = distinctPixels(720, 400);
      std::vector<std::uint32_t> out(static_cast<std::size_t>(c.width) * c.height);
      scaler.scale(source.data(), out.data(), c.width, {0, 0, c.width, c.height});
      for (int y = change.y; y < change.y + change.height; ++y) {
        for (int x = change.x; x < change.x + change.width; ++x) {
          source[static_cast<std::size_t>(y) * 720 + x] ^= 0x00FFFFFF;
        }
      }
      const Placement reach = scaler.reach(change);
      scaler.scale(source.data(), out.data(), c.width, reach);
      std::vector<std::uint32_t> whole(out.size());
      scaler.scale(source.data(), whole.data(), c.width, {0, 0, c.width, c.height});
      ASSERT_EQ(out, whole) << "change at " << change.x << "," << change.y;
    }
  }
}

}  // namespace
}  // namespace krv::host
