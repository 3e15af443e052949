// Recorded games through the real binary: a game recorded in tmux replays with --check, the
// WAV of a replay holds the recorded run's samples, bad files end the replay before anything
// opens, and the demos of tests/demos replay to their recorded end, with --check against this
// build and through the terminal at speed against the release build.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/background.h"
#include "support/harness/tmux.h"
#include "support/harness/x_server.h"

namespace krv::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kKrv = KRV_BINARY;
const fs::path kDemos = fs::path(KRV_SOURCE_DIR) / "tests/demos";
// The program that ships: the release preset's build, which the tests do not build.
const fs::path kShipped = fs::path(KRV_SOURCE_DIR) / "build/krv";

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Scratch {
 public:
  Scratch() {
    std::string name = (fs::temp_directory_path() / "krv-demo-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) dir_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  [[nodiscard]] fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

bool menuDrawn(const Pane& p) {
  return p.text(23, 32, 17) == "ZEM SOFTWARE 2006";
}

// The pane's shell runs `line` in the session's directory and leaves its status in `rc`.
std::string inDir(const fs::path& dir, const std::string& line) {
  return "cd " + shellQuote(dir.string()) + " && " + line + "; echo $? > rc; sleep 60";
}

// What the pane shows once its program has ended, wrapped lines joined.
std::string shownText(const TmuxSession& session) {
  return session.tmux({"capture-pane", "-p", "-J", "-t", "krv"}).out;
}

const std::regex kSameLine(
    R"(^(.*): same as recorded: (.*); (\d+) frames in \d+:\d\d\.\d\d; digest [0-9a-f]{16}\n$)");

// A run recorded in the terminal, with keys typed ahead while the menu draws (they cut its
// pauses short) and a WAV beside it: --check finds the game doing the same to the clock tick,
// and a WAV of the check holds the same samples.
TEST(DemoE2e, ARunRecordedInTheTerminalChecksAndSoundsTheSame) {
  TmuxSession session([](const fs::path& dir) {
    return inDir(dir, shellQuote(kKrv) + " --mute --record run.krv --wav run.wav");
  });
  session.waitForText(3, 35, "DOZUZA KRV", 30s);
  session.sendKeys({"i"});  // typed ahead: the menu is still drawing
  session.waitForText(5, 34, "Izquierda: a", 30s);
  session.sendKeys({"x"});
  ASSERT_TRUE(menuDrawn(session.waitFor(menuDrawn, 30s)));
  session.sendKeys({"d"});
  session.waitForText(12, 36, "(N)ormal");
  session.sendKeys({"n", "s"});  // Normal, then the farewell as soon as the menu listens
  ASSERT_EQ(session.waitForFile("rc", 60s), "0");

  const fs::path dir = session.dir();
  const RunResult check = run({kKrv, "--replay", (dir / "run.krv").string(), "--check", "--wav",
                               (dir / "check.wav").string()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(check.out, m, kSameLine)) << check.out;
  EXPECT_EQ(m[2], "no game played");
  const std::string recorded = contentsOf(dir / "run.wav");
  EXPECT_GT(recorded.size(), 48000U * 2 * 10) << "ten seconds of sound and more";
  EXPECT_TRUE(recorded == contentsOf(dir / "check.wav")) << "the WAVs differ";
  // The whole run in a few hundred bytes.
  EXPECT_LT(fs::file_size(dir / "run.krv"), 2048U);
}

// A demo does not depend on the host it was recorded on: one recorded in the window, keys
// typed ahead and all, replays in the terminal, and one recorded in the terminal replays in
// the window, each to its recorded end.
TEST(DemoE2e, TheWindowAndTheTerminalReplayEachOthersDemos) {
  Scratch scratch;
  XServer x((scratch / "").string());
  ASSERT_TRUE(x.started());
  const std::string display = "DISPLAY=" + x.display();
  const fs::path windowDemo = scratch / "window.krv";
  {
    Background krv({kKrv, "--window", "--mute", "--record", windowDemo.string()},
                   (scratch / "err").string(), {display, "ASAN_OPTIONS=detect_leaks=0"});
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
      shown = run({"env", display, "xdotool", "search", "--name", "Dozuza KRV"}).status == 0;
      if (!shown) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shown) << contentsOf(scratch / "err");
    // The instructions, any key, and the farewell, all typed while the menu draws.
    for (const char* key : {"i", "x", "s"}) {
      ASSERT_EQ(run({"env", display, "xdotool", "search", "--name", "Dozuza KRV", "windowfocus",
                     "--sync", "key", key})
                    .status,
                0);
    }
    ASSERT_EQ(krv.waitForExit(60s), 0) << contentsOf(scratch / "err");
  }
  const RunResult check = run({kKrv, "--replay", windowDemo.string(), "--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(check.out, m, kSameLine)) << check.out;
  EXPECT_EQ(m[2], "no game played");

  TmuxSession terminal([&](const fs::path& dir) {
    return inDir(dir, shellQuote(kKrv) + " --mute --replay " + shellQuote(windowDemo.string()) +
                          " --replay-speed 20 2> err");
  });
  ASSERT_EQ(terminal.waitForFile("rc", 60s), "0") << terminal.readFile("err");
  EXPECT_NE(shownText(terminal).find("the recorded game: no game played"), std::string::npos)
      << shownText(terminal);

  const RunResult inWindow =
      run({"env", display, "ASAN_OPTIONS=detect_leaks=0", kKrv, "--window", "--mute", "--replay",
           (kDemos / "lost.krv").string(), "--replay-speed", "50"});
  EXPECT_EQ(inWindow.status, 0) << inWindow.err;
  EXPECT_EQ(inWindow.out, "krv: " + (kDemos / "lost.krv").string() +
                              ": the recorded game: lost at level 1, 0 points\n");
}

// A run ended by a signal leaves a demo that replays up to there.
TEST(DemoE2e, ARunEndedByASignalReplaysUpToItsEnd) {
  TmuxSession session([](const fs::path& dir) {
    return inDir(dir, "sh -c 'echo $$ > pid; exec " + kKrv + " --mute --record run.krv'");
  });
  const auto pid = session.waitForFile("pid");
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(menuDrawn(session.waitFor(menuDrawn, 30s)));
  session.sendKeys({"d"});
  session.waitForText(12, 36, "(N)ormal");
  ASSERT_EQ(kill(std::stoi(*pid), SIGTERM), 0);
  ASSERT_EQ(session.waitForFile("rc"), std::to_string(128 + SIGTERM));

  const RunResult check = run({kKrv, "--replay", (session.dir() / "run.krv").string(), "--check"});
  EXPECT_EQ(check.status, 0) << check.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(check.out, m, kSameLine)) << check.out;
  EXPECT_EQ(m[2], "no game played (the recorded run was ended from outside, status 143)");
}

// Bad files are input like any other: one line, status 2, nothing opened and nothing
// written. Without a terminal here, a replay that opened one first would say so instead.
TEST(DemoE2e, BadFilesEndTheReplayWithOneLine) {
  Scratch scratch;
  const fs::path fifo = scratch / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = scratch / "huge.krv";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, 17 << 20), 0);
    ::close(fd);
  }
  writeFile(scratch / "wav.krv", "RIFF\x24\0\0\0WAVEfmt ");
  writeFile(scratch / "cut.krv", std::string("KRVDEMO\x1a\x01\x00\x05", 11));
  writeFile(scratch / "newer.krv", std::string("KRVDEMO\x1a\x07", 9));
  writeFile(scratch / "garbage.krv",
            std::string("KRVDEMO\x1a\x01\x00\x00\x00\x00\x00\x00\x00\x0f\x0f", 18));
  struct Case {
    std::string file;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"missing.krv", "No such file or directory"},
      {"wav.krv", "it is not a krv demo"},
      {"cut.krv", "it is cut short inside its header"},
      {"newer.krv", "it was recorded by a newer krv (demo format 7; this krv reads format 1)"},
      {"garbage.krv", "it is damaged at byte 16 (an unknown event)"},
      {"fifo", "it is not a regular file (a FIFO, a device or a socket)"},
      {"huge.krv", "it is too large for a demo (over 16 MiB)"},
  };
  for (const Case& c : cases) {
    const std::string path = (scratch / c.file).string();
    for (const bool check : {true, false}) {
      std::vector<std::string> argv = {kKrv, "--replay", path};
      if (check) argv.push_back("--check");
      const RunResult r = run(argv);
      EXPECT_EQ(r.status, 2) << c.file;
      EXPECT_EQ(r.err, "krv: cannot replay " + path + ": " + c.why + "\n") << c.file;
      EXPECT_EQ(r.out, "") << c.file;
    }
  }
  EXPECT_EQ(fs::file_size(huge), 17U << 20);
}

