/*
 * Checks, one stage at a time, how terminal bytes become PC-style key text. KeyParser turns bytes
 * into TerminalInput values, each a character or a key code, and KeyDecoder turns a run of such
 * values into KeyAction results. decodeCharacter and decodeKeyCode are tested on single values.
 * Parser and decoder both hold back input whose meaning depends on what follows, so a run is
 * complete only after expire() or flush().
 */
#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace krv::host {

// Googletest finds this through the namespace of KeyAction, so it has to stay in krv::host. The
// names are indexed by the numeric value of the kind and must keep the enum's order. The text is
// printed as byte numbers because it can hold NUL and control characters: scan(72) shows as "key 0
// 72".
void PrintTo(const KeyAction& action, std::ostream* os) {
  static constexpr const char* kKinds[] = {"key", "pressWithoutKey", "interrupt"};
  *os << kKinds[static_cast<int>(action.kind)];
  for (unsigned char c : action.text) *os << " " << static_cast<int>(c);
}

namespace {

using Kind = KeyAction::Kind;

KeyAction key(std::string text) {
  return {Kind::key, std::move(text)};
}
// Two characters, NUL and then the code. The braces build the string from its characters, while a
// literal starting with NUL would convert to an empty string. Codes above 127, such as 133, keep
// their byte value.
KeyAction scan(int code) {
  return key(std::string{'\0', static_cast<char>(code)});
}
// A press that yields no text. This is not the same as no action at all, which a dropped mouse
// report gives.
const KeyAction kNoKey{Kind::pressWithoutKey, {}};

struct CharacterCase {
  // Becomes the last part of the test's name, so it has to be unique in its table and made of
  // letters, digits or underscores.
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

// Inputs 0 and 3 are easily mixed up: 0 gives the two bytes 0 and 3, while 3 gives an interrupt
// without text. Characters beyond ASCII are expected at their code page 437 bytes, so U'ñ' (0xF1)
// becomes 0xA4, and one without a place there, such as the euro sign, is a press without a key.
// The last row is one past the highest Unicode value.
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
  TerminalKey input;
  KeyAction expected;
};

void PrintTo(const KeyCodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeKeyCode : public testing::TestWithParam<KeyCodeCase> {};

TEST_P(DecodeKeyCode, GivesCodeZeroAndTheScanCode) {
  EXPECT_EQ(decodeKeyCode(GetParam().input), GetParam().expected);
}

// F1 to F10 run without a gap from 59, so F5 is 59 + 4 = 63, but F11 and F12 are 133 and 134.
// Backspace and Enter are exceptions to the zero byte and give one character. The last row casts a
// number straight into the enum, so the decoder must cope with values that have no enumerator.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeKeyCode,
    testing::Values(KeyCodeCase{"up", TerminalKey::up, scan(72)},
                    KeyCodeCase{"down", TerminalKey::down, scan(80)},
                    KeyCodeCase{"left", TerminalKey::left, scan(75)},
                    KeyCodeCase{"right", TerminalKey::right, scan(77)},
                    KeyCodeCase{"f1", functionKey(1), scan(59)},
                    KeyCodeCase{"f5", functionKey(5), scan(63)},
                    KeyCodeCase{"f10", functionKey(10), scan(68)},
                    KeyCodeCase{"f11", functionKey(11), scan(133)},
                    KeyCodeCase{"f12", functionKey(12), scan(134)},
                    KeyCodeCase{"insert", TerminalKey::insert, scan(82)},
                    KeyCodeCase{"delete", TerminalKey::deleteKey, scan(83)},
                    KeyCodeCase{"home", TerminalKey::home, scan(71)},
                    KeyCodeCase{"end", TerminalKey::end, scan(79)},
                    KeyCodeCase{"pageUp", TerminalKey::pageUp, scan(73)},
                    KeyCodeCase{"pageDown", TerminalKey::pageDown, scan(81)},
                    KeyCodeCase{"keypadHome", TerminalKey::keypadUpperLeft, scan(71)},
                    KeyCodeCase{"keypadPageUp", TerminalKey::keypadUpperRight, scan(73)},
                    KeyCodeCase{"keypadEnd", TerminalKey::keypadLowerLeft, scan(79)},
                    KeyCodeCase{"keypadPageDown", TerminalKey::keypadLowerRight, scan(81)},
                    KeyCodeCase{"shiftTab", TerminalKey::backTab, scan(15)},
                    KeyCodeCase{"backspace", TerminalKey::backspace, key("\b")},
                    KeyCodeCase{"keypadEnter", TerminalKey::enter, key("\r")},
                    KeyCodeCase{"f13HasNoText", functionKey(13), kNoKey},
                    KeyCodeCase{"unknownKey", static_cast<TerminalKey>(0x7FFF), kNoKey}),
    [](const auto& info) { return std::string(info.param.name); });

TerminalInput ch(char32_t c) {
  return {TerminalInput::Kind::character, static_cast<int>(c)};
}
TerminalInput code(TerminalKey k) {
  return {TerminalInput::Kind::keyCode, static_cast<std::int32_t>(k)};
}

// A run of reads as the terminal delivers them, with flush() where nothing more is waiting.
std::vector<KeyAction> decodeRun(const std::vector<TerminalInput>& reads) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  for (const TerminalInput& read : reads) decoder.feed(read, out);
  // Without the flush a trailing Escape would stay in the decoder, and the run {ch(27)} would give
  // nothing.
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

const KeyAction kEscape = key("\x1B");

// Escape and a letter give the letter key's scan code in either case: K gives 37. Escape [ runs to
// its final byte and counts as one press without a key, also when flush(), a key code or another
// Escape cuts it short. Mouse reports give nothing: after Escape [ M three more characters are
// swallowed, with coordinates sent as value + 32, so 'd' (100) is column 68 and '%' (37) is row 5.
// Escape O counts as Alt+O only once the next input or flush() shows that no sequence follows.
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
        RunCase{"escapeThenCursorKey", {ch(27), code(TerminalKey::up)}, {kEscape, scan(72)}},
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
        RunCase{
            "csiCutByAKeyCode", {ch(27), ch(U'['), code(TerminalKey::down)}, {kNoKey, scan(80)}},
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
  // The Escape could still open an Alt combination or a sequence, so nothing is given out yet.
  EXPECT_TRUE(out.empty());
  decoder.flush(out);
  ASSERT_EQ(out, std::vector<KeyAction>{kEscape});
  // A letter in the next burst is a plain letter, not Alt with it.
  decoder.feed(ch(U'a'), out);
  // The results are appended, so out still holds the Escape from the first burst.
  decoder.flush(out);
  EXPECT_EQ(out, (std::vector<KeyAction>{kEscape, key("a")}));
}

