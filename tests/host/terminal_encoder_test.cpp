/*
 * Checks the bytes that CellEncoder sends for successive frames, in two ways. A table of small
 * changes fixes the exact string for the last step, so the choice of moves and pen changes is
 * pinned down. A random test feeds the encoder's output to ModelTerminal, a small interpreter that
 * keeps cells, cursor and pen, and compares its cells with the frame. Both keep one encoder
 * through the whole sequence, because what it sends depends on what it sent before; the model
 * likewise needs the bytes from the first encode on, in order.
 */
#include "host/terminal_encoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace krv::host {
namespace {

// The values are foreground, background, bold, blink and blank, in that order.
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
  std::string expected;  // what the last step sends
  // Kept last so that a case can leave it out.
  bool releaseBeforeLast = false;
};

// gtest finds this by argument-dependent lookup, so it has to stand in the namespace of
// EncodeCase.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, SendsOnlyWhatChanged) {
  const EncodeCase& c = GetParam();
  CellEncoder encoder(c.layout);
  TerminalFrame frame{};
  std::string out;
  // The first encode gives the encoder a known starting picture; its bytes are cleared below and
  // never compared.
  encoder.encode(frame, out);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    for (const Change& change : c.steps[i]) {
      // Cells lie row by row: with 80 columns, row 1, column 10 is index 90.
      frame[static_cast<std::size_t>(change.row * console::kColumns + change.column)] = {
          change.glyph, change.style};
    }
    out.clear();
    // The release comes after the clear, so its bytes lead the string compared, as in "\033[m"
    // before the next move.
    if (c.releaseBeforeLast && i + 1 == c.steps.size()) encoder.release(out);
    encoder.encode(frame, out);
  }
  // Earlier steps only set up the cursor, pen and picture, since out holds nothing but the last
  // step here.
  EXPECT_EQ(out, c.expected);
}

// On sixteen colours foreground 4 is sent as 34 and 2 as 32, while 15 becomes 90 + 15 - 8 = 97.
constexpr CellStyle kBlue{4, 0, false, false, false};
constexpr CellStyle kWhite{15, 0, false, false, false};
constexpr CellStyle kGreen{2, 0, false, false, false};

// The other members keep the defaults of Layout.
CellEncoder::Layout colours(int n) {
  return {.colours = n};
}

