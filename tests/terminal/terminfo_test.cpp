/*
 * Builds compiled terminal descriptions byte by byte and checks how Terminfo reads them, refuses
 * damaged ones and searches for them. Compiled keeps capabilities by position and lays them out in
 * the binary form, and sample() fills one for the parse tests, which hand the bytes straight to
 * Terminfo::parse. The search tests write such bytes into a temporary directory tree that is
 * removed after each test, while the last test reads the system's own database.
 */
#include "terminal/terminfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace krv::host {
namespace {

// A compiled description written as the database holds it: numbers of `width` bytes, with
// the capabilities at their places (-1 absent, -2 cancelled; a string given as nullopt is
// cancelled).
struct Compiled {
  int width = 4;
  std::string names = "test|a terminal of the tests";
  std::map<int, bool> flags;
  std::map<int, int> numbers;
  std::map<int, std::optional<std::string>> strings;

  [[nodiscard]] std::string bytes() const {
    std::string out;
    // Writes the low byte first, so 256 in two bytes is 00 01. Negative values keep their two's
    // complement bytes: -1 is FF FF and -2 is FE FF.
    const auto put = [&out](std::int64_t value, int size) {
      for (int i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // The maps are sorted, so the last key is the highest position. The count is one more, gaps
    // included: flags 0 and 28 give 29 entries.
    const int flagCount = flags.empty() ? 0 : flags.rbegin()->first + 1;
    const int numberCount = numbers.empty() ? 0 : numbers.rbegin()->first + 1;
    const int stringCount = strings.empty() ? 0 : strings.rbegin()->first + 1;
    std::string table;
    std::vector<int> offsets(static_cast<std::size_t>(stringCount), -1);
    for (const auto& [index, value] : strings) {
      // A cancelled string has a mark instead of an offset and takes no room in the table.
      if (!value) {
        offsets[static_cast<std::size_t>(index)] = -2;
        continue;
      }
      // Taken before the string and its NUL are added, so it is where the string starts: with "\a"
      // at 0, the next string starts at 2.
      offsets[static_cast<std::size_t>(index)] = static_cast<int>(table.size());
      table += *value;
      table += '\0';
    }
    // The header is six values of two bytes, 12 bytes in all. The first, written in octal, tells
    // the reader whether numbers take four bytes or two.
    put(width == 4 ? 01036 : 0432, 2);
    put(static_cast<std::int64_t>(names.size() + 1), 2);
    put(flagCount, 2);
    put(numberCount, 2);
    put(stringCount, 2);
    put(static_cast<std::int64_t>(table.size()), 2);
    out += names;
    out += '\0';
    for (int i = 0; i < flagCount; ++i) out += flags.contains(i) && flags.at(i) ? '\1' : '\0';
    // Numbers start at an even position. The header is 12 bytes long, so the parity depends on the
    // names, their NUL and the flags.
    if (out.size() % 2 != 0) out += '\0';
    for (int i = 0; i < numberCount; ++i) put(numbers.contains(i) ? numbers.at(i) : -1, width);
    // Offsets take two bytes even where numbers take four.
    for (int offset : offsets) put(offset, 2);
    out += table;
    return out;
  }
};

// bce, colors, cols and a few strings, at their places in terminfo's order.
Compiled sample(int width) {
  Compiled c;
  c.width = width;
  c.flags = {{0, true}, {28, true}};
  c.numbers = {{0, 80}, {2, 24}, {13, width == 4 ? 256 : 8}};
  c.strings = {{1, "\a"},
               {28, "\033[?1049h"},
               {40, "\033[?1049l"},
               {87, "\033OA"},
               {218, "\033[1;2P"},
               {360, "\033[4%p1%dm"},
               {16, std::nullopt},
               // Delays in the forms terminfo writes them, and text that only looks like one.
               {39, "\033[m$<2>\017$<1.5*/>"},
               {13, "$<x>\033[?25l$<"}};
  return c;
}

struct ParseCase {
  const char* name;
  int width;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ParseTerminfo : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTerminfo, FindsEachCapabilityAtItsPlace) {
  const int width = GetParam().width;
  const auto info = Terminfo::parse(sample(width).bytes());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->flag("bce"));
  EXPECT_EQ(info->number("cols"), 80);
  EXPECT_EQ(info->number("lines"), 24);
  EXPECT_EQ(info->number("colors"), width == 4 ? 256 : 8);
  EXPECT_EQ(info->number("pairs"), -1) << "absent";
  EXPECT_EQ(info->string("bel"), "\a");
  EXPECT_EQ(info->string("smcup"), "\033[?1049h");
  EXPECT_EQ(info->string("rmcup"), "\033[?1049l");
  EXPECT_EQ(info->string("kcuu1"), "\033OA");
  EXPECT_EQ(info->string("kf13"), "\033[1;2P");
  EXPECT_EQ(info->string("setab"), "\033[4%p1%dm") << "the last string";
  EXPECT_EQ(info->string("cnorm"), "") << "cancelled";
  EXPECT_EQ(info->string("sgr0"), "\033[m\017") << "without its delays";
  // "$<x>" holds no number and the last "$<" is never closed, so both stay as text.
  EXPECT_EQ(info->string("civis"), "$<x>\033[?25l$<") << "no delays in it";
  EXPECT_EQ(info->string("rmir"), "") << "absent";
  EXPECT_EQ(info->string("kf25"), "") << "beyond the strings it has";
  // A name terminfo doesn't know is answered like an absent capability.
  EXPECT_EQ(info->string("nosuchcap"), "");
  EXPECT_FALSE(info->flag("nosuchcap"));
}

INSTANTIATE_TEST_SUITE_P(Widths, ParseTerminfo,
                         testing::Values(ParseCase{"numbersOfTwoBytes", 2},
                                         ParseCase{"numbersOfFourBytes", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTerminfoLayout, StartsTheNumbersOnAnEvenByteWhateverTheNamesAndFlagsTake) {
  for (const char* names : {"ab", "abc"}) {
    // The names with their NUL take 3 or 4 bytes and the flags 1 or 2, so the sums are 4, 5, 5 and
    // 6. Two of the four layouts need a padding byte and the other two must not have one.
    for (const int flagCount : {1, 2}) {
      Compiled c;
      c.names = names;
      c.flags = {{flagCount - 1, true}};
      c.numbers = {{13, 16}};
      c.strings = {{1, "\a"}};
      const auto info = Terminfo::parse(c.bytes());
      ASSERT_TRUE(info.has_value()) << names << ", " << flagCount << " flags";
      EXPECT_EQ(info->number("colors"), 16) << names << ", " << flagCount << " flags";
      EXPECT_EQ(info->string("bel"), "\a") << names << ", " << flagCount << " flags";
    }
  }
}

TEST(ParseTerminfoLayout, RefusesWhatIsNoDescriptionAndReadsNoStringBeyondItsTable) {
  const std::string good = sample(4).bytes();
  EXPECT_FALSE(Terminfo::parse("").has_value());
  EXPECT_FALSE(Terminfo::parse(good.substr(0, 11)).has_value()) << "a header cut short";
  EXPECT_FALSE(Terminfo::parse(good.substr(0, good.size() - 1)).has_value()) << "a table cut short";
  std::string badMagic = good;
  badMagic[0] = 'x';
  EXPECT_FALSE(Terminfo::parse(badMagic).has_value());
  std::string negativeCount = good;
  // Header bytes 8 and 9 hold this count, low byte first, so the top bit of byte 9 is its sign.
  negativeCount[9] = static_cast<char>(0x80);  // the count of strings below zero
  EXPECT_FALSE(Terminfo::parse(negativeCount).has_value());

  // The last string's closing NUL replaced: it runs off the end of the table.
  std::string unterminated = good;
  // setab has the highest position and so comes last in the table. The sizes still add up, so
  // parsing succeeds and just this string is lost.
  unterminated.back() = 'x';
  const auto info = Terminfo::parse(unterminated);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->string("setab"), "");
  EXPECT_EQ(info->string("smcup"), "\033[?1049h");

  Compiled pastTheTable = sample(2);
  std::string bytes = pastTheTable.bytes();
  // The offset of string 1 (bel) pointed far beyond the table.
  std::size_t offsets = 12 + pastTheTable.names.size() + 1 + 29;
  // Here 12 + 28 + 1 + 29 = 70 is even, so there is no padding, and 14 numbers of two bytes bring
  // the start of the offsets to 98. String 1 is the second entry, at 100, and gets 0x7FFF.
  offsets += offsets % 2 + 14 * 2;
  bytes[offsets + 2] = static_cast<char>(0xFF);
  bytes[offsets + 3] = 0x7F;
  const auto past = Terminfo::parse(bytes);
  ASSERT_TRUE(past.has_value());
  EXPECT_EQ(past->string("bel"), "");
  EXPECT_EQ(past->string("kcuu1"), "\033OA");
}

struct SearchCase {
  const char* name;
  // In these three fields a null pointer means an unset variable, and an empty string has to count
  // the same.
  const char* terminfo;
  const char* home;
  const char* terminfoDirs;
  std::vector<std::string> expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << c.name;
}

class SearchPath : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchPath, ListsTheDirectoriesInTheOrderTheyAreSearched) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(Terminfo::searchPath(c.terminfo, c.home, c.terminfoDirs), c.expected);
}

const std::string kEtc = "/etc/terminfo";
const std::string kLib = "/lib/terminfo";
const std::string kShare = "/usr/share/terminfo";

// A list in terminfoDirs replaces the system directories, but an empty entry puts all three in at
// its place: "/a::/b" gives /a, the three, then /b. The directories from terminfo and home stay in
// front.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchPath,
    testing::Values(SearchCase{"systemOnly", nullptr, nullptr, nullptr, {kEtc, kLib, kShare}},
                    SearchCase{"emptyVariablesAreUnset", "", "", "", {kEtc, kLib, kShare}},
                    SearchCase{"terminfoThenHomeThenSystem",
                               "/t",
                               "/home/u",
                               nullptr,
                               {"/t", "/home/u/.terminfo", kEtc, kLib, kShare}},
                    SearchCase{"dirsInsteadOfTheSystem", nullptr, nullptr, "/a:/b", {"/a", "/b"}},
                    SearchCase{"emptyEntryIsTheSystem",
                               nullptr,
                               "/h",
                               "/a::/b",
                               {"/h/.terminfo", "/a", kEtc, kLib, kShare, "/b"}},
                    SearchCase{
                        "trailingEmptyEntry", nullptr, nullptr, "/a:", {"/a", kEtc, kLib, kShare}}),
    [](const auto& info) { return std::string(info.param.name); });

