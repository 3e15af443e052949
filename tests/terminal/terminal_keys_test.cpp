#include "terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace krv::host {

void PrintTo(const KeyAction& action, std::ostream* os) {
  static constexpr const char* kKinds[] = {"key", "pressWithoutKey", "interrupt", "cursorReport",
                                           "modeReport"};
  *os << kKinds[static_cast<int>(action.kind)];
  if (action.first != 0 || action.second != 0) *os << " " << action.first << ";" << action.second;
  for (unsigned char c : action.text) *os << " " << static_cast<int>(c);
}

namespace {

using Kind = KeyAction::Kind;

KeyAction key(std::string text) {
  return {Kind::key, std::move(text)};
}
KeyAction scan(int code) {
  return key(std::string{'\0', static_cast<char>(code)});
}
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
        // Still keys typed: "press any key" ends on them, and no menu takes them.
        CharacterCase{"euroHasNoCode", U'€', key("?")},
        CharacterCase{"kanjiHasNoCode", U'漢', key("?")},
        CharacterCase{"notUtf8", 0xFFFD, key("?")},
        CharacterCase{"beyondUnicode", 0x110000, key("?")}),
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
        // Alt with anything else: the PC's code, or no key where it had none; never Escape.
        RunCase{"altDigit", {ch(27), ch(U'1')}, {scan(120)}},
        RunCase{"altZero", {ch(27), ch(U'0')}, {scan(129)}},
        RunCase{"altShiftedDigit", {ch(27), ch(U'(')}, {scan(128)}},
        RunCase{"altSpace", {ch(27), ch(U' ')}, {scan(57)}},
        RunCase{"altEnter", {ch(27), ch(U'\r')}, {scan(28)}},
        RunCase{"altBackspace", {ch(27), ch(127)}, {scan(14)}},
        RunCase{"altTab", {ch(27), ch(U'\t')}, {scan(165)}},
        RunCase{"altMinus", {ch(27), ch(U'-')}, {scan(130)}},
        RunCase{"altSlash", {ch(27), ch(U'/')}, {scan(53)}},
        RunCase{"altNTildeHasNoCode", {ch(27), ch(U'ñ')}, {kNoKey}},
        RunCase{"altCtrlAHasNoCode", {ch(27), ch(1)}, {kNoKey}},
        RunCase{"altCursorKey", {ch(27), code(TerminalKey::up)}, {scan(152)}},
        RunCase{"altF1", {ch(27), code(functionKey(1))}, {scan(104)}},
        RunCase{"altEscape", {ch(27), ch(27)}, {scan(1)}},
        RunCase{"altWithAltLetter", {ch(27), ch(27), ch(U'x')}, {scan(45)}},
        RunCase{"altCtrlCStillEnds", {ch(27), ch(3)}, {{Kind::interrupt, {}}}},
        RunCase{"lettersInOrder", {ch(U'a'), ch(U's'), ch(U'k')}, {key("a"), key("s"), key("k")}},
        RunCase{"letterThenEscape", {ch(U'a'), ch(27)}, {key("a"), kEscape}},
        RunCase{"altO", {ch(27), ch(U'O')}, {scan(24)}},
        RunCase{"altBracket", {ch(27), ch(U'[')}, {scan(26)}},
        RunCase{"ss3FunctionKey", {ch(27), ch(U'O'), ch(U'P')}, {scan(59)}},
        RunCase{"unknownCsiIsOnePress",
                {ch(27), ch(U'['), ch(U'9'), ch(U'9'), ch(U'q'), ch(U'a')},
                {kNoKey, key("a")}},
        RunCase{"csiTildeSequence", {ch(27), ch(U'['), ch(U'1'), ch(U'~')}, {scan(71)}},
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
        RunCase{"sgrMouseCutShortIsNoPress", {ch(27), ch(U'['), ch(U'<'), ch(U'0')}, {}},
        RunCase{"urxvtMouse",
                {ch(27), ch(U'['), ch(U'3'), ch(U'2'), ch(U';'), ch(U'6'), ch(U'8'), ch(U';'),
                 ch(U'5'), ch(U'M'), ch(U'k')},
                {key("k")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, HoldsAnEscapeOnlyUntilFlush) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  decoder.feed(ch(27), out);
  EXPECT_TRUE(out.empty());
  decoder.flush(out);
  ASSERT_EQ(out, std::vector<KeyAction>{kEscape});
  // A letter in the next burst is a plain letter, not Alt with it.
  decoder.feed(ch(U'a'), out);
  decoder.flush(out);
  EXPECT_EQ(out, (std::vector<KeyAction>{kEscape, key("a")}));
}

