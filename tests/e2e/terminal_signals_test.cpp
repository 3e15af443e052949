// The real binary and the signals a shell and a user send it: suspend and resume, with and
// without job control, the signals that end it, a crash, and a terminal that stops reading.
// Each checks the terminal's settings (stty -g) and modes around the game, and the screen
// cell by cell where it must come back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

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

// Equal as seen: a blank shows its background only.
bool looksTheSame(const PaneCell& a, const PaneCell& b) {
  if (a.glyph != b.glyph || a.background != b.background) return false;
  if (a.glyph == " ") return true;
  return a.foreground == b.foreground && a.bold == b.bold && a.blink == b.blink;
}

// Every cell of the 80x25 screen alike in both panes; the differing cells otherwise.
void expectSameScreen(const Pane& want, const Pane& got) {
  int differing = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (!looksTheSame(want.cell(row, column), got.cell(row, column)) && ++differing <= 10) {
        ADD_FAILURE() << "row " << row << ", column " << column << ": want '"
                      << want.cell(row, column).glyph << "', got '" << got.cell(row, column).glyph
                      << "'";
      }
    }
  }
  EXPECT_EQ(differing, 0) << "want:\n" << want.picture() << "got:\n" << got.picture();
}

// Settled: two captures a moment apart agree.
Pane settled(const TmuxSession& session) {
  Pane pane = session.capture();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(150ms);
    Pane again = session.capture();
    if (again.picture() == pane.picture()) return again;
    pane = std::move(again);
  }
  return pane;
}

bool menuDrawn(const Pane& p) {
  return p.text(23, 32, 17) == "ZEM SOFTWARE 2006";
}
bool instructionsShown(const Pane& p) {
  return p.find(3, "Teclas").has_value() && p.contains("(Presioná cualquier tecla para continuar)");
}
// `row` from column 70 reads `status`, a random star standing in for any of its blanks: the
// game draws one on any blank cell, and the status lines never write theirs.
bool statusReads(const Pane& p, int row, const std::string& status) {
  std::string shown = p.text(row, 70, static_cast<int>(status.size()));
  for (std::size_t i = 0; i < shown.size() && i < status.size(); ++i) {
    if (status[i] == ' ' && shown[i] == '.') shown[i] = ' ';
  }
  return shown == status;
}
bool playShown(const Pane& p) {
  return statusReads(p, 1, "Nvl:   1") && statusReads(p, 2, "vida:  4") &&
         statusReads(p, 3, "Puntos 0") && p.find(23, "W").has_value() && p.find(1, "X");
}

// The modes a terminal program sets, as tmux shows them.
struct Modes {
  std::string alternate, cursor, keypadCursor, keypad;
  bool operator==(const Modes&) const = default;
};
Modes modesOf(const TmuxSession& s) {
  return {s.format("#{alternate_on}"), s.format("#{cursor_flag}"),
          s.format("#{keypad_cursor_flag}"), s.format("#{keypad_flag}")};
}
const Modes kShellModes{"0", "1", "0", "0"};

void enterPlay(const TmuxSession& session) {
  ASSERT_TRUE(menuDrawn(session.waitFor(menuDrawn, 30s)));
  session.sendKeys({"j"});
  session.waitForText(12, 30, "Saltar intro? (S/N)");
  session.sendKeys({"s"});
  const Pane pane = session.waitFor(playShown);
  ASSERT_TRUE(playShown(pane)) << pane.picture();
}

// --- an interactive shell with job control, as a user has it ---