// A recording whose game cannot start (here: no terminal) leaves its file as it was, and
// creates none.
TEST(DemoE2e, ARecordingThatNeverStartsLeavesTheFileAlone) {
  Scratch scratch;
  writeFile(scratch / "old.krv", "an earlier demo");
  const RunResult kept = run({kKrv, "--mute", "--record", (scratch / "old.krv").string()});
  EXPECT_EQ(kept.status, 2);
  EXPECT_NE(kept.err.find("not a terminal"), std::string::npos) << kept.err;
  EXPECT_EQ(contentsOf(scratch / "old.krv"), "an earlier demo");
  const RunResult none = run({kKrv, "--mute", "--record", (scratch / "new.krv").string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_FALSE(fs::exists(scratch / "new.krv"));
}

// A demo that runs out before the game ends plays up to there and says where.
TEST(DemoE2e, ADemoThatRunsOutSaysWhere) {
  const fs::path demo = kDemos / "won_dificil.krv";
  ASSERT_TRUE(fs::exists(demo));
  Scratch scratch;
  std::string bytes = contentsOf(demo);
  bytes.resize(bytes.size() / 2);
  writeFile(scratch / "half.krv", bytes);
  const RunResult r = run({kKrv, "--replay", (scratch / "half.krv").string(), "--check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("krv: .*half.krv: the demo (stops|is cut short) at frame \\d+ "
                        "\\(\\d+:\\d\\d\\.\\d\\d\\), before the game ended\n")))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// The options of demos say what is wrong with them, as every other option does.
TEST(DemoE2e, WrongDemoOptionsAreCommandLineErrors) {
  const struct {
    std::vector<std::string> args;
    std::string first;
  } cases[] = {
      {{"--check"}, "krv: --check needs --replay FILE"},
      {{"--replay-speed", "4"}, "krv: --replay-speed needs --replay FILE"},
      {{"--replay", "x", "--replay-speed", "0"},
       "krv: --replay-speed takes a whole number from 1 to 1000, not '0'"},
      {{"--replay=x", "--replay-speed=fast"},
       "krv: --replay-speed takes a whole number from 1 to 1000, not 'fast'"},
      {{"--record", "a", "--replay", "b"},
       "krv: --record and --replay do not go together: a replay is not played"},
      {{"--replay", "x", "--check", "--replay-speed", "2"},
       "krv: --check runs as fast as it goes: --replay-speed does not go with it"},
      {{"--record="}, "krv: the file name given to '--record' is empty"},
      {{"--replay"}, "krv: option '--replay' requires an argument"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kKrv};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv);
    EXPECT_EQ(r.status, 2) << c.first;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first);
    EXPECT_EQ(r.out, "");
  }
}