// A description of a terminal of its own: arrows in the keypad's form, F1 as xterm sends it,
// and Backspace as DEL.
std::vector<KeySequence> describedSequences() {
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
  for (const std::string& read : GetParam().reads) parser.feed(read, out);
  parser.expire(out);
  EXPECT_FALSE(parser.waiting());
  EXPECT_EQ(out, GetParam().expected);
}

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
  const auto meaning = [&sequences](const std::string& bytes) -> std::optional<TerminalKey> {
    std::optional<TerminalKey> found;
    for (const KeySequence& s : sequences) {
      if (s.bytes != bytes) continue;
      EXPECT_FALSE(found.has_value()) << testing::PrintToString(bytes) << " is there twice";
      found = s.key;
    }
    return found;
  };
  EXPECT_EQ(meaning("\033OA"), TerminalKey::up);
  EXPECT_EQ(meaning("\033OP"), functionKey(1));
  EXPECT_EQ(meaning("\033OM"), TerminalKey::enter);
  EXPECT_EQ(meaning("\033[A"), TerminalKey::up);
  EXPECT_EQ(meaning("\033[24~"), functionKey(12));
  EXPECT_EQ(meaning("\033[Z"), TerminalKey::backTab);
  // Mouse reports are KeyDecoder's to drop whole.
  EXPECT_EQ(meaning("\033[M"), std::nullopt);
  for (const KeySequence& s : sequences) EXPECT_FALSE(s.bytes.empty());
}

// Bytes as the host reads them: each read fed to the parser and its inputs to the decoder,
// the decoder flushed whenever the parser waits for nothing (the host's read ends there),
// and at the end the escape delay run out. Then a game key in a later read, which must
// come through as itself whatever came before.
std::vector<KeyAction> readAsTheHostDoes(const std::vector<std::string>& reads) {
  KeyParser parser(describedSequences());
  KeyDecoder decoder;
  std::vector<TerminalInput> inputs;
  std::vector<KeyAction> out;
  const auto decode = [&] {
    for (const TerminalInput& input : inputs) decoder.feed(input, out);
    inputs.clear();
  };
  for (const std::string& read : reads) {
    parser.feed(read, inputs);
    decode();
    if (!parser.waiting()) decoder.flush(out);
  }
  parser.expire(inputs);
  decode();
  decoder.flush(out);
  parser.feed("k", inputs);
  decode();
  decoder.flush(out);
  return out;
}

struct TerminalCase {
  const char* name;
  std::string bytes;
  std::vector<KeyAction> expected;  // before the "k" that follows
};

void PrintTo(const TerminalCase& c, std::ostream* os) {
  *os << c.name;
}

class RealTerminalBytes : public testing::TestWithParam<TerminalCase> {};

TEST_P(RealTerminalBytes, GiveTheirKeyOrNothingWholeAndSplitAtEveryByte) {
  std::vector<KeyAction> expected = GetParam().expected;
  expected.push_back(key("k"));
  EXPECT_EQ(readAsTheHostDoes({GetParam().bytes}), expected) << "in one read";
  std::vector<std::string> bytes;
  for (char c : GetParam().bytes) bytes.emplace_back(1, c);
  EXPECT_EQ(readAsTheHostDoes(bytes), expected) << "a byte a read";
}

