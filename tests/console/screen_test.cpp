#include "console/screen.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "console/illegal_function_call.h"

namespace krv::console {
namespace {

// A row's 80 characters: `text` and then blanks.
std::string rowOf(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

void printAt(Screen& screen, int row, int column, std::string_view text) {
  screen.setCursor(row, column);
  screen.printText(text);
}

TEST(ScreenTest, StartsInLightGreyOnBlack) {
  Screen screen;
  EXPECT_EQ(screen.foreground(), 7);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_EQ(screen.attribute(), (Attribute{7, 0, false}));
}

struct ColourCase {
  int foreground;
  int background;
  Attribute shown;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << "foreground " << c.foreground << ", background " << c.background;
}

class ScreenColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ScreenColourTest, WritingUsesTheShownColour) {
  const ColourCase& c = GetParam();
  Screen screen;
  screen.setColor(c.foreground, c.background);
  printAt(screen, 4, 10, "W");
  EXPECT_EQ(screen.cell(4, 10), (Cell{'W', c.shown}));
}

INSTANTIATE_TEST_SUITE_P(
    Palette, ScreenColourTest,
    ::testing::Values(ColourCase{0, 0, {0, 0, false}}, ColourCase{9, 0, {9, 0, false}},
                      ColourCase{15, 0, {15, 0, false}},
                      // 16 to 31 are the colour 16 less, blinking.
                      ColourCase{16, 0, {0, 0, true}}, ColourCase{28, 0, {12, 0, true}},
                      ColourCase{30, 0, {14, 0, true}}, ColourCase{31, 0, {15, 0, true}},
                      // Backgrounds 8 to 15 show as the one 8 less.
                      ColourCase{7, 7, {7, 7, false}}, ColourCase{7, 8, {7, 0, false}},
                      ColourCase{7, 12, {7, 4, false}}, ColourCase{7, 15, {7, 7, false}}));

TEST(ScreenTest, OmittedBackgroundKeepsTheLastOne) {
  Screen screen;
  screen.setColor(9, 3);
  screen.setColor(10);
  EXPECT_EQ(screen.background(), 3);
  EXPECT_EQ(screen.attribute(), (Attribute{10, 3, false}));
}

TEST(ScreenTest, ClearScreenBlanksEveryRowInTheCurrentColourAndHomesThePosition) {
  Screen screen;
  printAt(screen, 25, 1, "status");
  printAt(screen, 12, 40, "X");
  screen.setColor(30);
  screen.clearScreen();
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      ASSERT_EQ(screen.cell(r, c), (Cell{' ', {14, 0, true}})) << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 1);
  // Blanks show only the black background; what is printed afterwards is yellow and blinks.
  screen.printText("Nivel");
  EXPECT_EQ(screen.cell(1, 1), (Cell{'N', {14, 0, true}}));
}

TEST(ScreenTest, ColourZeroPrintsInvisiblyOverWhatWasThere) {
  Screen screen;
  screen.setColor(12);
  printAt(screen, 1, 30, "X");
  screen.setColor(0);
  printAt(screen, 1, 30, "X");
  const Cell& erased = screen.cell(1, 30);
  EXPECT_EQ(erased.attribute.foreground, erased.attribute.background);
  EXPECT_FALSE(erased.attribute.blink);
}

TEST(ScreenTest, SetCursorKeepsAnOmittedCoordinate) {
  Screen screen;
  screen.setCursor(5, 17);
  screen.setCursor(std::nullopt, 3);
  EXPECT_EQ(screen.row(), 5);
  EXPECT_EQ(screen.column(), 3);
  screen.setCursor(25, std::nullopt);
  EXPECT_EQ(screen.row(), 25);
  EXPECT_EQ(screen.column(), 3);
}

TEST(ScreenTest, SetCursorAcceptsTheCorners) {
  Screen screen;
  for (auto [row, column] : {std::pair{1, 1}, {1, 80}, {24, 80}, {25, 1}, {25, 80}}) {
    EXPECT_NO_THROW(screen.setCursor(row, column)) << row << "," << column;
    EXPECT_EQ(screen.row(), row);
    EXPECT_EQ(screen.column(), column);
  }
}

struct IllegalCursor {
  std::optional<int> row;
  std::optional<int> column;
};

void PrintTo(const IllegalCursor& c, std::ostream* os) {
  *os << "row " << ::testing::PrintToString(c.row) << ", column "
      << ::testing::PrintToString(c.column);
}

class ScreenIllegalCursorTest : public ::testing::TestWithParam<IllegalCursor> {};

TEST_P(ScreenIllegalCursorTest, ThrowsAndLeavesThePositionAlone) {
  Screen screen;
  screen.setCursor(7, 9);
  EXPECT_THROW(screen.setCursor(GetParam().row, GetParam().column), IllegalFunctionCall);
  EXPECT_EQ(screen.row(), 7);
  EXPECT_EQ(screen.column(), 9);
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, ScreenIllegalCursorTest,
                         ::testing::Values(IllegalCursor{0, 1}, IllegalCursor{26, 1},
                                           IllegalCursor{-1, 1}, IllegalCursor{256, 1},
                                           IllegalCursor{1, 0}, IllegalCursor{1, 81},
                                           IllegalCursor{1, -1}, IllegalCursor{1, 256},
                                           IllegalCursor{0, std::nullopt},
                                           IllegalCursor{std::nullopt, 81},
                                           // A bad column stops the call before the row moves.
                                           IllegalCursor{3, 81}));

struct IllegalColour {
  int foreground;
  std::optional<int> background;
};

void PrintTo(const IllegalColour& c, std::ostream* os) {
  *os << "foreground " << c.foreground << ", background " << ::testing::PrintToString(c.background);
}

class ScreenIllegalColourTest : public ::testing::TestWithParam<IllegalColour> {};

TEST_P(ScreenIllegalColourTest, ThrowsAndKeepsTheColour) {
  Screen screen;
  screen.setColor(10, 2);
  EXPECT_THROW(screen.setColor(GetParam().foreground, GetParam().background), IllegalFunctionCall);
  EXPECT_EQ(screen.foreground(), 10);
  EXPECT_EQ(screen.background(), 2);
}

INSTANTIATE_TEST_SUITE_P(OutOfRange, ScreenIllegalColourTest,
                         ::testing::Values(IllegalColour{32, std::nullopt},
                                           IllegalColour{-1, std::nullopt}, IllegalColour{0, 16},
                                           IllegalColour{0, -1}, IllegalColour{32, 0},
                                           IllegalColour{5, 255}));

TEST(ScreenTest, TheHighestColoursAreLegal) {
  Screen screen;
  EXPECT_NO_THROW(screen.setColor(31, 15));
  EXPECT_NO_THROW(screen.setColor(0, 0));
}

// Where a text lands and where the print position is left, starting on row 5.
struct PrintCase {
  const char* name;
  int column;
  std::string text;
  std::map<int, std::string> rows;  // the expected rows 5, 6 and 7
  int endRow;
};

void PrintTo(const PrintCase& c, std::ostream* os) {
  *os << c.name;
}

class ScreenPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ScreenPrintTest, LandsAndEndsTheLine) {
  const PrintCase& c = GetParam();
  Screen screen;
  printAt(screen, 5, c.column, c.text);
  for (int r = 5; r <= 7; ++r) {
    const auto it = c.rows.find(r);
    EXPECT_EQ(screen.rowText(r), rowOf(it == c.rows.end() ? "" : it->second)) << "row " << r;
  }
  EXPECT_EQ(screen.row(), c.endRow);
  EXPECT_EQ(screen.column(), 1);
}