// A description of a terminal of its own: arrows in the keypad's form, F1 as xterm sends it,
// and Backspace as DEL.
std::vector<KeySequence> describedSequences() {
  // Answers by capability name, as a terminfo lookup would, with an empty string for a name this
  // terminal lacks.
  return keySequences([](const char* name) -> std::string {
    const std::string n = name;
    if (n == "kcuu1") return "\033OA";
    if (n == "kcud1") return "\033OB";
    if (n == "kf1") return "\033OP";
    if (n == "kf13") return "\033[1;2P";
    if (n == "kbs") return "\177";
    if (n == "kent") return "\033OM";
    // Described twice: the first meaning holds.
    if (n == "kend") return "\033OA";
    return {};
  });
}

struct ParseCase {
  const char* name;
  // Each piece as one read; after the last, expire() where nothing more comes.
  std::vector<std::string> reads;
  std::vector<TerminalInput> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseKeys : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseKeys, GivesCharactersAndKeysInOrder) {
  KeyParser parser(describedSequences());
  std::vector<TerminalInput> out;
  // One parser takes all the reads, because a sequence or a UTF-8 character may be split between
  // them.
  for (const std::string& read : GetParam().reads) parser.feed(read, out);
  // Ends the wait: a lone Escape comes out as character 27, and a half-read UTF-8 character as
  // 0xFFFD.
  parser.expire(out);
  EXPECT_FALSE(parser.waiting());
  EXPECT_EQ(out, GetParam().expected);
}