KeyAction cursorAt(int line, int column) {
  return {Kind::cursorReport, {}, line, column};
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealTerminalBytes,
    testing::Values(
        // xterm, the keypad in its application mode, with modifiers: what the keys show at
        // most, never the final letter.
        TerminalCase{"xtermKeypadStar", "\033Oj", {key("*")}},
        TerminalCase{"xtermShiftKeypadStar", "\033O2j", {key("*")}},
        TerminalCase{"xtermShiftKeypadDot", "\033O2n", {key(".")}},
        TerminalCase{"xtermShiftKeypad3", "\033O2s", {key("3")}},
        TerminalCase{"xtermCtrlKeypadPlus", "\033O5k", {kNoKey}},
        TerminalCase{"xtermAltKeypadPlus", "\033O3k", {scan(131)}},
        TerminalCase{"xtermCtrlSs3Letter", "\033O5d", {kNoKey}},
        TerminalCase{"xtermKeypadEnter", "\033OM", {key("\r")}},
        TerminalCase{"xtermCtrlUp", "\033[1;5A", {scan(141)}},
        TerminalCase{"xtermAltLeft", "\033[1;3D", {scan(155)}},
        TerminalCase{"xtermShiftDown", "\033[1;2B", {scan(80)}},
        TerminalCase{"xtermCtrlPageUp", "\033[5;5~", {scan(132)}},
        TerminalCase{"xtermAltDelete", "\033[3;3~", {scan(163)}},
        TerminalCase{"xtermShiftF5", "\033[15;2~", {scan(88)}},
        TerminalCase{"xtermCtrlF1", "\033[1;5P", {scan(94)}},
        TerminalCase{"xtermAltF12", "\033[24;3~", {scan(140)}},
        TerminalCase{"xtermUnknownFunctionKey", "\033[25~", {kNoKey}},
        TerminalCase{"xtermModifyOtherKeysCtrlA", "\033[27;5;97~", {key("\x01")}},
        TerminalCase{"xtermModifyOtherKeysAltJ", "\033[27;3;106~", {scan(36)}},
        TerminalCase{"xtermFocusIn", "\033[I", {}}, TerminalCase{"xtermFocusOut", "\033[O", {}},
        TerminalCase{"xtermPrimaryAttributes", "\033[?64;1;2;6;9;15;18;21;22c", {}},
        TerminalCase{"xtermSecondaryAttributes", "\033[>41;367;0c", {}},
        TerminalCase{"xtermWindowSize", "\033[8;25;80t", {}},
        TerminalCase{"xtermStatus", "\033[0n", {}},
        TerminalCase{"xtermCursorReport", "\033[25;80R", {cursorAt(25, 80)}},
        TerminalCase{"xtermModeReport", "\033[?1004;1$y", {{Kind::modeReport, {}, 1004, 1}}},
        TerminalCase{"xtermShiftF3NotACursorReport", "\033[1;2R", {scan(86)}},
        TerminalCase{"xtermBackgroundColourReply", "\033]11;rgb:0000/0000/0000\033\\", {}},
        TerminalCase{"xtermReplyEndingInBell", "\033]10;rgb:ffff/ffff/ffff\a", {}},
        TerminalCase{"xtermPastedText", "\033[200~aj\033[201~", {key("a"), key("j")}},
        TerminalCase{"x10MouseClick", "\033[M #!", {}},
        TerminalCase{"sgrMouseRelease", "\033[<0;12;5m", {}},
        // kitty: its version reply, its graphics reply, and keys in its own protocol.
        TerminalCase{"kittyVersionReply", "\033P>|kitty(0.26.5)\033\\", {}},
        TerminalCase{"kittyGraphicsReply", "\033_Gi=1;OK\033\\", {}},
        TerminalCase{"kittyFlagsReply", "\033[?1u", {}},
        TerminalCase{"kittyCtrlA", "\033[97;5u", {key("\x01")}},
        TerminalCase{"kittyCtrlC", "\033[99;5u", {{Kind::interrupt, {}}}},
        TerminalCase{"kittyAltJ", "\033[106;3u", {scan(36)}},
        TerminalCase{"kittyShiftA", "\033[97;2u", {key("A")}},
        TerminalCase{"kittyEscape", "\033[27u", {kEscape}},
        TerminalCase{"kittyEnter", "\033[13u", {key("\r")}},
        TerminalCase{"kittyHeldKeyRepeats", "\033[106;1:2u", {key("j")}},
        TerminalCase{"kittyKeyLetGo", "\033[106;1:3u", {}},
        TerminalCase{"kittyShiftAlone", "\033[57441;2u", {kNoKey}},
        TerminalCase{"kittyCapsLockChangesNothing", "\033[97;69u", {key("\x01")}},
        TerminalCase{"kittyFunctionKeyOfItsOwn", "\033[57376u", {kNoKey}},
        // urxvt, st and alacritty: Alt as an Escape before the key.
        TerminalCase{"urxvtAltDigit", "\0331", {scan(120)}},
        TerminalCase{"urxvtAltSpace", "\033 ", {scan(57)}},
        TerminalCase{"urxvtAltEnter", "\033\r", {scan(28)}},
        TerminalCase{"urxvtAltNTilde", "\033\xC3\xB1", {kNoKey}},
        TerminalCase{"urxvtAltUp", "\033\033[A", {scan(152)}},
        TerminalCase{"urxvtAltP", "\033P", {scan(25)}},
        TerminalCase{"urxvtAltRightBracket", "\033]", {scan(27)}},
        TerminalCase{"urxvtAltUnderscore", "\033_", {scan(130)}},
        TerminalCase{"urxvtCtrlLeft", "\033Od", {kNoKey}},
        TerminalCase{"urxvtShiftUp", "\033[a", {kNoKey}},
        TerminalCase{"urxvtF1", "\033[11~", {scan(59)}},
        TerminalCase{"stDelete", "\033[P", {kNoKey}},
        TerminalCase{"alacrittyAltS", "\033s", {scan(31)}},
        // The Linux console, tmux, screen, PuTTY.
        TerminalCase{"linuxF1", "\033[[A", {scan(59)}},
        TerminalCase{"linuxF5", "\033[[E", {scan(63)}},
        TerminalCase{"linuxAltA", "\033a", {scan(30)}},
        TerminalCase{"tmuxCtrlRight", "\033[1;5C", {scan(116)}},
        TerminalCase{"tmuxHome", "\033[1~", {scan(71)}},
        TerminalCase{"screenLeft", "\033[D", {scan(75)}},
        TerminalCase{"puttyF1", "\033[11~", {scan(59)}},
        TerminalCase{"puttyAltX", "\033x", {scan(45)}},
        TerminalCase{"latin1Byte", "\xF1", {key("?")}},
        TerminalCase{"euroSign", "\xE2\x82\xAC", {key("?")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, DropsAStringAcrossReadsButNotForEver) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  const auto feed = [&](std::string_view text) {
    for (char c : text) decoder.feed(ch(static_cast<unsigned char>(c)), out);
    decoder.flush(out);
  };
  // A reply cut over reads, flushed in between, is dropped whole.
  feed("\033]11;rgb:");
  feed("ab");
  feed("cd\033\\j");
  EXPECT_EQ(out, std::vector<KeyAction>{key("j")});
  out.clear();
  // One that never ends lets go after its bound.
  feed("\033Pq");
  feed(std::string(KeyDecoder::kLongestString - 1, 'x'));
  EXPECT_TRUE(out.empty());
  feed("a");
  EXPECT_EQ(out, std::vector<KeyAction>{key("a")});
  out.clear();
  // Escape alone at the end of a burst inside one is the player's Escape.
  feed("\033]0;title");
  feed("\033");
  feed("s");
  EXPECT_EQ(out, (std::vector<KeyAction>{kEscape, key("s")}));
}

TEST(KeyParser, WaitsForASequenceOnlyUpToItsBound) {
  KeyParser parser(describedSequences());
  KeyDecoder decoder;
  std::vector<TerminalInput> inputs;
  std::vector<KeyAction> out;
  // A megabyte of one control sequence that never ends, over many reads, then its end and
  // a key: nothing of it is a key, and the parser never holds more than its bound.
  parser.feed("\033[", inputs);
  const std::string chunk(4096, ';');
  for (int i = 0; i < 256; ++i) {
    parser.feed(chunk, inputs);
    EXPECT_FALSE(parser.waiting());
    for (const TerminalInput& input : inputs) decoder.feed(input, out);
    inputs.clear();
    decoder.flush(out);
  }
  parser.feed("Ak", inputs);
  for (const TerminalInput& input : inputs) decoder.feed(input, out);
  decoder.flush(out);
  EXPECT_EQ(out, (std::vector<KeyAction>{kNoKey, key("k")}));
}

}  // namespace
}  // namespace krv::host
