// The game as a user gets it: installed under a prefix into a staged root (DESTDIR), and as
// the Debian package unpacked into a root of its own. Each installed tree must hold what a
// desktop and `man` look for, pass their validators, and run where it lies: in a terminal
// (tmux) and in its window (on an X server of its own), its SDL module found in the tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/background.h"
#include "e2e/tmux.h"
#include "e2e/x_server.h"

namespace krv::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<int> kIconSizes = {16, 32, 48, 64, 128, 256};
constexpr const char* kMetainfo = "io.github.zemsoftware.krv.metainfo.xml";

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs of blanks as one blank, none at either end.
std::string squeezed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether the window named "Dozuza KRV" on `display` shows anything but black: a screenshot
// (xwd) with a lit pixel past its header and colour table.
bool windowShowsSomething(const std::string& display) {
  const RunResult shot =
      run({"env", "DISPLAY=" + display, "xwd", "-silent", "-name", "Dozuza KRV"});
  const std::string& d = shot.out;
  if (shot.status != 0 || d.size() < 100) return false;
  auto be32 = [&d](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(d[at + i]);
    return v;
  };
  const std::size_t pixels = be32(0) + static_cast<std::size_t>(be32(76)) * 12;
  return pixels < d.size() && std::any_of(d.begin() + static_cast<std::ptrdiff_t>(pixels), d.end(),
                                          [](char byte) { return byte != 0; });
}

// The installed game opens its window on an X server of its own, which needs its SDL module
// from the installed tree, and draws its first screen there; SIGTERM then ends it with
// 128 + 15.
void expectWindowOpens(const fs::path& krv, const fs::path& dir) {
  for (const char* tool : {"Xvfb", "xwd"}) {
    ASSERT_EQ(run({"sh", "-c", std::string("command -v ") + tool}).status, 0)
        << tool << " is not installed (scripts/install-deps installs it)";
  }
  // Its root window black, so that only what the game draws shows in a screenshot.
  const XServer x(dir.string(), "1024x768x24", XServer::Root::black);
  ASSERT_TRUE(x.started()) << "Xvfb did not start";
  // X11 and D-Bus keep allocations to the end of the process, which the leak check of a
  // sanitizer build would report as the program's.
  Background game({krv.string(), "--window", "--mute"}, (dir / "window.err").string(),
                  {"DISPLAY=" + x.display(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_TRUE(game.started());
  bool shown = false;
  const auto end = Clock::now() + 15s;
  while (!shown && Clock::now() < end && !game.waitForExit(0ms)) {
    shown = windowShowsSomething(x.display());
    if (!shown) std::this_thread::sleep_for(100ms);
  }
  const std::string err = readWhole(dir / "window.err");
  ASSERT_TRUE(shown) << "no window with a picture appeared; the game said:\n" << err;
  EXPECT_EQ(err.find("SDL module"), std::string::npos) << err;
  ASSERT_EQ(kill(game.pid(), SIGTERM), 0);
  EXPECT_EQ(game.waitForExit(10s), std::optional<int>(128 + SIGTERM))
      << readWhole(dir / "window.err");
}

// A tree installed from the build under a prefix other than the one it was configured with,
// staged under DESTDIR as a packager does.
class InstalledTree : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("krv_install_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    installed_ = run({"env", "DESTDIR=" + (root_ / "stage").string(), "cmake", "--install",
                      KRV_BUILD_DIR, "--prefix", kPrefix});
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

  static fs::path prefix() { return root_ / "stage" / fs::path(kPrefix).relative_path(); }
  static fs::path krv() { return prefix() / "games" / "krv"; }
  static fs::path manPage() { return prefix() / "share" / "man" / "man6" / "krv.6"; }
  static fs::path dir() { return root_; }

  static constexpr const char* kPrefix = "/opt/krv-games";
  static inline fs::path root_;
  static inline RunResult installed_;
};

TEST_F(InstalledTree, HoldsEachFileWhereTheDesktopLooksAndNothingElse) {
  std::vector<std::string> want = {
      "games/krv",
      "lib/krv/libkrv_pulse.so",
      "lib/krv/libkrv_sdl.so",
      "share/applications/krv.desktop",
      std::string("share/metainfo/") + kMetainfo,
      "share/man/man6/krv.6",
  };
  for (const int size : kIconSizes) {
    want.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                   "/apps/krv.png");
  }
  std::sort(want.begin(), want.end());
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root_ / "stage")) {
    if (entry.is_regular_file()) {
      found.push_back(fs::relative(entry.path(), prefix()).string());
    }
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, want);
  EXPECT_NE(fs::status(krv()).permissions() & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstalledTree, IconsArePngsOfTheirDirectorysSize) {
  for (const int size : kIconSizes) {
    const std::string side = std::to_string(size);
    const std::string png =
        readWhole(prefix() / "share/icons/hicolor" / (side + 'x').append(side) / "apps/krv.png");
    ASSERT_GE(png.size(), 33U) << side;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << side;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << side;
    auto be32 = [&png](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), static_cast<std::uint32_t>(size)) << "width of the " << side << " icon";
    EXPECT_EQ(be32(20), static_cast<std::uint32_t>(size)) << "height of the " << side << " icon";
  }
}