class JobControl : public testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<TmuxSession>([](const std::filesystem::path& dir) {
      return "cd " + shellQuote(dir.string()) + " && PS1='$ ' exec sh -i";
    });
    type("stty -g > before");
    ASSERT_TRUE(session_->waitForFile("before").has_value());
    type("sh -c 'echo $$ > pid; exec " + kKrv + " --mute' 2> err");
    const auto pid = session_->waitForFile("pid");
    ASSERT_TRUE(pid.has_value());
    pid_ = std::stoi(*pid);
  }

  void type(const std::string& line) const {
    session_->typeText(line);
    session_->sendKeys({"Enter"});
  }

  // The game stopped by the signal a shell's Ctrl-Z sends: the shell's terminal is back.
  void suspend() {
    const Modes inGame = modesOf(*session_);
    ASSERT_EQ(inGame.alternate, "1");
    ASSERT_EQ(kill(pid_, SIGTSTP), 0);
    const Pane shell = session_->waitFor([](const Pane& p) { return p.contains("Stopped"); });
    ASSERT_TRUE(shell.contains("Stopped")) << shell.picture();
    EXPECT_EQ(modesOf(*session_), kShellModes);
    type("stty -g > during");
    ASSERT_TRUE(session_->waitForFile("during").has_value());
    EXPECT_EQ(session_->readFile("during"), session_->readFile("before"));
    inGame_ = inGame;
  }

  void resume() {
    type("fg");
    session_->waitFor([this](const Pane&) { return modesOf(*session_) == inGame_; }, 5s);
    EXPECT_EQ(modesOf(*session_), inGame_);
  }

  // Ends the game and checks the shell gets its terminal back as it was.
  void endAndCheckRestored() {
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    session_->waitFor([this](const Pane&) { return modesOf(*session_) == kShellModes; }, 5s);
    type("echo $? > status; stty -g > after");
    EXPECT_EQ(session_->waitForFile("status"), "143");
    ASSERT_TRUE(session_->waitForFile("after").has_value());
    EXPECT_EQ(session_->readFile("after"), session_->readFile("before"));
    EXPECT_EQ(modesOf(*session_), kShellModes);
  }

  std::unique_ptr<TmuxSession> session_;
  int pid_ = -1;
  Modes inGame_;
};

TEST_F(JobControl, SuspendAndResumeGiveBackTheInstructionsCellByCell) {
  ASSERT_TRUE(menuDrawn(session_->waitFor(menuDrawn, 30s)));
  session_->sendKeys({"i"});
  ASSERT_TRUE(instructionsShown(session_->waitFor(instructionsShown)));
  const Pane before = settled(*session_);
  suspend();
  // What the shell printed meanwhile is on the terminal's other screen; the game draws its
  // own again, whatever is there.
  resume();
  const Pane after = session_->waitFor(instructionsShown, 5s);
  expectSameScreen(before, settled(*session_));
  (void)after;
  // The game goes on: the instructions take a key and the menu follows.
  session_->sendKeys({"x"});
  ASSERT_TRUE(
      session_
          ->waitFor([](const Pane& p) { return p.text(3, 35, 10) == "DOZUZA KRV" || menuDrawn(p); },
                    10s)
          .contains("DOZUZA KRV"));
  endAndCheckRestored();
}

TEST_F(JobControl, SuspendAndResumeInPlayBringBackTheShipAndTheStatusLines) {
  enterPlay(*session_);
  suspend();
  resume();
  // Within a few frames: the status lines are drawn again every frame only where they
  // changed, so only a full redraw brings them back.
  const Pane pane = session_->waitFor(playShown, 3s);
  ASSERT_TRUE(playShown(pane)) << pane.picture();
  const std::string shipRow = pane.rowText(23);
  EXPECT_EQ(shipRow.find('W'), shipRow.rfind('W')) << pane.picture();
  endAndCheckRestored();
}

// --- a shell without job control (the pane's own sh): no stop can happen ---

std::string gameCommand(const std::filesystem::path& dir, const std::string& arguments,
                        const std::string& wrapper = "") {
  const std::string inner = "echo $$ > pid; exec " + wrapper + shellQuote(kKrv) + " \"$@\"";
  return "cd " + shellQuote(dir.string()) + " && stty -g > before; sh -c " + shellQuote(inner) +
         " krv " + arguments + " 2> err; echo $? > status; stty -g > after; exec sleep 600";
}

