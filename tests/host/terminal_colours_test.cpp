/*
 * Checks how PC text attributes become terminal colours and styles. terminalColour reorders the
 * sixteen colour numbers, and cellStyle's expected results use that new order while also fitting
 * the style to the number of colours the terminal has.
 */
#include "host/terminal_colours.h"

#include <gtest/gtest.h>

#include <array>

namespace krv::host {
namespace {

// The two orders swap the bits for blue and red and keep green and brightness. Blue, 1, becomes 4;
// cyan, 3, becomes 6; light blue, 9, becomes 12; green, 2, stays.
TEST(TerminalColour, MapsThePcPaletteOntoTheAnsiOrder) {
  // PC: black blue green cyan red magenta brown light-grey, then the bright ones.
  constexpr std::array<int, 16> kExpected = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(terminalColour(pc), kExpected[static_cast<std::size_t>(pc)]) << "PC colour " << pc;
  }
}

struct StyleCase {
  const char* name;
  // Foreground and background in PC numbers, then whether the cell blinks.
  console::Attribute attribute;
  // How many colours the terminal offers; the rows use 0, 8, 16 and 256.
  int colours;
  CellStyle expected;
};

class CellStyleTable : public testing::TestWithParam<StyleCase> {};

// With 8 colours or none, a bright foreground becomes its dark partner in bold: yellow, 14, maps
// to 11 and is drawn as 3 with bold. Equal foreground and background make the cell blank, and
// blinking is then dropped.
TEST_P(CellStyleTable, DrawsTheCellSo) {
  EXPECT_EQ(cellStyle(GetParam().attribute, GetParam().colours), GetParam().expected);
}

// {foreground, background, bold, blink, blank}
INSTANTIATE_TEST_SUITE_P(
    Table, CellStyleTable,
    testing::Values(
        StyleCase{"lightGrey", {7, 0, false}, 256, {7, 0, false, false, false}},
        StyleCase{"blueIsAnsiBlue", {1, 0, false}, 256, {4, 0, false, false, false}},
        StyleCase{"redIsAnsiRed", {4, 0, false}, 256, {1, 0, false, false, false}},
        StyleCase{"lightBlueIsBrightBlue", {9, 0, false}, 16, {12, 0, false, false, false}},
        StyleCase{"yellowBlinking", {14, 0, true}, 256, {11, 0, false, true, false}},
        StyleCase{"yellowOnEightColoursIsBoldBrown", {14, 0, false}, 8, {3, 0, true, false, false}},
        StyleCase{"darkGreyOnEightColours", {8, 0, false}, 8, {0, 0, true, false, false}},
        StyleCase{"lightBlueWithoutColours", {9, 0, false}, 0, {4, 0, true, false, false}},
        StyleCase{"blackOnBlackIsBlank", {0, 0, false}, 256, {0, 0, false, false, true}},
        StyleCase{"blinkingBlackIsBlankAndStill", {0, 0, true}, 256, {0, 0, false, false, true}},
        StyleCase{"sameColourOnBlueIsBlank", {1, 1, false}, 256, {4, 4, false, false, true}},
        StyleCase{"whiteOnCyan", {15, 3, false}, 16, {15, 6, false, false, false}},
        StyleCase{"darkGreyOnBlackIsNotBlank", {8, 0, false}, 16, {8, 0, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::host
