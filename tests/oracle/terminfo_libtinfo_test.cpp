// The terminfo reader against libtinfo, ncurses' own, over every compiled description in the
// system's directories: both read each file, and every capability the reader answers for
// must come out as libtinfo has it. libtinfo is linked into this test alone; the game reads
// the database with its own reader only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "oracle/libtinfo_reader.h"
#include "terminal/terminfo.h"

namespace krv::host {
namespace {

namespace fs = std::filesystem;
using testing::LibtinfoDescription;
using testing::readWithLibtinfo;

// What the terminal host and the key table ask the reader for.
const std::vector<std::string> kAskedStrings = {
    "bel",  "csr",   "hpa",   "cup",   "civis", "cnorm", "smcup", "sgr0",  "rmcup", "rmir",
    "kbs",  "kdch1", "kcud1", "kf1",   "kf10",  "kf2",   "kf3",   "kf4",   "kf5",   "kf6",
    "kf7",  "kf8",   "kf9",   "khome", "kich1", "kcub1", "knp",   "kpp",   "kcuf1", "kcuu1",
    "rmkx", "smkx",  "vpa",   "ka1",   "ka3",   "kc1",   "kc3",   "kcbt",  "enacs", "kend",
    "kent", "kf11",  "kf12",  "kf13",  "kf14",  "kf15",  "kf16",  "kf17",  "kf18",  "kf19",
    "kf20", "kf21",  "kf22",  "kf23",  "kf24",  "setf",  "setb",  "setaf", "setab"};
const std::vector<std::string> kAskedNumbers = {"cols", "lines", "colors", "pairs"};
const std::vector<std::string> kAskedFlags = {"bce"};

// The directories the reader searches when nothing in the environment names others.
std::vector<fs::path> systemDirectories() {
  std::vector<fs::path> out;
  for (const std::string& d : Terminfo::searchPath(nullptr, nullptr, nullptr)) {
    if (fs::is_directory(d)) out.emplace_back(d);
  }
  return out;
}

// Every compiled description in them: the files two levels down, links followed.
std::vector<fs::path> compiledDescriptions() {
  std::vector<fs::path> files;
  for (const fs::path& dir : systemDirectories()) {
    for (const auto& leaf : fs::directory_iterator(dir)) {
      if (!leaf.is_directory()) continue;
      for (const auto& entry : fs::directory_iterator(leaf.path())) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    }
  }
  return files;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A string as the terminal gets it: the padding delays ("$<5>", "$<2*/>") are for printing
// terminals and slow lines, and a terminal of today would show them as text.
std::string withoutDelays(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "$<") == 0) {
      const std::size_t close = s.find('>', i + 2);
      if (close != std::string::npos && close > i + 2 &&
          s.find_first_not_of("0123456789.*/", i + 2) == close) {
        i = close;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Where the two readers differ on one description, one line each.
std::vector<std::string> differences(const Terminfo& ours, const LibtinfoDescription& theirs) {
  std::vector<std::string> out;
  for (const std::string& name : kAskedStrings) {
    const auto it = theirs.strings.find(name);
    const std::string expected = it == theirs.strings.end() ? "" : withoutDelays(it->second);
    if (ours.string(name) != expected) {
      std::string line = name;
      line += ": \"" + ours.string(name);
      line += "\", libtinfo \"" + expected;
      out.push_back(line + "\"");
    }
  }
  for (const std::string& name : kAskedNumbers) {
    const auto it = theirs.numbers.find(name);
    const int expected = it == theirs.numbers.end() ? -1 : it->second;
    if (ours.number(name) != expected) {
      out.push_back(name + ": " + std::to_string(ours.number(name)) + ", libtinfo " +
                    std::to_string(expected));
    }
  }
  for (const std::string& name : kAskedFlags) {
    if (ours.flag(name) != theirs.flags.contains(name)) {
      out.push_back(name + (ours.flag(name) ? ": set, libtinfo not" : ": not set, libtinfo set"));
    }
  }
  return out;
}

TEST(TerminfoAgainstLibtinfo, EveryDescriptionOfTheMachineReadsTheSame) {
  const std::vector<fs::path> files = compiledDescriptions();
  // ncurses-base is among the packages the build installs: a machine without a single
  // description would make this test pass on nothing.
  ASSERT_FALSE(files.empty()) << "no compiled terminal description in the system's directories";

  std::set<std::string> answered;
  int compared = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::optional<LibtinfoDescription> theirs = readWithLibtinfo(file);
    const std::optional<Terminfo> ours = Terminfo::parse(fileBytes(file));
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << "one reader refuses the file";
    if (!ours) continue;
    ++compared;
    for (const std::string& d : differences(*ours, *theirs)) ADD_FAILURE() << d;
    for (const std::string& name : kAskedStrings) {
      if (!ours->string(name).empty()) answered.insert(name);
    }
  }
  std::cout << "compared " << compared << " descriptions of " << files.size() << " files\n";
  // Each name asked for is one the database knows: a name misspelt in the reader's table
  // would read as absent everywhere, which the comparison alone takes for agreement where
  // libtinfo has nothing either.
  for (const char* name : {"bel", "cup", "sgr0", "setaf", "setab", "smcup", "rmcup", "kcuu1",
                           "kcud1", "kcub1", "kcuf1", "kf1", "kf12", "civis"}) {
    EXPECT_TRUE(answered.contains(name)) << name << " read nowhere";
  }
}

}  // namespace
}  // namespace krv::host