TEST_F(InstalledTree, PassesTheValidatorsOfDesktopAppStreamAndMan) {
  struct Check {
    std::vector<std::string> argv;
    bool quiet;  // says nothing at all when all is well
  };
  const fs::path share = prefix() / "share";
  const std::vector<Check> checks = {
      {{"desktop-file-validate", (share / "applications/krv.desktop").string()}, true},
      {{"appstreamcli", "validate", "--no-net", "--pedantic",
        (share / "metainfo" / kMetainfo).string()},
       false},
      {{"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings", "-E", "UTF-8", "-l",
        manPage().string()},
       false},
  };
  for (const Check& check : checks) {
    const RunResult r = run(check.argv);
    EXPECT_EQ(r.status, 0) << check.argv[0] << ":\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << check.argv[0];
    if (check.quiet) {
      EXPECT_EQ(r.out, "") << check.argv[0];
    }
  }
  // The page is there to be read: it renders, with every section a user looks for.
  const RunResult page = run({"env", "LC_ALL=C", "MANWIDTH=80", "man", "-l", manPage().string()});
  const std::vector<std::string> lines = linesOf(page.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "EXIT STATUS",
                              "ENVIRONMENT", "FILES", "EXAMPLES", "AUTHORS", "COPYING"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), section), lines.end()) << section;
  }
}

// The options `krv --help` lists, as "--wav FILE" or "-h, --help".
std::vector<std::string> helpOptions(const std::string& help) {
  std::vector<std::string> options;
  const std::regex row(R"(^  (?:(-[a-zA-Z]), |    )(--[a-z-]+(?: [A-Z]+)?)  +\S.*$)");
  for (const std::string& line : linesOf(help)) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      options.push_back(m[1].matched ? m[1].str() + ", " + m[2].str() : m[2].str());
    }
  }
  std::sort(options.begin(), options.end());
  return options;
}

// The tags of the page's OPTIONS section, from its source: ".BI \-\-wav " FILE"" is "--wav FILE".
std::vector<std::string> manOptions(const std::string& page) {
  std::vector<std::string> options;
  bool inOptions = false;
  bool tagNext = false;
  for (std::string line : linesOf(page)) {
    if (line.rfind(".SH", 0) == 0) {
      inOptions = line == ".SH OPTIONS";
      continue;
    }
    if (!inOptions) continue;
    if (line == ".TP") {
      tagNext = true;
      continue;
    }
    if (!tagNext) continue;
    tagNext = false;
    line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ )"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    line = std::regex_replace(squeezed(line), std::regex(" ,"), ",");
    options.push_back(line);
  }
  std::sort(options.begin(), options.end());
  return options;
}

// The synopsis as the page shows it and as `--help` opens.
std::vector<std::string> manSynopsis(const std::string& rendered) {
  std::vector<std::string> lines;
  bool inSynopsis = false;
  for (const std::string& line : linesOf(rendered)) {
    if (!line.empty() && line[0] != ' ') {
      inSynopsis = line == "SYNOPSIS";
      continue;
    }
    if (inSynopsis && !squeezed(line).empty()) lines.push_back(squeezed(line));
  }
  return lines;
}

std::vector<std::string> helpSynopsis(const std::string& help) {
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(help)) {
    if (squeezed(line).empty()) break;
    lines.push_back(squeezed(line.rfind("Usage:", 0) == 0 ? line.substr(6) : line));
  }
  return lines;
}

