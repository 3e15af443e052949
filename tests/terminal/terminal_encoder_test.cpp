/*
 * Checks that the encoder's bytes make a terminal show each frame, and that they are few. One
 * table feeds the output to a model terminal step by step and holds the length of the last step
 * against a hand-written encoding, which is itself tried on a copy of that terminal. A second test
 * sends random frames through two encoders, one told which rows changed and one not, and wants the
 * same bytes from both. Each encoder keeps its state from frame to frame, so the model must
 * receive its output in the order it was made.
 */
#include "terminal/terminal_encoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/terminal_model.h"

namespace krv::host {
namespace {

using krv::testing::readableBytes;
using krv::testing::showsFrame;
using krv::testing::TerminalModel;

// The style of a blank cell on black, with the foreground equal to the background as cellStyle()
// gives it.
constexpr CellStyle kBlank{0, 0, false, false, true};

struct Change {
  int row;  // of the game, from 0
  int column;
  char32_t glyph;
  CellStyle style;
};

// Frames after a whole blank one, each given by its changes from the one before.
using Steps = std::vector<std::vector<Change>>;

struct EncodeCase {
  const char* name;
  CellEncoder::Layout layout;
  Steps steps;
  // A shortest encoding of the last step. What the encoder sends must make a terminal show
  // every frame, and the last step may take no more bytes than this.
  std::string expected;
  bool releaseBeforeLast = false;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, SendsOnlyWhatChanged) {
  const EncodeCase& c = GetParam();
  CellEncoder encoder(c.layout);
  TerminalModel terminal(c.layout.lines, c.layout.columns);
  // The same terminal given the case's own encoding for the last step, which must be right.
  TerminalModel reference = terminal;
  TerminalFrame frame{};
  std::string out;
  // The first frame is drawn outside the steps, so its bytes don't count towards any case's
  // length.
  encoder.encode(frame, out);
  terminal.feed(out);
  ASSERT_TRUE(showsFrame(terminal, frame, c.layout)) << "the first, blank frame";
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const bool last = i + 1 == c.steps.size();
    for (const Change& change : c.steps[i]) {
      frame[static_cast<std::size_t>(change.row * console::kColumns + change.column)] = {
          change.glyph, change.style};
    }
    // Copied just before the last step, so the hand-written bytes start from the same picture,
    // cursor and pen as the encoder's.
    if (last) reference = terminal;
    // Only the bytes of the current step stay in `out`, as its final size is what the case
    // measures.
    out.clear();
    if (c.releaseBeforeLast && last) {
      encoder.release(out);
      terminal.feed(out);
      terminal.forget();
      reference.forget();
    }
    // The release bytes have already reached the terminal, so only what follows them is fed. They
    // stay in `out` and count towards its length, as the expected string begins with them too.
    const std::size_t released = out.size();
    encoder.encode(frame, out);
    terminal.feed(std::string_view(out).substr(released));
    ASSERT_TRUE(showsFrame(terminal, frame, c.layout))
        << "step " << i << " sent " << readableBytes(out);
  }
  reference.feed(c.expected);
  EXPECT_TRUE(showsFrame(reference, frame, c.layout))
      << "the case's own " << readableBytes(c.expected);
  EXPECT_LE(out.size(), c.expected.size())
      << "sent " << readableBytes(out) << ", where " << readableBytes(c.expected) << " does";
}

constexpr CellStyle kBlue{4, 0, false, false, false};
// Colours 8 to 15 are sent as 90 to 97, so this one is 97, while kBlue is 30 + 4.
constexpr CellStyle kWhite{15, 0, false, false, false};
constexpr CellStyle kGreen{2, 0, false, false, false};

CellEncoder::Layout colours(int n) {
  return {.colours = n};
}

// Terminal positions count from 1, so row 0, column 44 is reached by 1;45. Writing a glyph moves
// the cursor one to the right, which is why many cases begin with a backspace: after X at column
// 44 the cursor is at 45, and "\b X" goes back, blanks the X and writes a new one in the pen still
// set. In the same way a move from column 77 to column 5 without absolute columns goes back 73,
// not 72.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTable,
    ::testing::Values(
        EncodeCase{"unchangedFrameSendsNothing", {}, {{}}, ""},
        EncodeCase{"oneGlyphMovesAndSetsOnlyTheForeground",
                   {},
                   {{{0, 44, U'X', kBlue}}},
                   "\033[1;45H\033[34mX"},
        EncodeCase{"originIsTheShortestMove", {}, {{{0, 0, U'X', kBlue}}}, "\033[H\033[34mX"},
        EncodeCase{"aBlankKeepsThePenOnTheSameBackground",
                   {},
                   {{{0, 44, U'X', kBlue}}, {{0, 44, U' ', kBlank}, {0, 45, U'X', kBlue}}},
                   "\b X"},
        EncodeCase{"aBlankAfterBlinkGoesBackToAPlainPen",
                   {},
                   {{{2, 35, U'X', kBlue}},
                    {{2, 34, U'D', {11, 0, false, true, false}}, {2, 35, U' ', kBlank}}},
                   "\b\b\033[5;93mD\033[0;30;40m "},
        EncodeCase{"brightColourOnSixteen", {}, {{{3, 2, U'.', kWhite}}}, "\033[4;3H\033[97m."},
        EncodeCase{"brightColourOnEightIsBold",
                   colours(8),
                   {{{3, 2, U'.', {7, 0, true, false, false}}}},
                   "\033[4;3H\033[1;37m."},
        EncodeCase{"noColoursSendsOnlyAttributes",
                   colours(0),
                   {{{3, 2, U'.', {7, 0, true, false, false}}}},
                   "\033[4;3H\033[1m."},
        EncodeCase{"turningBlinkOffResetsInOneSequence",
                   colours(8),
                   {{{2, 34, U'D', {3, 0, true, true, false}}, {2, 35, U'o', kGreen}}},
                   "\033[3;35H\033[1;5;33mD\033[0;32;40mo"},
        EncodeCase{"afterReleaseThePenIsSetWhole",
                   {},
                   {{{0, 44, U'X', kBlue}}, {{0, 45, U'X', kBlue}}},
                   "\033[m\033[1;46H\033[0;34;40mX",
                   true},
        EncodeCase{"aColumnGoesDownByIndex",
                   {},
                   {{{1, 10, U'.', kWhite}, {2, 10, U'.', kWhite}, {3, 10, U'.', kWhite}}},
                   "\033[2;11H\033[97m.\033D\b.\033D\b."},
        EncodeCase{"oneLineUpIsReverseIndex",
                   {},
                   {{{5, 10, U'.', kWhite}}, {{4, 10, U'.', kWhite}}},
                   "\033M\b."},
        EncodeCase{"aShortGapIsWrittenAgain",
                   {},
                   {{{0, 40, U'X', kBlue}}, {{0, 40, U'A', kBlue}, {0, 42, U'B', kBlue}}},
                   "\bA B"},
        EncodeCase{"aGapInAnotherPenIsSkipped",
                   {},
                   {{{0, 41, U'Y', kGreen}}, {{0, 40, U'X', kBlue}, {0, 42, U'X', kBlue}}},
                   "\b\b\033[34mX\033[CX"},
        EncodeCase{"toAColumnAloneWhereThatIsShorter",
                   {},
                   {{{0, 77, U'X', kBlue}}, {{0, 5, U'X', kBlue}}},
                   "\033[6GX"},
        EncodeCase{"withoutColumnMovesBackwards",
                   {.lineMoves = false},
                   {{{0, 77, U'X', kBlue}}, {{0, 5, U'X', kBlue}}},
                   "\033[73DX"},
        EncodeCase{
            "toTheFirstColumnByReturn", {}, {{{6, 30, U'X', kBlue}}, {{6, 0, U'X', kBlue}}}, "\rX"},
        EncodeCase{"theLastColumnLeavesTheCursorUnknown",
                   {},
                   {{{0, 79, U'X', kBlue}, {1, 0, U'X', kBlue}}},
                   "\033[1;80H\033[34mX\033[2HX"},
        EncodeCase{"centredInALargerTerminal",
                   {.lines = 31, .columns = 100, .top = 3, .left = 10},
                   {{{0, 0, U'X', kBlue}}},
                   "\033[4;11H\033[34mX"},
        EncodeCase{"cp437PicturesAsUtf8",
                   {},
                   {{{0, 1, U'\u263A', kWhite}}},
                   "\033[1;2H\033[97m\xE2\x98\xBA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Random frames of few changes, in runs along a row as the game makes them, are shown cell for
// cell by a terminal that takes the bytes, on every kind of terminal the encoder serves.
struct NamedLayout {
  const char* name;
  CellEncoder::Layout layout;
};

void PrintTo(const NamedLayout& l, std::ostream* os) {
  *os << l.name;
}

class EncodedFrames : public ::testing::TestWithParam<NamedLayout> {};

// An encoder told which rows changed sends the very bytes of one that looks at every row, and
// after a relayout writes every row whatever it is told.
TEST_P(EncodedFrames, ShowEveryCellOnTheTerminal) {
  const CellEncoder::Layout layout = GetParam().layout;
  CellEncoder encoder(layout);
  CellEncoder toldRows(layout);
  TerminalModel terminal(layout.lines, layout.columns);
  // The seed is fixed and the standard lays down what mt19937 yields, so a failing step comes
  // again on every run. Plain remainders are used, as the library's distributions may differ
  // between implementations.
  std::mt19937 random(20060);
  // The last three codes lie outside printable ASCII, so glyphs of more than one byte are covered
  // too.
  const std::array<std::uint8_t, 7> characters = {' ', 'X', '.', 'W', 1, 0xA4, 0xDB};
  std::array<console::Cell, console::kRows * console::kColumns> cells{};
  TerminalFrame frame{};
  std::string out;
  for (int step = 0; step < 400; ++step) {
    CellEncoder::Rows changed;
    const int runs = static_cast<int>(random() % 6);
    for (int r = 0; r < runs; ++r) {
      const int row = static_cast<int>(random() % console::kRows);
      // A row is marked even if its new cells happen to equal the old ones: naming too many rows
      // is harmless, but an unnamed change would not be sent.
      changed.set(static_cast<std::size_t>(row));
      int column = static_cast<int>(random() % console::kColumns);
      const int length = 1 + static_cast<int>(random() % 6);
      // The column moves on by 1 to 3, so a run may leave gaps of one or two old cells, which the
      // encoder can either write again or skip.
      for (int k = 0; k < length && column < console::kColumns; ++k, column += 1 + random() % 3) {
        console::Cell& cell = cells[static_cast<std::size_t>(row * console::kColumns + column)];
        cell.character = characters[random() % characters.size()];
        cell.attribute.foreground = static_cast<std::uint8_t>(random() % 16);
        cell.attribute.background = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 8 : 0);
        cell.attribute.blink = random() % 5 == 0;
      }
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
      frame[i] = terminalCell(cells[i], layout.colours);
    out.clear();
    std::string told;
    // Happens at steps 50, 147, 244 and 341. The model gets the release bytes and forgets, and
    // both strings are cleared so that the comparison below covers the frame alone.
    if (step % 97 == 50) {
      encoder.release(out);
      toldRows.release(told);
      terminal.feed(out);
      terminal.forget();
      out.clear();
      told.clear();
    }
    if (step % 89 == 40) {
      encoder.relayout(layout);
      toldRows.relayout(layout);
      // Names no row at all, though a relayout calls for every row. An encoder that trusted the
      // empty set would send less than the other and fail the comparison.
      changed.reset();
    }
    encoder.encode(frame, out);
    // The call above, given no rows, looks at all of them and serves as the reference for this
    // one.
    toldRows.encode(frame, told, changed);
    terminal.feed(out);
    ASSERT_TRUE(showsFrame(terminal, frame, layout)) << "step " << step;
    ASSERT_EQ(readableBytes(told), readableBytes(out)) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EncodedFrames,
    ::testing::Values(NamedLayout{"colours256", {}}, NamedLayout{"colours8", {.colours = 8}},
                      NamedLayout{"noColoursNoLineMoves", {.colours = 0, .lineMoves = false}},
                      NamedLayout{
                          "centredInALargerTerminal",
                          {.lines = 31, .columns = 100, .top = 3, .left = 10, .colours = 16}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::host
