/*
 * Checks by table how PC text cells turn into terminal styles. terminalColour() is tested for all
 * sixteen colours, then cellStyle() for chosen cells on terminals with 256, 16, 8 or no colours,
 * each compared with the whole expected style.
 */
#include "terminal/terminal_colours.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>

namespace krv::host {
namespace {

// The two orders swap the bits for blue and red and keep those for green and brightness: PC 3
// (011) becomes 6 (110), and PC 14 (1110) becomes 11 (1011).
TEST(TerminalColour, MapsThePcPaletteOntoTheAnsiOrder) {
  // PC: black blue green cyan red magenta brown light-grey, then the bright ones.
  constexpr std::array<int, 16> kExpected = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(terminalColour(pc), kExpected[static_cast<std::size_t>(pc)]) << "PC colour " << pc;
  }
}

// `name` becomes part of the test's name, so it must be unique and hold only letters and digits.
struct StyleCase {
  const char* name;
  console::Cell cell;
  int colours;
  CellStyle expected;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as raw bytes.
void PrintTo(const StyleCase& c, std::ostream* os) {
  *os << c.name;
}

class CellStyleTable : public testing::TestWithParam<StyleCase> {};

// With 8 colours a bright one becomes its dark partner in bold: PC 14 maps to 11, then to 3 with
// bold. Blank cells take the background as their foreground and drop blink, so equal-looking
// blanks compare equal.
TEST_P(CellStyleTable, DrawsTheCellSo) {
  EXPECT_EQ(cellStyle(GetParam().cell, GetParam().colours), GetParam().expected);
}

// Cells as {character, {foreground, background, blink}}; styles as
// {foreground, background, bold, blink, blank}.
INSTANTIATE_TEST_SUITE_P(
    Table, CellStyleTable,
    testing::Values(
        StyleCase{"lightGrey", {'A', {7, 0, false}}, 256, {7, 0, false, false, false}},
        StyleCase{"blueIsAnsiBlue", {'X', {1, 0, false}}, 256, {4, 0, false, false, false}},
        StyleCase{"redIsAnsiRed", {'P', {4, 0, false}}, 256, {1, 0, false, false, false}},
        StyleCase{"lightBlueIsBrightBlue", {'W', {9, 0, false}}, 16, {12, 0, false, false, false}},
        StyleCase{"yellowBlinking", {'D', {14, 0, true}}, 256, {11, 0, false, true, false}},
        StyleCase{"yellowOnEightColoursIsBoldBrown",
                  {'D', {14, 0, false}},
                  8,
                  {3, 0, true, false, false}},
        StyleCase{"darkGreyOnEightColours", {'.', {8, 0, false}}, 8, {0, 0, true, false, false}},
        StyleCase{
            "darkGreyOnBlackIsNotBlank", {'.', {8, 0, false}}, 16, {8, 0, false, false, false}},
        StyleCase{"lightBlueWithoutColours", {'W', {9, 0, false}}, 0, {4, 0, true, false, false}},
        StyleCase{"whiteOnCyan", {'#', {15, 3, false}}, 16, {15, 6, false, false, false}},
        StyleCase{"blackOnBlackIsBlank", {'X', {0, 0, false}}, 256, {0, 0, false, false, true}},
        StyleCase{
            "blinkingBlackIsBlankAndStill", {'X', {0, 0, true}}, 256, {0, 0, false, false, true}},
        StyleCase{"spaceInAnyColourIsBlank", {' ', {14, 0, true}}, 256, {0, 0, false, false, true}},
        StyleCase{"codeZeroIsBlank", {0, {7, 0, false}}, 256, {0, 0, false, false, true}},
        StyleCase{"code255IsBlank", {255, {12, 0, false}}, 8, {0, 0, false, false, true}},
        StyleCase{"blankOnBlueIsBlue", {' ', {7, 1, false}}, 256, {4, 4, false, false, true}},
        StyleCase{
            "sameColourOnBlueIsBlank", {'o', {1, 1, false}}, 256, {4, 4, false, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::host