TEST_F(InstalledTree, HelpAndManualPageAgreeOnTheOptions) {
  const RunResult help = run({krv().string(), "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const std::string page = readWhole(manPage());
  const std::vector<std::string> fromHelp = helpOptions(help.out);
  ASSERT_FALSE(fromHelp.empty()) << help.out;
  EXPECT_EQ(manOptions(page), fromHelp) << help.out;

  const RunResult rendered =
      run({"env", "LC_ALL=C", "MANWIDTH=80", "man", "-l", manPage().string()});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(manSynopsis(rendered.out), helpSynopsis(help.out)) << rendered.out;

  // The page names the version the program says it is.
  const RunResult version = run({krv().string(), "--version"});
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string("krv ") + KRV_VERSION);
  EXPECT_NE(page.find(std::string("\"krv ") + KRV_VERSION + "\""), std::string::npos)
      << page.substr(0, page.find('\n'));
}

// The desktop entry, the metainfo and the icons name each other and the installed game: a
// menu entry that starts a game that is not there, or shows no icon, passes every validator.
TEST_F(InstalledTree, DesktopEntryMetainfoAndIconsNameTheInstalledGame) {
  const fs::path share = prefix() / "share";
  std::map<std::string, std::string> entry;
  for (const std::string& line : linesOf(readWhole(share / "applications/krv.desktop"))) {
    if (const auto eq = line.find('='); eq != std::string::npos) {
      entry[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  EXPECT_EQ(entry["Exec"], "krv --window");
  const std::string game = entry["Exec"].substr(0, entry["Exec"].find(' '));
  EXPECT_TRUE(fs::exists(prefix() / "games" / game)) << game;
  EXPECT_EQ(entry["Categories"], "Game;ArcadeGame;");
  EXPECT_EQ(entry["Terminal"], "false");
  for (const char* translated : {"GenericName[es]", "Comment[es]"}) {
    EXPECT_FALSE(entry[translated].empty()) << translated;
  }
  for (const int size : kIconSizes) {
    const std::string side = std::to_string(size);
    EXPECT_TRUE(fs::exists(share / "icons/hicolor" / (side + 'x').append(side) / "apps" /
                           (entry["Icon"] + ".png")))
        << entry["Icon"] << " at " << side;
  }
  const std::string metainfo = readWhole(share / "metainfo" / kMetainfo);
  for (const std::string& names :
       {std::string(R"(<launchable type="desktop-id">krv.desktop</launchable>)"),
        "<binary>" + game + "</binary>", "<icon type=\"stock\">" + entry["Icon"] + "</icon>",
        std::string("<id>") + fs::path(kMetainfo).stem().stem().string() + "</id>",
        std::string(R"(<release version=")") + KRV_VERSION + "\""}) {
    EXPECT_NE(metainfo.find(names), std::string::npos) << names;
  }
}

TEST_F(InstalledTree, PlaysInATerminalAndLeavesWithStatusZero) {
  const std::string game = shellQuote(krv().string());
  TmuxSession session([&](const fs::path& d) {
    return game + " --mute; echo $? > " + shellQuote((d / "status").string()) + "; exec sleep 600";
  });
  const Pane menu = session.waitForText(23, 32, "ZEM SOFTWARE 2006");
  ASSERT_EQ(menu.text(3, 35, 10), "DOZUZA KRV") << menu.picture();
  session.sendKeys({"s"});
  EXPECT_EQ(session.waitForFile("status", 30s), std::optional<std::string>("0"));
}

TEST_F(InstalledTree, OpensItsWindowWithTheModuleFromTheInstalledLibDir) {
  // Only the staged tree may hold a module this binary can find.
  if (fs::exists(fs::path(KRV_MODULE_DIR) / "libkrv_sdl.so")) {
    GTEST_SKIP() << "a module is installed in " << KRV_MODULE_DIR << ", which the game would use";
  }
  expectWindowOpens(krv(), dir());
}

// `make deb` as it runs: the package built from a copy of the sources and checked by lintian,
// then unpacked with dpkg -x into a root of its own and run from there.
class DebianPackage : public testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists("/usr/lib/krv/libkrv_sdl.so")) {
      GTEST_SKIP()
          << "the package is installed here, and its module would be found in /usr/lib/krv";
    }
    for (const char* tool : {"dpkg-buildpackage", "dh", "lintian"}) {
      ASSERT_EQ(run({"sh", "-c", std::string("command -v ") + tool}).status, 0)
          << tool << " is not installed (scripts/install-deps deb installs it)";
    }
    dir_ = fs::temp_directory_path() / ("krv_deb_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path dir_;
};

TEST_F(DebianPackage, BuildsPassesLintianAndRunsUnpacked) {
  const fs::path out = dir_ / "out";
  const RunResult built =
      run({"sh", "-c",
           shellQuote(KRV_SOURCE_DIR "/scripts/build-deb") + " " + shellQuote(out.string()) +
               " > " + shellQuote((dir_ / "build.log").string()) + " 2>&1"});
  ASSERT_EQ(built.status, 0) << readWhole(dir_ / "build.log");
  const fs::path deb = out / (std::string("krv_") + KRV_VERSION + "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << readWhole(dir_ / "build.log");

  // Linked against the shared libraries (no curses one: the terminal reads terminfo itself),
  // which the package then depends on, and on the fonts of the window.
  const RunResult depends = run({"dpkg-deb", "-f", deb.string(), "Depends"});
  for (const char* package :
       {"console-setup-linux", "libc6", "libpulse0", "libsdl2-2.0-0", "libstdc++6", "zlib1g"}) {
    EXPECT_NE(depends.out.find(package), std::string::npos) << depends.out;
  }
  for (const char* curses : {"ncurses", "libtinfo"}) {
    EXPECT_EQ(depends.out.find(curses), std::string::npos) << depends.out;
  }

  const fs::path root = dir_ / "root";
  const RunResult unpacked = run({"dpkg", "-x", deb.string(), root.string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.err;
  const fs::path krv = root / "usr/games/krv";
  const RunResult version = run({krv.string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string("krv ") + KRV_VERSION);
  for (const char* file :
       {"usr/lib/krv/libkrv_sdl.so", "usr/lib/krv/libkrv_pulse.so", "usr/share/man/man6/krv.6.gz",
        "usr/share/applications/krv.desktop", "usr/share/icons/hicolor/256x256/apps/krv.png"}) {
    EXPECT_TRUE(fs::exists(root / file)) << file;
  }
  expectWindowOpens(krv, dir_);
}

}  // namespace
}  // namespace krv::e2e