std::unique_ptr<TmuxSession> startGame(const std::string& arguments,
                                       const std::string& wrapper = "") {
  return std::make_unique<TmuxSession>(
      [&](const std::filesystem::path& dir) { return gameCommand(dir, arguments, wrapper); });
}

int pidOf(const TmuxSession& session) {
  const auto pid = session.waitForFile("pid");
  return pid ? std::stoi(*pid) : -1;
}

void expectRestored(const TmuxSession& session, const std::string& status) {
  EXPECT_EQ(session.waitForFile("status"), status);
  ASSERT_TRUE(session.waitForFile("after").has_value());
  EXPECT_EQ(session.readFile("after"), session.readFile("before"));
  EXPECT_EQ(modesOf(session), kShellModes);
}

TEST(WithoutJobControl, SuspendRedrawsTheWholeScreenAndPlayGoesOn) {
  const auto session = startGame("--mute");
  ASSERT_TRUE(menuDrawn(session->waitFor(menuDrawn, 30s)));
  session->sendKeys({"i"});
  ASSERT_TRUE(instructionsShown(session->waitFor(instructionsShown)));
  const Pane before = settled(*session);
  const Modes inGame = modesOf(*session);
  // Something else writes over the game's screen first; the redraw must not trust it.
  { std::ofstream(session->format("#{pane_tty}")) << "\033[2J\033[5;5HGARBAGE"; }
  ASSERT_EQ(kill(pidOf(*session), SIGTSTP), 0);
  std::this_thread::sleep_for(500ms);
  expectSameScreen(before, settled(*session));
  EXPECT_EQ(modesOf(*session), inGame);
  // A typed Ctrl-Z is a key like any other: it ends the instructions' wait.
  session->sendKeys({"C-z"});
  const Pane menu = session->waitFor([](const Pane& p) { return p.contains("DOZUZA KRV"); }, 10s);
  ASSERT_TRUE(menu.contains("DOZUZA KRV")) << menu.picture();
  ASSERT_EQ(kill(pidOf(*session), SIGTERM), 0);
  expectRestored(*session, "143");
}

