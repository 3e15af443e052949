// The real binary when its terminal misbehaves: the pane closed under it, the terminal made
// too small in play and on a waiting screen, and no audio device at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <algorithm>
#include <ostream>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;

// The pane's command: the game runs in the session's directory, writes its pid to "pid" and
// its standard error to "err"; the shell records its status and then keeps the pane open.
// `environment` is put before the game, as in "SDL_AUDIODRIVER=dummy".
std::string gameCommand(const std::filesystem::path& dir, const std::string& arguments,
                        const std::string& environment = {}) {
  const std::string inner =
      "echo $$ > pid; exec " + environment + " " + shellQuote(kKrv) + " \"$@\" 2> err";
  return "cd " + shellQuote(dir.string()) + " && sh -c " + shellQuote(inner) + " krv " + arguments +
         "; echo $? > status; exec sleep 600";
}

std::unique_ptr<TmuxSession> startGame(const std::string& arguments,
                                       const std::string& environment = {},
                                       SessionOptions options = {}) {
  return std::make_unique<TmuxSession>(
      [&](const std::filesystem::path& dir) { return gameCommand(dir, arguments, environment); },
      options);
}

Pane waitForMenu(const TmuxSession& session) {
  return session.waitForText(23, 32, "ZEM SOFTWARE 2006", 30s);
}

bool playShown(const Pane& p) {
  return p.text(1, 70, 4) == "Nvl:" && p.find(23, "W").has_value() && p.find(1, "X");
}

