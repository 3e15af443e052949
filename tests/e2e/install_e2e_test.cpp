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

#include "support/harness/background.h"
#include "support/harness/tmux.h"
#include "support/harness/x_server.h"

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

// The files under `root`, as paths relative to it.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// `make uninstall` takes away what the install put in place, by its manifest under the same
// DESTDIR, and leaves the other programs' files in the directories the game shares with them.
TEST(Uninstall, RemovesWhatTheInstallPutThereAndNothingElse) {
  const fs::path root = fs::temp_directory_path() / ("krv_uninstall_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path stage = root / "stage";
  const fs::path prefix = stage / "opt/krv-uninstall";
  const std::vector<std::string> others = {"opt/krv-uninstall/games/other",
                                           "opt/krv-uninstall/share/applications/other.desktop",
                                           "opt/krv-uninstall/share/man/man6/other.6"};
  for (const std::string& other : others) {
    fs::create_directories((stage / other).parent_path());
    std::ofstream(stage / other) << "another program's\n";
  }
  const RunResult installed = run({"env", "DESTDIR=" + stage.string(), "cmake", "--install",
                                   KRV_BUILD_DIR, "--prefix", "/opt/krv-uninstall"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const fs::path manifest = root / "install_manifest.txt";
  fs::copy_file(fs::path(KRV_BUILD_DIR) / "install_manifest.txt", manifest);
  ASSERT_TRUE(fs::exists(prefix / "games/krv"));
  ASSERT_GT(filesUnder(stage).size(), others.size() + 10);

  const std::string uninstall = KRV_SOURCE_DIR "/scripts/uninstall";
  const RunResult removed = run({"env", "DESTDIR=" + stage.string(), uninstall, manifest.string()});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(filesUnder(stage), others);
  EXPECT_FALSE(fs::exists(prefix / "lib/krv"));
  EXPECT_TRUE(fs::exists(prefix / "share/man/man6"));

  // Once done, the manifest is gone with the files it named.
  const RunResult again = run({"env", "DESTDIR=" + stage.string(), uninstall, manifest.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("nothing was installed"), std::string::npos) << again.err;
  fs::remove_all(root);
}

// `make deb` as it runs: the package built once from a copy of the sources and checked by
// lintian, then unpacked with dpkg -x into a root of its own and run from there.
class DebianPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (fs::exists("/usr/lib/krv/libkrv_sdl.so")) {
      skipped_ = "the package is installed here, and its module would be found in /usr/lib/krv";
      return;
    }
    for (const char* tool : {"dpkg-buildpackage", "dh", "lintian"}) {
      if (run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
        missing_ = std::string(tool) + " is not installed (scripts/install-deps deb installs it)";
        return;
      }
    }
    dir_ = fs::temp_directory_path() / ("krv_deb_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    built_ = run({"sh", "-c",
                  shellQuote(KRV_SOURCE_DIR "/scripts/build-deb") + " " +
                      shellQuote((dir_ / "out").string()) + " > " +
                      shellQuote((dir_ / "build.log").string()) + " 2>&1"});
    if (built_.status == 0) unpacked_ = run({"dpkg", "-x", deb().string(), root().string()});
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    ASSERT_TRUE(missing_.empty()) << missing_;
    ASSERT_EQ(built_.status, 0) << readWhole(dir_ / "build.log");
    ASSERT_TRUE(fs::exists(deb())) << readWhole(dir_ / "build.log");
    ASSERT_EQ(unpacked_.status, 0) << unpacked_.err;
  }

  static fs::path deb() {
    return dir_ / "out" / (std::string("krv_") + KRV_VERSION + "_amd64.deb");
  }
  static fs::path sourceTree() { return dir_ / "out" / (std::string("krv-") + KRV_VERSION); }
  static fs::path root() { return dir_ / "root"; }
  static fs::path krv() { return root() / "usr/games/krv"; }

  static inline std::string skipped_;
  static inline std::string missing_;
  static inline fs::path dir_;
  static inline RunResult built_;
  static inline RunResult unpacked_;
};

// lintian has passed at its most pedantic inside build-deb, which fails on any tag.
TEST_F(DebianPackage, BuildsPassesLintianAndRunsUnpacked) {
  // Linked against the shared libraries (no curses one: the terminal reads terminfo itself),
  // which the package then depends on, and on the fonts of the window.
  const RunResult depends = run({"dpkg-deb", "-f", deb().string(), "Depends"});
  for (const char* package :
       {"console-setup-linux", "libc6", "libpulse0", "libsdl2-2.0-0", "libstdc++6", "zlib1g"}) {
    EXPECT_NE(depends.out.find(package), std::string::npos) << depends.out;
  }
  for (const char* curses : {"ncurses", "libtinfo"}) {
    EXPECT_EQ(depends.out.find(curses), std::string::npos) << depends.out;
  }

  const RunResult version = run({krv().string(), "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string("krv ") + KRV_VERSION);
  for (const char* file :
       {"usr/lib/krv/libkrv_sdl.so", "usr/lib/krv/libkrv_pulse.so", "usr/share/man/man6/krv.6.gz",
        "usr/share/applications/krv.desktop", "usr/share/icons/hicolor/256x256/apps/krv.png",
        "usr/share/doc/krv/copyright"}) {
    EXPECT_TRUE(fs::exists(root() / file)) << file;
  }
  expectWindowOpens(krv(), dir_);
}

// The package's copyright file read as a DEP-5 parser reads it: every file of the sources
// falls under a paragraph, no paragraph names files that are not there (a renamed file
// would slip out of the game's own paragraph unseen), every licence named has its text, and
// --version names the licence of the code.
TEST_F(DebianPackage, CopyrightIsMachineReadableAndCoversEverySourceFile) {
  const fs::path check = dir_ / "check_copyright.py";
  std::ofstream(check) << R"(import fnmatch, os, sys
from debian import copyright
tree = sys.argv[1]
c = copyright.Copyright(open(os.path.join(tree, 'debian/copyright')), strict=True)
files = []
for top, dirs, names in os.walk(tree):
    dirs[:] = [d for d in dirs if not (top == tree and (d.startswith('obj-') or d == 'debian'))]
    files += [os.path.relpath(os.path.join(top, n), tree) for n in names]
files += ['debian/' + f for f in ('copyright', 'control', 'changelog', 'rules')]
for f in sorted(files):
    if c.find_files_paragraph(f) is None: print('not covered:', f)
for p in c.all_files_paragraphs():
    for pattern in p.files:
        if pattern != '*' and not fnmatch.filter(files, pattern):
            print('matches no file:', pattern)
texts = {p.license.synopsis for p in c.all_license_paragraphs()}
for p in c.all_files_paragraphs():
    if p.license.text: continue
    for name in p.license.synopsis.replace(' or ', ' and ').split(' and '):
        if name not in texts: print('no licence text:', name, 'for', p.files)
print('license of *:', c.find_files_paragraph('CMakeLists.txt').license.synopsis)
)";
  const RunResult checked = run({"/usr/bin/python3", check.string(), sourceTree().string()});
  ASSERT_EQ(checked.status, 0) << checked.err << "(python3-debian: scripts/install-deps deb)";
  EXPECT_EQ(checked.out, "license of *: Expat\n");

  const RunResult version = run({krv().string(), "--version"});
  EXPECT_NE(version.out.find("License MIT (Expat)"), std::string::npos) << version.out;
  EXPECT_NE(readWhole(KRV_SOURCE_DIR "/LICENSE").find("MIT License"), std::string::npos);
}

// The package's own test (debian/tests): under autopkgtest's null runner, with the package
// installed and purged around it, where autopkgtest and root are at hand; otherwise its
// script straight against the unpacked package.
TEST_F(DebianPackage, PassesItsAutopkgtest) {
  const bool viaRunner =
      run({"sh", "-c", "command -v autopkgtest"}).status == 0 && geteuid() == 0 &&
      run({"dpkg-query", "-W", "-f=${Status}", "krv"}).out.find("installed") == std::string::npos;
  if (!viaRunner) {
    const RunResult direct =
        run({"env", "KRV=" + krv().string(), (sourceTree() / "debian/tests/main-menu").string()});
    EXPECT_EQ(direct.status, 0) << direct.out << direct.err;
    return;
  }
  const std::string lock = "-oDPkg::Lock::Timeout=120";
  const RunResult installed = run({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install",
                                   "-y", "-q", lock, "--no-install-recommends", deb().string()});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const RunResult tested =
      run({"autopkgtest", "--no-built-binaries", sourceTree().string() + "/", "--", "null"});
  const RunResult purged =
      run({"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "purge", "-y", "-q", lock, "krv"});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("main-menu            PASS"), std::string::npos) << tested.out;
  ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
  // The purge leaves nothing of the package behind.
  const std::string after = run({"dpkg-query", "-W", "-f=${Status}", "krv"}).out;
  EXPECT_TRUE(after.empty() || after.find("not-installed") != std::string::npos) << after;
  for (const char* path : {"/usr/games/krv", "/usr/lib/krv", "/usr/share/doc/krv",
                           "/usr/share/man/man6/krv.6.gz", "/usr/share/applications/krv.desktop"}) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
}

}  // namespace
}  // namespace krv::e2e
