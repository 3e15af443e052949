/*
 * Checks the painting of the text screen into 32-bit pixels, the test for visible blinking and the
 * placing of the picture in a window. The fixture's tests write text with put(), paint the whole
 * screen in one blink phase and compare single cells with the font through cellShows(). The font
 * is loaded once and shared by the suite, while the screen is new for each test. The placement
 * test needs neither and works on sizes alone.
 */
#include "host/window_raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"

namespace krv::host {
namespace {

class WindowRasterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // ASSERT_TRUE returns on failure, so the result is not dereferenced without a font and font_
    // stays null.
    auto loaded = Cp437Font::load(kConsoleFontPaths);
    ASSERT_TRUE(loaded) << loaded.why();
    font_ = new Cp437Font(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    // Deleting null does nothing, so this also holds when loading failed.
    delete font_;
    font_ = nullptr;
  }

  // Rows and columns count from 1. A foreground of 16 or more means blinking: 30 is 16 + 14,
  // blinking yellow. The colour is set first because printText() uses the current one.
  void put(int row, int column, std::string_view text, int foreground, int background = 0) {
    screen_.setColor(foreground, background);
    screen_.setCursor(row, column);
    screen_.printText(text);
  }

  std::vector<std::uint32_t> paint(BlinkPhase phase) {
    // The filler's top byte is 0x12 while cellShows() expects 0xFF, so a pixel left unpainted in a
    // checked cell is a failure.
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
        // Cells are 8 by 16 pixels in rows of 640. The top left pixel of cell 3,35 is 2 * 16 * 640
        // + 34 * 8 = 20752.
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

  // Owned by the suite: created in SetUpTestSuite() and deleted in TearDownTestSuite().
  static Cp437Font* font_;
  console::Screen screen_;
};

Cp437Font* WindowRasterTest::font_ = nullptr;

struct PaletteCase {
  int colour;
  // As 0xRRGGBB; cellShows() adds the opaque top byte.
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
    // Text attributes have room for eight backgrounds only, so the bright colours are tested as
    // foregrounds alone.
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
  // Starting at column 27, the eighth character, 0xA0, lands in column 34, the cell checked below.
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
  // The cell just left of the title stays black, so the text has not spilled over.
  EXPECT_TRUE(cellShows(pixels, 3, 34, ' ', 0, 0));
}

TEST_F(WindowRasterTest, BlinkingCellsShowOnlyTheirBackgroundInTheHiddenPhase) {
  put(3, 35, "K", 30);     // blinking yellow
  put(5, 10, "T", 28, 1);  // blinking light red on blue
  put(1, 40, "X", 16);     // blinking black: the invisible last ship
  put(7, 1, "W", 9);       // steady
  // Both phases are painted from the same screen, so any difference comes from the phase alone.
  const auto shown = paint(BlinkPhase::shown);
  const auto hidden = paint(BlinkPhase::hidden);
  EXPECT_TRUE(cellShows(shown, 3, 35, 'K', 0xFFFF55, 0));
  EXPECT_TRUE(cellShows(hidden, 3, 35, ' ', 0, 0));
  EXPECT_TRUE(cellShows(shown, 5, 10, 'T', 0xFF5555, 0x0000AA));
  EXPECT_TRUE(cellShows(hidden, 5, 10, ' ', 0, 0x0000AA));
  // Black on black has no visible pixel, so the cell is compared as an all-black blank in both
  // phases.
  EXPECT_TRUE(cellShows(shown, 1, 40, ' ', 0, 0));
  EXPECT_TRUE(cellShows(hidden, 1, 40, ' ', 0, 0));
  EXPECT_TRUE(cellShows(shown, 7, 1, 'W', 0x5555FF, 0));
  EXPECT_TRUE(cellShows(hidden, 7, 1, 'W', 0x5555FF, 0));
}

// The steps build on one screen and their order matters: the blinking yellow text comes last,
// since everything before it must give false.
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

struct PlaceCase {
  int width;
  int height;
  Placement placement;
};

// The scale is the largest whole number that fits both ways: 3840 by 2160 allows 6 across and 5
// down, so 5 gives 3200 by 2000. Half of what is left goes before the picture, rounded down: (1279
// - 640) / 2 is 319. Below full size the tighter side decides: a width of 600 gives a height of
// 400 * 600 / 640 = 375.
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
