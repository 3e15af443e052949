/*
 * Checks how terminal input becomes the key text of a PC: one CP437 byte for a character, or a
 * zero byte and a scan code for other keys. The first two tables test the stateless
 * decodeCharacter and decodeKeyCode, one value at a time. The run table and the last test drive
 * KeyDecoder, which must remember an escape until later input or flush() shows whether it was the
 * key itself, Alt with a letter, or the start of a terminal sequence. Order therefore matters
 * there: feed() in the order of arrival, then flush() at the end of a burst.
 */
#include "host/terminal_keys.h"

#include <gtest/gtest.h>

#define NCURSES_NOMACROS
#include <curses.h>

#include <ostream>
#include <string>
#include <vector>

namespace krv::host {

// Stands outside the unnamed namespace because gtest looks it up in the namespace of KeyAction.
void PrintTo(const KeyAction& action, std::ostream* os) {
  // Indexed by the value of the kind, so the order has to match the enum.
  static constexpr const char* kKinds[] = {"key", "pressWithoutKey", "interrupt"};
  *os << kKinds[static_cast<int>(action.kind)];
  // Written as numbers, since texts hold zero and control bytes that would not be readable in a
  // failure message.
  for (unsigned char c : action.text) *os << " " << static_cast<int>(c);
}

namespace {

using Kind = KeyAction::Kind;

KeyAction key(std::string text) {
  return {Kind::key, std::move(text)};
}
// The braces build a string of exactly two bytes. Built from a C string it would end at the
// leading zero. Up is scan(72), the bytes 0 and 72.
KeyAction scan(int code) {
  return key(std::string{'\0', static_cast<char>(code)});
}
// A press with empty text, expected for characters outside CP437, unknown key codes and sequences
// that are not understood.
const KeyAction kNoKey{Kind::pressWithoutKey, {}};

struct CharacterCase {
  const char* name;
  char32_t input;
  KeyAction expected;
};

void PrintTo(const CharacterCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeCharacter : public testing::TestWithParam<CharacterCase> {};

TEST_P(DecodeCharacter, GivesThePcKeyText) {
  EXPECT_EQ(decodeCharacter(GetParam().input), GetParam().expected);
}

// The results are CP437 bytes, so U+00E1 becomes 0xA0. Both 8 and 127 give "\b", since terminals
// differ in what Backspace sends. Ctrl+C gives an interrupt with no text, and Ctrl+Space, which
// arrives as 0, gives the pair 0 and 3. 0x110000 is one past the last Unicode code point.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeCharacter,
    testing::Values(
        CharacterCase{"lowerCase", U'a', key("a")}, CharacterCase{"upperCaseKept", U'A', key("A")},
        CharacterCase{"digit", U'7', key("7")}, CharacterCase{"space", U' ', key(" ")},
        CharacterCase{"tilde", U'~', key("~")}, CharacterCase{"enter", U'\r', key("\r")},
        CharacterCase{"tab", U'\t', key("\t")}, CharacterCase{"backspaceAsCtrlH", 8, key("\b")},
        CharacterCase{"backspaceAsDelete", 127, key("\b")}, CharacterCase{"ctrlA", 1, key("\x01")},
        CharacterCase{"ctrlZ", 26, key("\x1A")}, CharacterCase{"ctrlBackslash", 28, key("\x1C")},
        CharacterCase{"ctrlSpace", 0, scan(3)},
        CharacterCase{"ctrlCEndsTheProgram", 3, {Kind::interrupt, {}}},
        CharacterCase{"aAcute", U'á', key("\xA0")}, CharacterCase{"nTilde", U'ñ', key("\xA4")},
        CharacterCase{"capitalNTilde", U'Ñ', key("\xA5")},
        CharacterCase{"invertedQuestion", U'¿', key("\xA8")},
        CharacterCase{"boxDrawing", U'═', key("\xCD")},
        CharacterCase{"noBreakSpace", U'\u00A0', key("\xFF")},
        CharacterCase{"euroHasNoCode", U'€', kNoKey},
        CharacterCase{"kanjiHasNoCode", U'漢', kNoKey},
        CharacterCase{"beyondUnicode", 0x110000, kNoKey}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCodeCase {
  const char* name;
  int input;
  KeyAction expected;
};

void PrintTo(const KeyCodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeKeyCode : public testing::TestWithParam<KeyCodeCase> {};

TEST_P(DecodeKeyCode, GivesCodeZeroAndTheScanCode) {
  EXPECT_EQ(decodeKeyCode(GetParam().input), GetParam().expected);
}

// F1 to F10 run from 59 to 68, so F5 is 58 + 5 = 63, but F11 and F12 jump to 133 and 134. The
// keypad corners share the codes of Home, Page Up, End and Page Down. Backspace and Enter are the
// exceptions to the pair form: they give the same single byte as their characters.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeKeyCode,
    testing::Values(
        KeyCodeCase{"up", KEY_UP, scan(72)}, KeyCodeCase{"down", KEY_DOWN, scan(80)},
        KeyCodeCase{"left", KEY_LEFT, scan(75)}, KeyCodeCase{"right", KEY_RIGHT, scan(77)},
        KeyCodeCase{"f1", KEY_F(1), scan(59)}, KeyCodeCase{"f5", KEY_F(5), scan(63)},
        KeyCodeCase{"f10", KEY_F(10), scan(68)}, KeyCodeCase{"f11", KEY_F(11), scan(133)},
        KeyCodeCase{"f12", KEY_F(12), scan(134)}, KeyCodeCase{"insert", KEY_IC, scan(82)},
        KeyCodeCase{"delete", KEY_DC, scan(83)}, KeyCodeCase{"home", KEY_HOME, scan(71)},
        KeyCodeCase{"end", KEY_END, scan(79)}, KeyCodeCase{"pageUp", KEY_PPAGE, scan(73)},
        KeyCodeCase{"pageDown", KEY_NPAGE, scan(81)}, KeyCodeCase{"keypadHome", KEY_A1, scan(71)},
        KeyCodeCase{"keypadPageUp", KEY_A3, scan(73)}, KeyCodeCase{"keypadEnd", KEY_C1, scan(79)},
        KeyCodeCase{"keypadPageDown", KEY_C3, scan(81)},
        KeyCodeCase{"shiftTab", KEY_BTAB, scan(15)},
        KeyCodeCase{"backspace", KEY_BACKSPACE, key("\b")},
        KeyCodeCase{"keypadEnter", KEY_ENTER, key("\r")},
        KeyCodeCase{"f13HasNoText", KEY_F(13), kNoKey},
        KeyCodeCase{"unknownKey", KEY_MAX + 5, kNoKey}),
    [](const auto& info) { return std::string(info.param.name); });

// The kind is needed because the numbers overlap: in ncurses KEY_UP is 259, which is also the
// character U+0103.
TerminalInput ch(char32_t c) {
  return {TerminalInput::Kind::character, static_cast<int>(c)};
}
TerminalInput code(int c) {
  return {TerminalInput::Kind::keyCode, c};
}

// A run of reads as the terminal delivers them, with flush() where nothing more is waiting.
std::vector<KeyAction> decodeRun(const std::vector<TerminalInput>& reads) {
  // A new decoder for each run, so no held escape leaks from one case into the next.
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  for (const TerminalInput& read : reads) decoder.feed(read, out);
  // Without this a trailing escape or an unfinished sequence would stay in the decoder and be
  // missing from the result.
  decoder.flush(out);
  return out;
}

struct RunCase {
  const char* name;
  std::vector<TerminalInput> reads;
  std::vector<KeyAction> expected;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeRun : public testing::TestWithParam<RunCase> {};

TEST_P(DecodeRun, PairsEscapeWithWhatFollowsInTheSameBurst) {
  EXPECT_EQ(decodeRun(GetParam().reads), GetParam().expected);
}

// A single byte 27, unlike the pairs from scan().
const KeyAction kEscape = key("\x1B");

// Alt with a letter gives the letter's scan code: the rows start at q = 16, a = 30 and z = 44, so
// x is 45. A second escape settles the first and is itself held. ESC O stays open because it may
// begin a longer sequence; a digit after it leaves Alt+O. An unknown sequence counts as one press,
// however long, while a complete mouse report gives nothing. The oldest mouse form adds 32 to each
// coordinate: column 68 is 'd' (100) and row 5 is '%' (37).
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRun,
    testing::Values(
        RunCase{"loneEscape", {ch(27)}, {kEscape}}, RunCase{"altQ", {ch(27), ch(U'q')}, {scan(16)}},
        RunCase{"altP", {ch(27), ch(U'p')}, {scan(25)}},
        RunCase{"altA", {ch(27), ch(U'a')}, {scan(30)}},
        RunCase{"altL", {ch(27), ch(U'l')}, {scan(38)}},
        RunCase{"altZ", {ch(27), ch(U'z')}, {scan(44)}},
        RunCase{"altM", {ch(27), ch(U'm')}, {scan(50)}},
        RunCase{"altShiftKSameAsAltK", {ch(27), ch(U'K')}, {scan(37)}},
        RunCase{"escapeThenDigit", {ch(27), ch(U'1')}, {kEscape, key("1")}},
        RunCase{"escapeThenCursorKey", {ch(27), code(KEY_UP)}, {kEscape, scan(72)}},
        RunCase{"twoEscapes", {ch(27), ch(27)}, {kEscape, kEscape}},
        RunCase{"escapeEscapeLetter", {ch(27), ch(27), ch(U'x')}, {kEscape, scan(45)}},
        RunCase{"escapeThenCtrlC", {ch(27), ch(3)}, {kEscape, {Kind::interrupt, {}}}},
        RunCase{"lettersInOrder", {ch(U'a'), ch(U's'), ch(U'k')}, {key("a"), key("s"), key("k")}},
        RunCase{"letterThenEscape", {ch(U'a'), ch(27)}, {key("a"), kEscape}},
        RunCase{"altO", {ch(27), ch(U'O')}, {scan(24)}},
        RunCase{"altOThenDigit", {ch(27), ch(U'O'), ch(U'1')}, {scan(24), key("1")}},
        RunCase{"unknownSs3", {ch(27), ch(U'O'), ch(U'P')}, {kNoKey}},
        RunCase{"unknownCsiIsOnePress",
                {ch(27), ch(U'['), ch(U'1'), ch(U';'), ch(U'5'), ch(U'A'), ch(U'a')},
                {kNoKey, key("a")}},
        RunCase{"csiTildeSequence", {ch(27), ch(U'['), ch(U'1'), ch(U'~')}, {kNoKey}},
        RunCase{"csiCutShortAtFlush", {ch(27), ch(U'['), ch(U'1')}, {kNoKey}},
        RunCase{"csiCutByAKeyCode", {ch(27), ch(U'['), code(KEY_DOWN)}, {kNoKey, scan(80)}},
        RunCase{"csiCutByEscape", {ch(27), ch(U'['), ch(27), ch(U'x')}, {kNoKey, scan(45)}},
        // A click at column 68, row 5 in each report form, then a real key.
        RunCase{"x10MouseClick",
                {ch(27), ch(U'['), ch(U'M'), ch(U' '), ch(U'd'), ch(U'%'), ch(U'a')},
                {key("a")}},
        RunCase{"x10MouseReleaseFarRight",
                {ch(27), ch(U'['), ch(U'M'), ch(U'#'), ch(0xE9), ch(U'%'), ch(U'j')},
                {key("j")}},
        RunCase{"x10MouseCutShort", {ch(27), ch(U'['), ch(U'M'), ch(U' ')}, {}},
        RunCase{"sgrMousePressAndRelease",
                {ch(27),   ch(U'['), ch(U'<'), ch(U'0'), ch(U';'), ch(U'6'), ch(U'8'),
                 ch(U';'), ch(U'5'), ch(U'M'), ch(27),   ch(U'['), ch(U'<'), ch(U'0'),
                 ch(U';'), ch(U'6'), ch(U'8'), ch(U';'), ch(U'5'), ch(U'm'), ch(U's')},
                {key("s")}},
        RunCase{"sgrMouseCutShort", {ch(27), ch(U'['), ch(U'<'), ch(U'0')}, {kNoKey}},
        RunCase{"urxvtMouse",
                {ch(27), ch(U'['), ch(U'3'), ch(U'2'), ch(U';'), ch(U'6'), ch(U'8'), ch(U';'),
                 ch(U'5'), ch(U'M'), ch(U'k')},
                {key("k")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, HoldsAnEscapeOnlyUntilFlush) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  decoder.feed(ch(27), out);
  // Nothing may come out yet, because a letter in the same burst would turn the escape into Alt.
  EXPECT_TRUE(out.empty());
  decoder.flush(out);
  ASSERT_EQ(out, std::vector<KeyAction>{kEscape});
  // A letter in the next burst is a plain letter, not Alt with it.
  decoder.feed(ch(U'a'), out);
  decoder.flush(out);
  // out is not cleared between the bursts, so the escape from the first is still at the front.
  EXPECT_EQ(out, (std::vector<KeyAction>{kEscape, key("a")}));
}

}  // namespace
}  // namespace krv::host