// --- every signal that ends a program ---

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, RestoresTheTerminalAndEndsWith128PlusTheSignal) {
  const auto session = startGame("--mute");
  session->waitForText(3, 35, "DOZUZA KRV");
  ASSERT_EQ(kill(pidOf(*session), GetParam()), 0);
  expectRestored(*session, std::to_string(128 + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                         SIGPROF, SIGXCPU, SIGXFSZ),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A crash gives the terminal back and then dies of its signal, so a core dump is still
// made. The wrapper tells a death by the signal from an exit with the same number; the
// sanitizer is told to leave these signals to the program.
class FatalSignal : public testing::TestWithParam<int> {};

TEST_P(FatalSignal, RestoresTheTerminalAndStillDiesOfTheSignal) {
  const std::string wrapper =
      "env ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
      "handle_abort=0 perl -e 'system @ARGV; open my $f, \">\", \"died-of\"; "
      "print $f ($? & 127), \"\\n\"; exit 1' ";
  const auto session = startGame("--mute", wrapper);
  session->waitForText(3, 35, "DOZUZA KRV");
  // The game is perl's child; its pid is not in the file (perl's is), so find it by name.
  const RunResult found = run({"pgrep", "-P", std::to_string(pidOf(*session)), "-x", "krv"});
  ASSERT_EQ(found.status, 0) << found.err;
  ASSERT_EQ(kill(std::stoi(found.out), GetParam()), 0);
  EXPECT_EQ(session->waitForFile("died-of"), std::to_string(GetParam()));
  expectRestored(*session, "1");
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- a terminal that stops reading, as after XOFF ---

// Output of the pane's terminal suspended and resumed, as Ctrl-S and Ctrl-Q do it.
void stopOutput(const TmuxSession& session, bool stop) {
  const int fd = ::open(session.format("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tcflow(fd, stop ? TCOOFF : TCOON), 0);
  ::close(fd);
}

TEST(StalledTerminal, DropsFramesAndThenDrawsTheWholeScreen) {
  // Two games at once: the first menu's stars are the same in every run, so the game that
  // was held up must end with the very screen of the one that was not.
  const auto held = startGame("--mute");
  const auto free = startGame("--mute");
  held->waitForText(3, 35, "DOZUZA KRV");
  stopOutput(*held, true);
  // The rest of the menu is drawn while nothing reaches the terminal.
  ASSERT_TRUE(menuDrawn(free->waitFor(menuDrawn, 30s)));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(menuDrawn(held->capture()));
  stopOutput(*held, false);
  ASSERT_TRUE(menuDrawn(held->waitFor(menuDrawn, 5s)));
  expectSameScreen(settled(*free), settled(*held));
  // And the game never stopped for it: it takes a key at once.
  held->sendKeys({"i"});
  EXPECT_TRUE(instructionsShown(held->waitFor(instructionsShown, 5s)));
  ASSERT_EQ(kill(pidOf(*held), SIGTERM), 0);
  expectRestored(*held, "143");
}

class StalledTerminalSignal : public testing::TestWithParam<int> {};

TEST_P(StalledTerminalSignal, EndsTheGameWithin100Ms) {
  const auto session = startGame("--mute");
  enterPlay(*session);
  stopOutput(*session, true);
  // A few frames that cannot go out.
  std::this_thread::sleep_for(1s);
  const int pid = pidOf(*session);
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto sent = Clock::now();
  ASSERT_EQ(kill(pid, GetParam()), 0);
  while (std::filesystem::exists(proc) && Clock::now() - sent < 5s) {
    std::this_thread::sleep_for(2ms);
  }
  const auto took = Clock::now() - sent;
  EXPECT_LT(took, 100ms) << std::chrono::duration<double, std::milli>(took).count() << " ms";
  EXPECT_EQ(session->waitForFile("status"), std::to_string(128 + GetParam()));
  stopOutput(*session, false);
  // Best effort only while the terminal did not read; once it reads, the settings are back.
  ASSERT_TRUE(session->waitForFile("after").has_value());
  EXPECT_EQ(session->readFile("after"), session->readFile("before"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminalSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- mouse reporting a program before left on ---

TEST(MouseReports, AreSwitchedOffAndReadAsNoKeys) {
  const auto session = std::make_unique<TmuxSession>([](const std::filesystem::path& dir) {
    return "cd " + shellQuote(dir.string()) + " && printf '\\033[?1000h\\033[?1006h'; sh -c " +
           shellQuote("echo $$ > pid; exec " + shellQuote(kKrv) + " --mute") + "; exec sleep 600";
  });
  ASSERT_TRUE(menuDrawn(session->waitFor(menuDrawn, 30s)));
  EXPECT_EQ(session->format("#{mouse_any_flag}"), "0");
  EXPECT_EQ(session->format("#{mouse_sgr_flag}"), "0");
  // Clicks at column 68 in the X10, SGR and urxvt forms: the X10 one holds a "d" that
  // would open the difficulty menu.
  session->typeText("\033[M d%\033[<0;68;5M\033[<0;68;5m\033[32;68;5M");
  std::this_thread::sleep_for(800ms);
  const Pane still = session->capture();
  EXPECT_TRUE(menuDrawn(still)) << still.picture();
  EXPECT_FALSE(still.contains("(F)acil")) << still.picture();
  session->sendKeys({"i"});
  EXPECT_TRUE(instructionsShown(session->waitFor(instructionsShown, 5s)));
}

}  // namespace
}  // namespace krv::e2e