// A sequence that is no known key comes out as its characters, which leaves KeyDecoder to
// recognise mouse reports. The byte that breaks a UTF-8 character is read afresh, so "\xE9%" gives
// 0xFFFD and then '%'. The overlong and surrogate forms are already invalid at their second byte,
// and each of their three bytes gives its own 0xFFFD. "\x80" and "a" are separate literals because
// "\x80a" would read as a single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseKeys,
    testing::Values(
        ParseCase{"letters", {"ask"}, {ch(U'a'), ch(U's'), ch(U'k')}},
        ParseCase{"describedArrow", {"\033OA"}, {code(TerminalKey::up)}},
        ParseCase{"commonArrowBesideTheDescription", {"\033[B"}, {code(TerminalKey::down)}},
        ParseCase{"firstMeaningHolds", {"\033OAx"}, {code(TerminalKey::up), ch(U'x')}},
        ParseCase{"describedFunctionKeyBeyondTwelve", {"\033[1;2P"}, {code(functionKey(13))}},
        ParseCase{"backspaceAsDescribed", {"\177"}, {code(TerminalKey::backspace)}},
        ParseCase{"keyThenLetterInOneRead", {"\033[Dk"}, {code(TerminalKey::left), ch(U'k')}},
        ParseCase{"sequenceSplitOverReads", {"\033", "[", "6~"}, {code(TerminalKey::pageDown)}},
        ParseCase{"linuxConsoleF1", {"\033[[A"}, {code(functionKey(1))}},
        ParseCase{"loneEscapeOnExpiry", {"\033"}, {ch(27)}},
        ParseCase{"altLetterIsEscapeAndTheLetter", {"\033a"}, {ch(27), ch(U'a')}},
        ParseCase{"escapeThenArrow", {"\033\033[A"}, {ch(27), code(TerminalKey::up)}},
        ParseCase{"unknownCsiAsItsCharacters",
                  {"\033[1;5A"},
                  {ch(27), ch(U'['), ch(U'1'), ch(U';'), ch(U'5'), ch(U'A')}},
        ParseCase{"x10MouseReportAsItsCharacters",
                  {"\033[M d%"},
                  {ch(27), ch(U'['), ch(U'M'), ch(U' '), ch(U'd'), ch(U'%')}},
        ParseCase{"twoByteUtf8", {"\xC3\xB1"}, {ch(U'ñ')}},
        ParseCase{"threeByteUtf8SplitOverReads", {"\xE2", "\x95", "\x90"}, {ch(U'═')}},
        ParseCase{"fourByteUtf8", {"\xF0\x9F\x98\x80"}, {ch(0x1F600)}},
        ParseCase{"strayContinuationByte",
                  {"\x80"
                   "a"},
                  {ch(0xFFFD), ch(U'a')}},
        ParseCase{"latin1ByteIsNoCharacter", {"\xE9%"}, {ch(0xFFFD), ch(U'%')}},
        ParseCase{"overlongForm", {"\xE0\x80\xAF"}, {ch(0xFFFD), ch(0xFFFD), ch(0xFFFD)}},
        ParseCase{"surrogate", {"\xED\xA0\x80"}, {ch(0xFFFD), ch(0xFFFD), ch(0xFFFD)}},
        ParseCase{"characterCutShortOnExpiry", {"\xC3"}, {ch(0xFFFD)}},
        ParseCase{"nulByte", {std::string(1, '\0')}, {ch(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyParser, HoldsBackOnlyWhatCouldStillBecomeAKeyOrACharacter) {
  KeyParser parser(describedSequences());
  std::vector<TerminalInput> out;
  struct Step {
    const char* bytes;
    bool waiting;
    std::size_t given;  // inputs out so far
  };
  // A key's sequence and a character, each cut over reads; an unknown control sequence is
  // waited for up to its final byte.
  for (const Step& step : {Step{"a\033", true, 1}, Step{"O", true, 1}, Step{"B", false, 2},
                           Step{"\xC3", true, 2}, Step{"\xB1", false, 3}, Step{"\033[1;5", true, 3},
                           Step{"A", false, 9}, Step{"\033[", true, 9}, Step{"M", false, 12}}) {
    // Following the counts: "a\033" gives just the letter, then O and B complete Down, making 2.
    // The two bytes of ñ make 3. "\033[1;5" is held until A ends it, and its six characters raise
    // the count to 9. "\033[" and M add three for 12: M is a final byte, so the parser does not
    // wait for the mouse coordinates after it.
    parser.feed(step.bytes, out);
    EXPECT_EQ(parser.waiting(), step.waiting) << "after " << testing::PrintToString(step.bytes);
    EXPECT_EQ(out.size(), step.given) << "after " << testing::PrintToString(step.bytes);
  }
  EXPECT_EQ(out, (std::vector<TerminalInput>{ch(U'a'), code(TerminalKey::down), ch(U'ñ'), ch(27),
                                             ch(U'['), ch(U'1'), ch(U';'), ch(U'5'), ch(U'A'),
                                             ch(27), ch(U'['), ch(U'M')}));
}

TEST(KeySequences, TakeTheDescriptionFirstAndTheCommonOnesWhereItLeavesThemFree) {
  const std::vector<KeySequence> sequences = describedSequences();
  // Goes through the whole list instead of stopping at the first match, so that a sequence entered
  // twice fails the test. Bytes that aren't there give nullopt.
  const auto meaning = [&sequences](const std::string& bytes) -> std::optional<TerminalKey> {
    std::optional<TerminalKey> found;
    for (const KeySequence& s : sequences) {
      if (s.bytes != bytes) continue;
      EXPECT_FALSE(found.has_value()) << testing::PrintToString(bytes) << " is there twice";
      found = s.key;
    }
    return found;
  };
  // The description gives these bytes to both Up and End, and just one entry may remain.
  EXPECT_EQ(meaning("\033OA"), TerminalKey::up);
  EXPECT_EQ(meaning("\033OP"), functionKey(1));
  EXPECT_EQ(meaning("\033OM"), TerminalKey::enter);
  // These three are not in the description and have to come from the common sequences.
  EXPECT_EQ(meaning("\033[A"), TerminalKey::up);
  EXPECT_EQ(meaning("\033[24~"), functionKey(12));
  EXPECT_EQ(meaning("\033[Z"), TerminalKey::backTab);
  // Mouse reports are KeyDecoder's to drop whole.
  EXPECT_EQ(meaning("\033[M"), std::nullopt);
  // A capability the description lacks is answered with an empty string, which must not become an
  // entry.
  for (const KeySequence& s : sequences) EXPECT_FALSE(s.bytes.empty());
}

}  // namespace
}  // namespace krv::host