class FindTerminfo : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep apart tests that run at the same time.
    root_ = std::filesystem::temp_directory_path() /
            ("krv_terminfo_" + std::to_string(getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a tree left by a killed run could be in the way.
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Writes `bytes` as `leaf`/`name` under the directory `dir` of the test's own.
  std::string place(const std::string& dir, const std::string& leaf, const std::string& name,
                    const std::string& bytes) {
    const std::filesystem::path d = root_ / dir / leaf;
    std::filesystem::create_directories(d);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // search opens it.
    std::ofstream(d / name, std::ios::binary) << bytes;
    return (root_ / dir).string();
  }

  std::filesystem::path root_;
};

// The bell text serves as a label that shows which file a search took.
std::string withBell(const std::string& bell) {
  Compiled c;
  c.strings = {{1, bell}};
  return c.bytes();
}

TEST_F(FindTerminfo, TakesTheFirstDirectoryThatHoldsADescription) {
  const std::string empty = (root_ / "empty").string();
  std::filesystem::create_directories(empty);
  const std::string corrupt = place("corrupt", "v", "vt-test", "not a description");
  // 76 is the hexadecimal code of 'v': a database may name its directories by the letter or by its
  // code.
  const std::string hex = place("hex", "76", "vt-test", withBell("hex"));
  const std::string letter = place("letter", "v", "vt-test", withBell("letter"));
  // A damaged file doesn't end the search, and the next directory is tried. The letter and hex
  // forms each come first once, so the order of the list decides and not the form.
  const struct {
    std::vector<std::string> dirs;
    std::optional<std::string> bell;
  } cases[] = {
      {{empty, letter, hex}, "letter"},
      {{corrupt, hex, letter}, "hex"},
      {{empty, corrupt}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = Terminfo::find("vt-test", c.dirs);
    ASSERT_EQ(info.has_value(), c.bell.has_value()) << testing::PrintToString(c.dirs);
    if (info) {
      EXPECT_EQ(info->string("bel"), *c.bell) << testing::PrintToString(c.dirs);
    }
  }
}

TEST_F(FindTerminfo, TakesNoNameThatCouldNameAFileElsewhere) {
  const std::string dir = place("db", "v", "vt-test", withBell("here"));
  place("db", "x", "other", withBell("elsewhere"));
  // Shows that the directory can be searched, so the refusals below come from the names
  // themselves.
  ASSERT_TRUE(Terminfo::find("vt-test", {dir}).has_value());
  EXPECT_FALSE(Terminfo::find("", {dir}).has_value());
  // "v/../x/other" would reach the other file.
  EXPECT_FALSE(Terminfo::find("v/../x/other", {dir}).has_value());
  EXPECT_FALSE(Terminfo::find("/x/other", {dir}).has_value());
}

// The descriptions this system's database holds for the terminals the end-to-end tests use.
TEST(SystemTerminfo, HoldsTheTerminalsTheEndToEndTestsUse) {
  // Null for all three variables leaves just the system directories, whatever the environment of
  // the run holds.
  const auto path = Terminfo::searchPath(nullptr, nullptr, nullptr);
  const auto tmux = Terminfo::find("tmux-256color", path);
  ASSERT_TRUE(tmux.has_value());
  EXPECT_EQ(tmux->string("smcup"), "\033[?1049h");
  EXPECT_EQ(tmux->string("civis"), "\033[?25l");
  EXPECT_EQ(tmux->string("kcuu1"), "\033OA");
  EXPECT_EQ(tmux->number("colors"), 256);
  EXPECT_FALSE(tmux->flag("bce"));
  const auto xterm = Terminfo::find("xterm-256color", path);
  ASSERT_TRUE(xterm.has_value());
  EXPECT_TRUE(xterm->flag("bce"));
  EXPECT_EQ(xterm->string("kf12"), "\033[24~");
  const auto screen = Terminfo::find("screen", path);
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->number("colors"), 8);
  EXPECT_FALSE(Terminfo::find("no-such-terminal-here", path).has_value());
}

}  // namespace
}  // namespace krv::host