// Rows and columns in the strings count from 1, those in the changes from 0: column 44 is sent as
// 45. A glyph leaves the cursor one column on, which explains the relative moves. After X at
// column 77 the cursor is at 78, so column 5 is either "\033[6G" or 78 - 5 = 73 steps back. With X
// at 40 the cursor is at 41: "\b" returns to 40, A is written, the blank at 41 is sent again and B
// lands at 42.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTable,
    testing::Values(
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

// A terminal that takes what the encoder sends: its cells, cursor and pen, and whether any
// byte went where it would scroll, wrap or could not be read.
class ModelTerminal {
 public:
  ModelTerminal(int lines, int columns)
      : lines_(lines), columns_(columns), cells_(static_cast<std::size_t>(lines * columns)) {}

  // The starting values match no cell of the random test, neither its characters nor its colours,
  // so a game cell the encoder never sent shows up as a difference.
  struct Shown {
    char32_t glyph = U'?';
    CellStyle pen{-1, -1, false, false, false};
  };

  // Stops at the first error and leaves the remaining bytes unread. A sequence or character has to
  // be whole within one call, as nothing partial is carried to the next.
  void feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && error_.empty()) {
      // Without the unsigned type, UTF-8 bytes from 0x80 up could be negative and be taken for
      // control bytes below.
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == '\033') {
        i = escape(bytes, i + 1);
      } else if (byte == '\b') {
        moveTo(row_, column_ - 1);
        ++i;
      } else if (byte == '\r') {
        moveTo(row_, 0);
        ++i;
      } else if (byte < 0x20) {
        fail("control byte " + std::to_string(byte));
      } else {
        i = glyph(bytes, i);
      }
    }
  }

  [[nodiscard]] const Shown& at(int row, int column) const {
    return cells_[static_cast<std::size_t>(row * columns_ + column)];
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Keeps the first reason only and does not stop the caller, so code after a failure must still
  // be able to run.
  void fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  // The one place that changes the row. On a target outside the terminal the cursor and the
  // pending wrap stay as they were.
  void moveTo(int row, int column) {
    if (row < 0 || row >= lines_ || column < 0 || column >= columns_) {
      fail("moved off the terminal to " + std::to_string(row) + "," + std::to_string(column));
      return;
    }
    row_ = row;
    column_ = column;
    wrapPending_ = false;
  }

  // Takes the index just after the escape byte and returns the index just after the sequence.
  std::size_t escape(const std::string& b, std::size_t i) {
    if (i >= b.size()) {
      fail("a lone escape");
      return i;
    }
    if (b[i] == 'D' || b[i] == 'M') {
      // D goes down a row and M up one, with the column kept. At the edge a real terminal would
      // scroll, which counts as an error here.
      const int to = row_ + (b[i] == 'D' ? 1 : -1);
      if (to < 0 || to >= lines_) fail("an index that scrolls");
      moveTo(to, column_);
      return i + 1;
    }
    if (b[i] != '[') {
      fail("escape " + std::string(1, b[i]));
      return i + 1;
    }
    std::vector<int> params;
    std::string number;
    bool any = false;
    for (++i; i < b.size(); ++i) {
      const char c = b[i];
      if (c >= '0' && c <= '9') {
        number += c;
        any = true;
      } else if (c == ';') {
        params.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        break;
      }
    }
    // The last parameter has no semicolon after it, so it is added here. "[1;45H" gives 1 and 45,
    // "[;5H" gives 0 and 5, and "[H" gives an empty list.
    if (any || !params.empty()) params.push_back(number.empty() ? 0 : std::stoi(number));
    if (i >= b.size()) {
      fail("an unfinished sequence");
      return i;
    }
    const char final = b[i];
    // For motions a missing or zero first parameter means 1, so "[C" moves one column. sgr() gets
    // the raw list instead, where 0 means reset.
    const int n = params.empty() || params[0] == 0 ? 1 : params[0];
    if (final != 'm' && final != 'H' && params.size() > 1) fail("too many parameters");
    // Terminals differ in where they count from after a glyph in the last column. H sets both
    // coordinates and m moves nothing, so only these two pass; G and d are refused too, though
    // each sets one coordinate outright.
    if (wrapPending_ && final != 'm' && final != 'H') fail("relative motion with a wrap pending");
    switch (final) {
      case 'H':
        // "[2H" has no column and goes to row 1, column 0 counted from 0; "[4;11H" goes to 3, 10.
        moveTo(n - 1, (params.size() > 1 && params[1] > 0 ? params[1] : 1) - 1);
        break;
      case 'A':
        moveTo(row_ - n, column_);
        break;
      case 'B':
        moveTo(row_ + n, column_);
        break;
      case 'C':
        moveTo(row_, column_ + n);
        break;
      case 'D':
        moveTo(row_, column_ - n);
        break;
      case 'G':
        moveTo(row_, n - 1);
        break;
      case 'd':
        moveTo(n - 1, column_);
        break;
      case 'm':
        sgr(params);
        break;
      default:
        fail(std::string("sequence ") + final);
    }
    return i + 1;
  }

  // Applies the parameters from left to right, so a 0 wipes what came before it and keeps what
  // follows: "0;34;40" ends as colour 4 on 0 with no attributes.
  void sgr(std::vector<int> params) {
    if (params.empty()) params.push_back(0);
    for (int p : params) {
      if (p == 0) {
        // The terminal's default colours are unknown, hence -1. An encoder that relied on them
        // after a reset would fail the colour comparison.
        pen_ = {-1, -1, false, false, false};
      } else if (p == 1) {
        pen_.bold = true;
      } else if (p == 5) {
        pen_.blink = true;
      } else if (p >= 30 && p <= 37) {
        pen_.foreground = p - 30;
      } else if (p >= 90 && p <= 97) {
        pen_.foreground = p - 90 + 8;
      } else if (p >= 40 && p <= 47) {
        pen_.background = p - 40;
      } else {
        fail("SGR " + std::to_string(p));
      }
    }
  }

  // Decodes one UTF-8 character, stores it with the current pen and returns the index after it.
  std::size_t glyph(const std::string& b, std::size_t i) {
    const auto lead = static_cast<unsigned char>(b[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > b.size()) {
      fail("a cut character");
      return b.size();
    }
    // The mask keeps the lead byte's payload bits. For E2 98 BA the length is 3 and the mask 0x0F,
    // which leaves 2; the next two bytes make it 0x98 and then 0x263A.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (b[i + k] & 0x3F);
    if (row_ < 0 || column_ < 0) fail("a glyph before any move");
    if (wrapPending_) fail("a glyph that wraps");
    // fail() only records, so this return is what prevents a write at index -1 or over the last
    // column's glyph.
    if (!error_.empty()) return b.size();
    cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = {c, pen_};
    if (column_ + 1 < columns_) {
      ++column_;
    } else {
      // The cursor stays on the last column, and the next glyph is an error unless a move comes
      // first.
      wrapPending_ = true;
    }
    return i + length;
  }

  int lines_;
  int columns_;
  std::vector<Shown> cells_;
  // -1 means no position yet. Only H can end that state, since the other motions keep one
  // coordinate at -1 and moveTo() refuses it.
  int row_ = -1;
  int column_ = -1;
  bool wrapPending_ = false;
  CellStyle pen_{-1, -1, false, false, false};
  std::string error_;
};

// Random frames of few changes, in runs along a row as the game makes them, are shown cell for
// cell by a terminal that takes the bytes, on every kind of terminal the encoder serves.
class EncodedFrames : public testing::TestWithParam<CellEncoder::Layout> {};

TEST_P(EncodedFrames, ShowEveryCellOnTheTerminal) {
  const CellEncoder::Layout layout = GetParam();
  CellEncoder encoder(layout);
  ModelTerminal terminal(layout.lines, layout.columns);
  // The fixed seed gives the same frames on every run, so a reported step can be reproduced.
  std::mt19937 random(20060);
  // In CP437 the last three are a face, an n with tilde and a full block, which take three, two
  // and three bytes in UTF-8.
  const std::array<std::uint8_t, 7> characters = {' ', 'X', '.', 'W', 1, 0xA4, 0xDB};
  // Kept across the steps, so each frame differs from the one before only where the runs below
  // touch it.
  std::array<console::Cell, console::kRows * console::kColumns> cells{};
  TerminalFrame frame{};
  std::string out;
  for (int step = 0; step < 400; ++step) {
    const int runs = static_cast<int>(random() % 6);
    for (int r = 0; r < runs; ++r) {
      const int row = static_cast<int>(random() % console::kRows);
      int column = static_cast<int>(random() % console::kColumns);
      const int length = 1 + static_cast<int>(random() % 6);
      // Leaves zero to two untouched cells between changes, for example 10, 12, 15. Such short
      // gaps are where the encoder chooses between writing again and moving. A run ends early at
      // the right edge.
      for (int k = 0; k < length && column < console::kColumns; ++k, column += 1 + random() % 3) {
        console::Cell& cell = cells[static_cast<std::size_t>(row * console::kColumns + column)];
        cell.character = characters[random() % characters.size()];
        cell.attribute.foreground = static_cast<std::uint8_t>(random() % 16);
        // Three in four backgrounds are 0 outright; the rest are drawn from 0 to 7.
        cell.attribute.background = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 8 : 0);
        cell.attribute.blink = random() % 5 == 0;
      }
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
      frame[i] = terminalCell(cells[i], layout.colours);
    out.clear();
    // Happens at steps 50, 147, 244 and 341. The encode that follows must then set the pen whole,
    // because the model forgets its colours on a reset.
    if (step % 97 == 50) encoder.release(out);
    encoder.encode(frame, out);
    terminal.feed(out);
    // Checked before the cells, which are out of date once the model has stopped reading.
    ASSERT_EQ(terminal.error(), "") << "step " << step;
    for (int row = 0; row < console::kRows; ++row) {
      for (int column = 0; column < console::kColumns; ++column) {
        const TerminalCell& want =
            frame[static_cast<std::size_t>(row * console::kColumns + column)];
        // The model holds the whole terminal, so the game's cell is shifted by the margins. The
        // margins themselves are not compared.
        const ModelTerminal::Shown& shown = terminal.at(layout.top + row, layout.left + column);
        ASSERT_EQ(shown.glyph, want.glyph) << "step " << step << " at " << row << "," << column;
        // With no colours the encoder sends only attributes, and the model's pen keeps -1.
        if (layout.colours > 0) {
          ASSERT_EQ(shown.pen.background, want.style.background) << "step " << step;
        }
        // A blinking blank may show as a bright background.
        if (want.style.blank) {
          // A blank shows no ink, so its foreground and boldness may be left over from an earlier
          // pen; only blink and background count.
          ASSERT_FALSE(shown.pen.blink) << "step " << step << " at " << row << "," << column;
          continue;
        }
        if (layout.colours > 0) {
          ASSERT_EQ(shown.pen.foreground, want.style.foreground) << "step " << step;
        }
        ASSERT_EQ(shown.pen.bold, want.style.bold) << "step " << step;
        ASSERT_EQ(shown.pen.blink, want.style.blink) << "step " << step;
      }
    }
  }
}

// In the last layout the game is centred: (100 - 80) / 2 gives the left margin of 10.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EncodedFrames,
    testing::Values(CellEncoder::Layout{}, CellEncoder::Layout{.colours = 8},
                    CellEncoder::Layout{.colours = 0, .lineMoves = false},
                    CellEncoder::Layout{
                        .lines = 31, .columns = 100, .top = 3, .left = 10, .colours = 16}));

}  // namespace
}  // namespace krv::host