// The recorded games of tests/demos, each with how it ended.
struct RecordedGame {
  const char* file;
  const char* ending;
};
const RecordedGame kRecordedGames[] = {
    {"won_facil.krv", "won at level 16 with 2 lives left, 75 points"},
    {"won_normal.krv", "won at level 16 with 4 lives left, 75 points"},
    {"won_dificil.krv", "won at level 16 with 3 lives left, 75 points"},
    {"lost.krv", "lost at level 1, 0 points"},
    {"tour_facil.krv", "lost at level 16, 75 points"},
};

// Every demo replays to its recorded end against this build, as fast as it goes.
TEST(RecordedGames, CheckToTheirEnd) {
  for (const RecordedGame& g : kRecordedGames) {
    const std::string path = (kDemos / g.file).string();
    const RunResult r = run({kKrv, "--replay", path, "--check"});
    EXPECT_EQ(r.status, 0) << g.file << ": " << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, kSameLine)) << g.file << ": " << r.out;
    EXPECT_EQ(m[2], g.ending) << g.file;
  }
}

// And through the terminal host in tmux, at speed, against the program that ships.
TEST(RecordedGames, ReplayInTheTerminalOfTheShippedProgram) {
  if (!fs::exists(kShipped))
    GTEST_SKIP() << kShipped << " is not built (cmake --build --preset release)";
  for (const RecordedGame& g : kRecordedGames) {
    const fs::path demo = kDemos / g.file;
    TmuxSession session([&](const fs::path& dir) {
      return inDir(dir, shellQuote(kShipped.string()) + " --mute --replay " +
                            shellQuote(demo.string()) + " --replay-speed 50 2> err");
    });
    ASSERT_EQ(session.waitForFile("rc", 120s), "0") << g.file << ": " << session.readFile("err");
    const std::string shown = shownText(session);
    EXPECT_NE(shown.find("krv: " + demo.string() + ": the recorded game: " + g.ending + "\n"),
              std::string::npos)
        << g.file << ":\n"
        << shown;
  }
}

// One key ends a replay, and the program says where it stopped.
TEST(RecordedGames, AKeyEndsTheReplay) {
  const fs::path demo = kDemos / "won_dificil.krv";
  TmuxSession session([&](const fs::path& dir) {
    return inDir(dir,
                 shellQuote(kKrv) + " --mute --replay " + shellQuote(demo.string()) + " 2> err");
  });
  session.waitForText(3, 35, "DOZUZA KRV", 30s);
  session.sendKeys({"j"});
  ASSERT_EQ(session.waitForFile("rc", 30s), "0") << session.readFile("err");
  const std::string shown = shownText(session);
  EXPECT_TRUE(std::regex_search(
      shown, std::regex("krv: .*won_dificil.krv: replay stopped by a key at frame \\d+ "
                        "\\(0:0\\d\\.\\d\\d\\); the recorded game: won at level 16 ")))
      << shown;
}

}  // namespace
}  // namespace krv::e2e
