/*
 * Checks how the program's command line is read and what its help and version texts say. A table
 * of word lists goes through parseCommandLine one row at a time, each with fresh Options, and the
 * returned action, the error text and, for a run that plays, the options read are compared with
 * the row. The help and version texts are split into lines by one shared helper. The help is then
 * held against optionTable(), so an option added there without a help line fails, and against a
 * list of keys written out here.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace krv::game {
namespace {

using Action = ParsedCommandLine::Action;

// The table fills these members by position, so their order matters: "false, true, true" at the
// end of a row means mute off, window on and square pixels on. Members a row leaves out keep their
// defaults.
struct Case {
  const char* name;
  // Only the words after the program's name, so a start without arguments is an empty list.
  std::vector<const char*> arguments;
  Action action;
  // Compared in every row, so it must be empty for play, help and version.
  std::string error;  // for Action::error
  // The options read, for Action::play.
  bool mute = false;
  bool window = false;
  bool squarePixels = false;
  std::string wavPath = {};
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failure messages.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineTable : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, ReadsTheWordsAsGnuProgramsDo) {
  const Case& c = GetParam();
  Options options;
  const ParsedCommandLine parsed = parseCommandLine(c.arguments, options);
  EXPECT_EQ(parsed.action, c.action);
  EXPECT_EQ(parsed.error, c.error);
  // Options are compared only for play. In "helpAfterOptions", --mute and --wav are read before
  // --help acts, and what they leave in the options is not checked.
  if (c.action != Action::play) return;
  EXPECT_EQ(options.mute, c.mute);
  EXPECT_EQ(options.window, c.window);
  EXPECT_EQ(options.squarePixels, c.squarePixels);
  EXPECT_EQ(options.wavPath, c.wavPath);
}

// A long option may be cut short while it still fits one name: "--wa" can only be --wav and
// "--win" only --window, but "--w" fits both and is an error listing the two. Errors about an
// abbreviated flag give its full name, as "--mu=yes" shows. The lambda at the end makes the row's
// name part of the test's name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTable,
    testing::Values(
        Case{"nothing", {}, Action::play, ""},
        Case{"everyOption",
             {"--window", "--square-pixels", "--mute", "--wav", "a.wav"},
             Action::play,
             "",
             true,
             true,
             true,
             "a.wav"},
        Case{"wavWithEquals", {"--wav=b.wav"}, Action::play, "", false, false, false, "b.wav"},
        // A value may itself start with a dash or hold an "=".
        Case{"wavValueLikeAnOption",
             {"--wav", "--mute"},
             Action::play,
             "",
             false,
             false,
             false,
             "--mute"},
        Case{"wavValueWithEquals", {"--wav=x=y"}, Action::play, "", false, false, false, "x=y"},
        Case{"lastWavWins", {"--wav=a", "--wav=b"}, Action::play, "", false, false, false, "b"},
        Case{"uniqueAbbreviation", {"--win", "--squ", "--mu"}, Action::play, "", true, true, true},
        Case{
            "abbreviatedWithValue", {"--wa=c.wav"}, Action::play, "", false, false, false, "c.wav"},
        Case{"ambiguousAbbreviation",
             {"--w"},
             Action::error,
             "option '--w' is ambiguous; possibilities: '--window' '--wav'"},
        Case{"help", {"--help"}, Action::help, ""}, Case{"shortHelp", {"-h"}, Action::help, ""},
        Case{"version", {"--version"}, Action::version, ""},
        Case{"shortVersion", {"-V"}, Action::version, ""},
        Case{"groupedShortOptionsActInOrder", {"-Vh"}, Action::version, ""},
        // --help acts where it stands: what follows it is not read, what precedes it is.
        Case{"helpBeforeAnError", {"--help", "--bogus"}, Action::help, ""},
        Case{"errorBeforeHelp",
             {"--bogus", "--help"},
             Action::error,
             "unrecognized option '--bogus'"},
        Case{"helpAfterOptions", {"--mute", "--wav=x.wav", "--help"}, Action::help, ""},
        Case{"unknownLong", {"--bogus"}, Action::error, "unrecognized option '--bogus'"},
        Case{"unknownLongWithValue",
             {"--bogus=1"},
             Action::error,
             "unrecognized option '--bogus=1'"},
        Case{"onlyAnEquals", {"--=x"}, Action::error, "unrecognized option '--=x'"},
        Case{"unknownShort", {"-x"}, Action::error, "invalid option -- 'x'"},
        Case{"unknownShortInAGroup", {"-hx"}, Action::help, ""},
        Case{"unknownShortBeforeAKnownOne", {"-xh"}, Action::error, "invalid option -- 'x'"},
        // Upper and lower case are different options.
        Case{"shortIsCaseSensitive", {"-v"}, Action::error, "invalid option -- 'v'"},
        Case{"wavWithoutValue", {"--wav"}, Action::error, "option '--wav' requires an argument"},
        Case{"wavEmptyAfterEquals",
             {"--wav="},
             Action::error,
             "the file name given to '--wav' is empty"},
        Case{"wavEmptyAsNextWord",
             {"--wav", ""},
             Action::error,
             "the file name given to '--wav' is empty"},
        Case{"valueToAFlag",
             {"--mute=yes"},
             Action::error,
             "option '--mute' doesn't allow an argument"},
        Case{"valueToAnAbbreviatedFlag",
             {"--mu=yes"},
             Action::error,
             "option '--mute' doesn't allow an argument"},
        Case{"operand", {"--mute", "play"}, Action::error, "extra operand 'play'"},
        Case{"loneDash", {"-"}, Action::error, "extra operand '-'"},
        Case{"doubleDashEndsOptions", {"--mute", "--"}, Action::play, "", true},
        Case{"optionAfterDoubleDash", {"--", "--mute"}, Action::error, "extra operand '--mute'"},
        Case{"squarePixelsWithoutWindow",
             {"--square-pixels"},
             Action::error,
             "--square-pixels shapes the window's picture: it needs --window"},
        Case{"squarePixelsBeforeWindow",
             {"--square-pixels", "--window"},
             Action::play,
             "",
             false,
             true,
             true}),
    [](const auto& info) { return std::string(info.param.name); });

// A newline at the end of the text adds no empty last line, so back() is the last line written:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines at all.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The help fits an 80-column terminal, names every option of the table (with its value and
// its short form) and ends by pointing at the manual page.
TEST(CommandLineHelp, ListsEveryOptionWithin80Columns) {
  const std::string help = helpText();
  const std::vector<std::string> lines = linesOf(help);
  // The length is counted in bytes, which equals columns as long as the help is plain ASCII.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  // Must stop the test here, as front() and back() are undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines.front().rfind("Usage: krv ", 0), 0u) << help;
  EXPECT_EQ(lines.back(), "See krv(6).");
  for (const OptionRow& row : optionTable()) {
    EXPECT_FALSE(row.help.empty()) << row.longName;
    // Builds the label as the help prints it: a row with the short name 'h' and the long name
    // "help" gives "-h, --help", and an argument follows after one space.
    std::string label = "--" + std::string(row.longName);
    if (!row.argument.empty()) label += " " + std::string(row.argument);
    if (row.shortName) label.insert(0, std::string("-") + row.shortName + ", ");
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      // The two blanks mark the end of the label, so an option listed with a value its row does
      // not name is not taken for a match.
      return line.find(label + "  ") != std::string::npos;
    });
    EXPECT_TRUE(listed) << label << "\n" << help;
  }
}

// Each key of the game is on the help's line of its screen.
TEST(CommandLineHelp, GivesEachScreensKeysOnALineOfItsOwn) {
  const std::vector<std::string> lines = linesOf(helpText());
  const std::vector<std::pair<std::string, std::vector<std::string>>> screens = {
      {"main menu", {"j play", "d difficulty", "i instructions", "s leave"}},
      {"difficulty", {"f Facil", "n Normal", "d Dificil"}},
      {"intro", {"s skip", "n watch"}},
      {"play", {"a left", "s right", "k fire", "Esc back"}},
  };
  for (const auto& screen : screens) {
    // The indent and the blank after the name keep a screen's name from matching elsewhere in a
    // line or as the start of a longer word.
    const std::string start = "  " + screen.first + " ";
    const auto line = std::find_if(lines.begin(), lines.end(), [&start](const std::string& l) {
      return l.rfind(start, 0) == 0;
    });
    // Ends the test when the screen has no line, because the loop below dereferences the iterator.
    ASSERT_NE(line, lines.end()) << screen.first;
    for (const std::string& key : screen.second) {
      EXPECT_NE(line->find(key), std::string::npos) << key;
    }
  }
}

TEST(CommandLineVersion, NamesTheVersionCopyrightAndLicence) {
  // The number printed must be the one passed in.
  const std::vector<std::string> lines = linesOf(versionText("9.8.7"));
  // Guards the three indexed reads below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "krv 9.8.7");
  EXPECT_EQ(lines[1], "Copyright (C) 2026 the Dozuza KRV developers");
  // Only the start is fixed; more may follow on the line.
  EXPECT_EQ(lines[2].rfind("License MIT (Expat)", 0), 0u) << lines[2];
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace krv::game