// From the menu through the intro's prompt into the first frame of play.
Pane enterPlay(const TmuxSession& session) {
  EXPECT_EQ(waitForMenu(session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  session.sendKeys({"j"});
  session.waitForText(12, 30, "Saltar intro? (S/N)");
  session.sendKeys({"s"});
  return session.waitFor(playShown);
}

bool sizeMessageShown(const Pane& p, const std::string& size) {
  return p.contains("Agrandá la terminal") && p.contains("80x25") && p.contains(size);
}

// Equal as seen: a blank shows its background only, so the pen it was written with (which
// the terminal's redraw is free to choose) does not count for it.
bool looksTheSame(const PaneCell& a, const PaneCell& b) {
  if (a.glyph != b.glyph || a.background != b.background) return false;
  if (a.glyph == " ") return true;
  return a.foreground == b.foreground && a.bold == b.bold && a.blink == b.blink;
}

std::string describe(const PaneCell& c) {
  return "'" + c.glyph + "' fg " + std::to_string(c.foreground) + " bg " +
         std::to_string(c.background) + (c.bold ? " bold" : "") + (c.blink ? " blink" : "");
}

// What a sanitizer, a failed check or a crash leaves on standard error.
void expectNoFaultReport(const std::string& err) {
  for (const char* mark : {"Sanitizer", "runtime error", "terminate called", "Aborted",
                           "Segmentation", "core dumped"}) {
    EXPECT_EQ(err.find(mark), std::string::npos) << mark << " in:\n" << err;
  }
}

// --- the pane closed while the game plays ---

struct PaneClosing {
  const char* name;
  const char* command;  // tmux command that takes the pane away
};

void PrintTo(const PaneClosing& c, std::ostream* os) {
  *os << c.name;
}

class PaneClosedInPlay : public testing::TestWithParam<PaneClosing> {};

TEST_P(PaneClosedInPlay, EndsTheGamePromptlyAndCleanly) {
  // Orphans come to this process, so the game, whose shell dies with the pane, is reaped
  // here and its status can be read.
  struct Subreaper {
    Subreaper() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  const auto session = startGame("--mute");
  const Pane play = enterPlay(*session);
  ASSERT_TRUE(playShown(play)) << play.picture();
  const auto pidLine = session->waitForFile("pid");
  ASSERT_TRUE(pidLine.has_value());
  const pid_t pid = std::stoi(*pidLine);

  session->tmux({GetParam().command, "-t", "krv"});
  const auto closed = Clock::now();
  std::optional<int> status;
  while (!status && Clock::now() - closed < 5s) {
    int wstatus = 0;
    const pid_t reaped = waitpid(pid, &wstatus, WNOHANG);
    if (reaped == pid) {
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      EXPECT_FALSE(WIFSIGNALED(wstatus) && WCOREDUMP(wstatus)) << "the game dumped core";
    } else if (reaped < 0 && !std::filesystem::exists("/proc/" + std::to_string(pid))) {
      FAIL() << "the game ended but was reaped elsewhere: its status is unknown";
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  const auto took = Clock::now() - closed;
  ASSERT_TRUE(status.has_value()) << "the game still runs 5 s after its pane was closed";
  EXPECT_LT(took, 2s);
  // A hangup ends the game through its own exit, as the hangup signal does.
  EXPECT_EQ(*status, 128 + SIGHUP);
  const std::string err = session->readFile("err");
  expectNoFaultReport(err);
  for (const auto& entry : std::filesystem::directory_iterator(session->dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("core")) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PaneClosedInPlay,
                         testing::Values(PaneClosing{"killPane", "kill-pane"},
                                         PaneClosing{"killWindow", "kill-window"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a terminal too small, and then big enough again ---

struct StatusCell {
  int row;
  int column;
  const char* text;
  int colour;
};

TEST(TerminalTooSmall, InPlayAsksForRoomAndThenRedrawsThePlayScreen) {
  const auto session = startGame("--mute");
  const Pane before = enterPlay(*session);
  ASSERT_TRUE(playShown(before)) << before.picture();

  // At once, while the enemy is still too far from the ship to hit it: from column 45 it
  // needs five frames of 0.2 s to reach the ship's column 40.
  session->resize(60, 20);
  Pane pane = session->waitFor([](const Pane& p) { return sizeMessageShown(p, "60x20"); }, 5s);
  ASSERT_TRUE(sizeMessageShown(pane, "60x20")) << pane.picture();
  EXPECT_FALSE(pane.contains("Nvl:")) << pane.picture();

  // A star may fall on the status text; it shows there until the next frame redraws the
  // status lines, so the picture to judge is the first one with all of them whole.
  const StatusCell status[] = {StatusCell{1, 70, "Nvl:   1", 10}, StatusCell{2, 70, "vida:  4", 9},
                               StatusCell{3, 70, "Puntos 0", 4}, StatusCell{23, 40, "W", 9}};
  auto statusWhole = [&status](const Pane& p) {
    return std::all_of(std::begin(status), std::end(status), [&p](const StatusCell& s) {
      return p.text(s.row, s.column, cellCount(s.text)) == s.text;
    });
  };
  session->resize(80, 25);
  pane = session->waitFor(
      [&](const Pane& p) { return playShown(p) && !p.contains("Agrand") && statusWhole(p); }, 5s);
  ASSERT_TRUE(playShown(pane)) << pane.picture();
  for (const StatusCell& s : status) {
    ASSERT_EQ(pane.text(s.row, s.column, cellCount(s.text)), s.text) << pane.picture();
    for (int c = s.column; c < s.column + cellCount(s.text); ++c) {
      if (pane.cell(s.row, c).glyph == " ") continue;
      EXPECT_EQ(pane.pcForeground(s.row, c), s.colour) << s.text << " at column " << c;
    }
  }
  const std::string shipRow = pane.rowText(23);
  EXPECT_EQ(shipRow.find('W'), shipRow.rfind('W')) << "one ship only:\n" << pane.picture();
  const std::string enemyRow = pane.rowText(1);
  EXPECT_EQ(enemyRow.find('X'), enemyRow.rfind('X')) << "one enemy only:\n" << pane.picture();
  EXPECT_EQ(pane.pcForeground(1, *pane.find(1, "X")), 1) << "the enemy of level 1 is blue";
  for (const char* leftover : {"Agrand", "terminal", "80x25", "60x20"}) {
    EXPECT_FALSE(pane.contains(leftover)) << leftover << "\n" << pane.picture();
  }
}

// The instructions wait for a key and change nothing meanwhile: the screen given back must
// be the one taken away, cell by cell.
TEST(TerminalTooSmall, OnTheInstructionsRestoresEveryCellWithItsColours) {
  const auto session = startGame("--mute");
  ASSERT_EQ(waitForMenu(*session).text(23, 32, 17), "ZEM SOFTWARE 2006");
  session->sendKeys({"i"});
  auto instructionsShown = [](const Pane& p) {
    return p.find(3, "Teclas").has_value() &&
           p.contains("(Presioná cualquier tecla para continuar)");
  };
  Pane before = session->waitFor(instructionsShown, 10s);
  ASSERT_TRUE(instructionsShown(before)) << before.picture();
  // Settled: two captures a moment apart agree.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(200ms);
    const Pane again = session->capture();
    if (again.picture() == before.picture()) break;
    before = again;
  }

  session->resize(60, 20);
  const Pane small =
      session->waitFor([](const Pane& p) { return sizeMessageShown(p, "60x20"); }, 5s);
  ASSERT_TRUE(sizeMessageShown(small, "60x20")) << small.picture();
  session->resize(80, 25);
  const Pane after = session->waitFor(
      [&](const Pane& p) { return instructionsShown(p) && !p.contains("Agrand"); }, 5s);
  ASSERT_TRUE(instructionsShown(after)) << after.picture();

  int differing = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const PaneCell& was = before.cell(row, column);
      const PaneCell& is = after.cell(row, column);
      if (!looksTheSame(was, is) && ++differing <= 10) {
        ADD_FAILURE() << "row " << row << ", column " << column << ": was " << describe(was)
                      << ", is " << describe(is);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "before:\n" << before.picture() << "after:\n" << after.picture();
}

// --- no audio device: the same timing as --mute ---

// One run of the menu, timed from its launch: until "ZEM SOFTWARE 2006" shows, and from then
// until a key sent at that moment is acted on.
struct MenuRun {
  MenuRun(const std::string& arguments, const std::string& environment)
      : launched(Clock::now()), session(startGame(arguments, environment)) {}

  // One look at the pane; true once both moments are known.
  bool advance() {
    if (reacted) return true;
    const Pane pane = session->capture();
    const auto now = Clock::now();
    if (!makerShown) {
      if (pane.text(23, 32, 17) == "ZEM SOFTWARE 2006") {
        makerShown = now;
        session->sendKeys({"i"});
      }
    } else if (pane.find(3, "Teclas")) {
      reacted = now;
    }
    return reacted.has_value();
  }

  Clock::time_point launched;
  std::unique_ptr<TmuxSession> session;
  std::optional<Clock::time_point> makerShown;
  std::optional<Clock::time_point> reacted;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(NoAudioDevice, RunsTheMenuWithTheTimingOfMute) {
  // Six pauses of one second, 18 ticks of 65536/1193182 s each (the first may be up to a
  // tick shorter), draw the menu up to its maker line.
  constexpr double kTick = 65536.0 / 1193182.0;
  constexpr double kMakerSeconds = 6 * 18 * kTick;
  // The tune, at tempo 250 in the normal articulation, holds the key loop until about a tick
  // before its last note: F4 E8 D8 E8 E4 D8 C8 D8 E8 A32, 808 sound ticks of 2048/1193182 s.
  constexpr double kTuneSeconds = 808 * 2048.0 / 1193182.0;

  // Both at once, watched from this one thread in turn.
  MenuRun mute("--mute", "");
  MenuRun noDevice("", "env SDL_AUDIODRIVER=dummy");
  const auto deadline = Clock::now() + 40s;
  while (Clock::now() < deadline) {
    const bool muteDone = mute.advance();
    const bool noDeviceDone = noDevice.advance();
    if (muteDone && noDeviceDone) break;
    std::this_thread::sleep_for(5ms);
  }

  std::string err[2];
  int i = 0;
  for (const auto& [name, run] : {std::pair{"--mute", &mute}, {"no device", &noDevice}}) {
    ASSERT_TRUE(run->makerShown.has_value()) << name << ": the menu never finished";
    ASSERT_TRUE(run->reacted.has_value()) << name << ": the menu never took the key";
    const double toMaker = seconds(*run->makerShown - run->launched);
    const double toReaction = seconds(*run->reacted - *run->makerShown);
    // The launch (tmux, the sanitizer's start) and the poll of the panes add a little.
    EXPECT_GT(toMaker, kMakerSeconds - kTick) << name;
    EXPECT_LT(toMaker, kMakerSeconds + 0.8) << name;
    EXPECT_GT(toReaction, kTuneSeconds - 0.15) << name;
    EXPECT_LT(toReaction, kTuneSeconds + 0.4) << name;
    // Leave, so that what the program reports on its way out is on its standard error.
    run->session->sendKeys({"x"});
    waitForMenu(*run->session);
    run->session->sendKeys({"s"});
    EXPECT_EQ(run->session->waitForFile("status", 15s), "0") << name;
    err[i] = run->session->readFile("err");
    expectNoFaultReport(err[i]);
    ++i;
  }
  EXPECT_NEAR(seconds(*mute.makerShown - mute.launched),
              seconds(*noDevice.makerShown - noDevice.launched), 0.25);
  EXPECT_NEAR(seconds(*mute.reacted - *mute.makerShown),
              seconds(*noDevice.reacted - *noDevice.makerShown), 0.25);
  // The run without a device did try for one, and says it plays silent; the player who
  // asked for silence is told nothing.
  EXPECT_NE(err[1].find("krv: no sound"), std::string::npos) << err[1];
  EXPECT_EQ(err[1].find("--mute"), std::string::npos) << err[1];
  EXPECT_EQ(err[0].find("sound"), std::string::npos) << err[0];
}

}  // namespace
}  // namespace krv::e2e