const std::string k75 = std::string(75, ' ');
const std::string k79 = std::string(79, ' ');
const std::string kFull = std::string(40, 'a') + std::string(40, 'b');

INSTANTIATE_TEST_SUITE_P(
    Edges, ScreenPrintTest,
    ::testing::Values(
        // Five columns are left at column 76: five characters fit and end in column 80,
        // and the pending wrap joins the line end, leaving no empty row.
        PrintCase{"FiveAtColumn76", 76, "12345", {{5, k75 + "12345"}}, 6},
        // Six do not: the line ends first and the text starts the next row.
        PrintCase{"SixAtColumn76", 76, "123456", {{6, "123456"}}, 7},
        PrintCase{"OneAtColumn80", 80, "W", {{5, k79 + "W"}}, 6},
        PrintCase{"TwoAtColumn80", 80, "WW", {{6, "WW"}}, 7},
        PrintCase{"FullRow", 1, kFull, {{5, kFull}}, 6},
        // At column 1 nothing is moved: the 81st character wraps.
        PrintCase{"EightyOneAtColumn1", 1, kFull + "c", {{5, kFull}, {6, "c"}}, 7},
        PrintCase{"EmptyAtColumn76", 76, "", {}, 6}, PrintCase{"EmptyAtColumn1", 1, "", {}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenTest, NumberSixteenAtColumn76FillsFourColumns) {
  Screen screen;
  screen.setCursor(1, 76);
  screen.printNumber(16);
  EXPECT_EQ(screen.rowText(1), rowOf(k75 + " 16 "));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
}

TEST(ScreenTest, ScoreNumberOverwritesTheColonOfItsLabel) {
  Screen screen;
  printAt(screen, 3, 70, "Puntos:");
  EXPECT_EQ(screen.rowText(3).substr(69, 7), "Puntos:");
  screen.setCursor(3, 76);
  screen.printNumber(16);
  EXPECT_EQ(screen.rowText(3), rowOf(std::string(69, ' ') + "Puntos 16 "));
}

TEST(ScreenTest, PrintingLeavesUncoveredCellsAlone) {
  Screen screen;
  printAt(screen, 8, 1, "abcdefgh");
  printAt(screen, 8, 3, "XY");
  EXPECT_EQ(screen.rowText(8), rowOf("abXYefgh"));
}

// Rows 1 to 23 and 25 marked "r1" ... "r25", row 24 blank, before printing "TEXT" at column 1
// of the chosen row.
struct ScrollCase {
  int printRow;
  std::map<int, std::string> rows;
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
  *os << "printing on row " << c.printRow;
}

class ScreenScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(ScreenScrollTest, EndingTheLineAtTheBottomScrollsRowsOneTo24) {
  Screen screen;
  // Printing on row 25 scrolls too, so it is marked first, while the screen is still blank.
  printAt(screen, 25, 1, "r25");
  for (int r = 1; r <= 23; ++r) printAt(screen, r, 1, "r" + std::to_string(r));
  screen.setColor(9, 4);
  printAt(screen, GetParam().printRow, 1, "TEXT");
  for (const auto& [row, text] : GetParam().rows) {
    EXPECT_EQ(screen.rowText(row), rowOf(text)) << "row " << row;
  }
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    BottomRows, ScreenScrollTest,
    ::testing::Values(
        // Row 23 moves down to 24 with no scroll.
        ScrollCase{23, {{1, "r1"}, {12, "r12"}, {22, "r22"}, {23, "TEXT"}, {24, ""}, {25, "r25"}}},
        // Row 24 scrolls: the text goes up to 23, row 1 is lost.
        ScrollCase{24, {{1, "r2"}, {12, "r13"}, {22, "r23"}, {23, "TEXT"}, {24, ""}, {25, "r25"}}},
        // Row 25 scrolls the rows above it and keeps its text.
        ScrollCase{25, {{1, "r2"}, {12, "r13"}, {22, "r23"}, {23, ""}, {24, ""}, {25, "TEXT"}}}));

TEST(ScreenTest, ScrolledInRowIsBlankInTheCurrentColour) {
  Screen screen;
  screen.setColor(26, 12);
  printAt(screen, 24, 1, "TEXT");
  for (int c = 1; c <= kColumns; ++c) {
    ASSERT_EQ(screen.cell(24, c), (Cell{' ', {10, 4, true}})) << "column " << c;
  }
}

TEST(ScreenTest, WrapOnRow25ContinuesInTheTextView) {
  Screen screen;
  printAt(screen, 25, 1, kFull + "c");
  // The wrap scrolls and lands on row 24; the final line end scrolls again.
  EXPECT_EQ(screen.rowText(25), kFull);
  EXPECT_EQ(screen.rowText(23), rowOf("c"));
  EXPECT_EQ(screen.rowText(24), rowOf(""));
  EXPECT_EQ(screen.row(), 24);
}

TEST(ScreenTest, VersionMovesWithEveryChangeOfTheCells) {
  Screen screen;
  std::uint64_t last = screen.version();
  const auto moved = [&] {
    const bool changed = screen.version() != last;
    last = screen.version();
    return changed;
  };
  screen.printText("a");
  EXPECT_TRUE(moved());
  screen.clearScreen();
  EXPECT_TRUE(moved());
  // An empty text on row 24 changes cells only through the scroll.
  screen.setCursor(24, 1);
  moved();
  screen.printText("");
  EXPECT_TRUE(moved());
  // Rewriting a cell counts even when its colour alone changes.
  printAt(screen, 2, 2, "X");
  moved();
  screen.setColor(0);
  printAt(screen, 2, 2, "X");
  EXPECT_TRUE(moved());
}

}  // namespace
}  // namespace krv::console
