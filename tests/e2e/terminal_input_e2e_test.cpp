// The real binary in tmux given what terminals send besides the player's keys: sequences
// with modifiers that end in the game's letters, Alt with keys of all kinds, replies meant for
// another program, a stream of focus reports; and what it finds on the terminal at start
// (a line-drawing set left selected, a description that is a FIFO) and at exit (a terminal
// whose output is stopped).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;

// The pane's command: `before` runs in the shell first; the game's pid and status go to
// files in `dir`, and the pane stays open afterwards.
std::string gameCommand(const std::filesystem::path& dir, const std::string& before,
                        const std::string& environment = {}) {
  const std::string d = shellQuote(dir.string());
  const std::string inner = "echo $$ > " + d + "/pid; exec " + shellQuote(kKrv) + " --mute";
  return before + "; " + environment + " sh -c " + shellQuote(inner) + "; echo $? > " + d +
         "/status; echo SHELL-AFTER; exec sleep 600";
}

class TerminalInput : public testing::Test {
 protected:
  void start(const std::string& before = "true", const std::string& environment = {}) {
    session_ = std::make_unique<TmuxSession>(
        [&](const std::filesystem::path& dir) { return gameCommand(dir, before, environment); });
  }

  TmuxSession& session() { return *session_; }

  // Raw bytes, as a terminal would send them.
  void sendBytes(const std::string& bytes) {
    std::vector<std::string> args = {"send-keys", "-t", "krv", "-H"};
    for (unsigned char c : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      args.emplace_back(hex);
    }
    session().tmux(args);
  }

  Pane waitForMenu() { return session().waitForText(23, 32, "ZEM SOFTWARE 2006", 30s); }

  static bool menuShown(const Pane& p) {
    return p.text(9, 36, 7) == "(J)ugar" && p.text(23, 32, 17) == "ZEM SOFTWARE 2006";
  }

  static bool playShown(const Pane& p) {
    return p.text(1, 70, 4) == "Nvl:" && p.find(23, "W").has_value();
  }

  Pane enterPlay() {
    EXPECT_TRUE(menuShown(waitForMenu()));
    session().sendKeys({"j"});
    session().waitForText(12, 30, "Saltar intro? (S/N)");
    session().sendKeys({"s"});
    return session().waitFor(playShown);
  }

  bool ended() { return session().waitForFile("status", 0ms).has_value(); }

  std::unique_ptr<TmuxSession> session_;
};

struct Sent {
  const char* name;
  std::string bytes;
};

// What must not act at the menu: each once, then a long look, then a real key still acts.
const std::vector<Sent> kNotTheMenusKeys = {
    {"shiftKeypadStarEndsInJ", "\033O2j"},
    {"ctrlSs3EndsInD", "\033O5d"},
    {"shiftKeypadDotEndsInN", "\033O2n"},
    {"shiftKeypad3EndsInS", "\033O2s"},
    {"kittyVersionReplyHoldsIAndT", "\033P>|kitty(0.26.5)\033\\"},
    {"backgroundColourReply", "\033]11;rgb:0000/0000/0000\033\\"},
    {"xtermCtrlJInModifyOtherKeys", "\033[27;5;106~"},
    {"altS", "\033s"},
    {"altI", "\033i"},
};

TEST_F(TerminalInput, SequencesEndingInMenuLettersDoNothingAtTheMenu) {
  start();
  ASSERT_TRUE(menuShown(waitForMenu()));
  for (const Sent& s : kNotTheMenusKeys) sendBytes(s.bytes);
  std::this_thread::sleep_for(1500ms);
  const Pane after = session().capture();
  EXPECT_TRUE(menuShown(after)) << after.picture();
  EXPECT_FALSE(after.contains("Teclas")) << "the instructions opened";
  EXPECT_FALSE(ended()) << "the game left";
  // The keys themselves still work.
  session().sendKeys({"i"});
  EXPECT_EQ(session().waitForText(3, 37, "Teclas").text(3, 37, 6), "Teclas");
}

TEST_F(TerminalInput, AltCombinationsRepliesAndModifiedKeysDoNotEndPlay) {
  start();
  const Pane play = enterPlay();
  ASSERT_TRUE(playShown(play)) << play.picture();
  const std::vector<Sent> sent = {
      {"altDigit", "\0331"},
      {"altSpace", "\033 "},
      {"altEnter", "\033\r"},
      {"altNTilde", "\033\xC3\xB1"},
      {"ss3EndsInS", "\033O2s"},
      {"ctrlKeypadPlus", "\033O5k"},
      {"oscReply", "\033]11;rgb:ffff/ffff/ffff\007"},
      {"dcsReply", "\033P>|kitty(0.26.5)\033\\"},
      {"focusOut", "\033[O"},
      {"focusIn", "\033[I"},
  };
  for (const Sent& s : sent) {
    sendBytes(s.bytes);
    std::this_thread::sleep_for(100ms);
  }
  // The menu, had any of them taken the game back to it, would be drawn in full by now.
  std::this_thread::sleep_for(7s);
  const Pane now = session().capture();
  EXPECT_FALSE(menuShown(now)) << now.picture();
  EXPECT_FALSE(ended());
  // Escape itself still leaves.
  session().sendKeys({"Escape"});
  EXPECT_TRUE(menuShown(waitForMenu()));
}

// The first menu's items come one a second; focus reports, which are no key presses, must
// not cut those pauses short.
TEST_F(TerminalInput, FocusReportsDoNotShortenTheMenusPauses) {
  // Focus reporting left on by an earlier program.
  start("printf '\\033[?1004h'");
  session().waitForText(3, 35, "DOZUZA KRV", 30s);
  const auto titleShown = Clock::now();
  std::optional<Clock::time_point> makerShown;
  while (!makerShown && Clock::now() - titleShown < 15s) {
    sendBytes("\033[O");
    std::this_thread::sleep_for(125ms);
    sendBytes("\033[I");
    std::this_thread::sleep_for(125ms);
    if (session().capture().text(23, 32, 17) == "ZEM SOFTWARE 2006") makerShown = Clock::now();
  }
  ASSERT_TRUE(makerShown.has_value());
  // Five one-second pauses lie between the title and the maker line.
  EXPECT_GE(*makerShown - titleShown, 4500ms);
}

// A program before left the line-drawing set selected; the menu's lower-case letters must
// come out as letters whatever the description's own reset does.
class LineDrawingSetLeft : public TerminalInput, public testing::WithParamInterface<const char*> {};

TEST_P(LineDrawingSetLeft, TheMenuShowsPlainLetters) {
  start("printf '\\033(0'", std::string("TERM=") + GetParam());
  const Pane menu = waitForMenu();
  EXPECT_EQ(menu.text(9, 36, 7), "(J)ugar") << menu.picture();
  EXPECT_EQ(menu.text(10, 34, 12), "(D)ificultad") << menu.picture();
  EXPECT_EQ(menu.text(11, 32, 15), "(I)nstrucciones") << menu.picture();
}

INSTANTIATE_TEST_SUITE_P(Types, LineDrawingSetLeft,
                         testing::Values("st-256color", "linux", "tmux-256color"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// A FIFO where the description should be: nothing ever writes to it, and the game must
// start all the same, from the next directory that has the description.
TEST_F(TerminalInput, ADescriptionThatIsAFifoDoesNotHoldTheStart) {
  const std::filesystem::path fifos =
      std::filesystem::temp_directory_path() / ("krv-fifo-terminfo-" + std::to_string(getpid()));
  std::filesystem::create_directories(fifos / "t");
  ASSERT_EQ(mkfifo((fifos / "t" / "tmux-256color").c_str(), 0600), 0);
  start("true", "TERMINFO=" + shellQuote(fifos.string()));
  const Pane title = session().waitForText(3, 35, "DOZUZA KRV", 10s);
  EXPECT_EQ(title.text(3, 35, 10), "DOZUZA KRV") << title.picture();
  std::filesystem::remove_all(fifos);
}

// The terminal stops reading (its output stopped, as XOFF or tcflow do) and the game is
// told to end: it ends at once, and the terminal gets its screen, cursor and keypad back.
TEST_F(TerminalInput, EndingWhileOutputIsStoppedStillRestoresTheTerminal) {
  start();
  ASSERT_TRUE(menuShown(waitForMenu()));
  const auto pid = session().waitForFile("pid");
  ASSERT_TRUE(pid.has_value());
  const std::string tty = session().format("#{pane_tty}");
  const int fd = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << tty;
  ASSERT_EQ(tcflow(fd, TCOOFF), 0);
  // The game keeps drawing stars into the stopped terminal for a moment.
  session().sendKeys({"i"});
  std::this_thread::sleep_for(300ms);
  const auto told = Clock::now();
  ASSERT_EQ(kill(std::stoi(*pid), SIGTERM), 0);
  EXPECT_EQ(session().waitForFile("status", 5s), std::to_string(128 + SIGTERM));
  EXPECT_LT(Clock::now() - told, 2s);
  tcflow(fd, TCOON);
  ::close(fd);
  const Pane after = session().waitFor([](const Pane& p) { return p.contains("SHELL-AFTER"); });
  EXPECT_TRUE(after.contains("SHELL-AFTER")) << after.picture();
  EXPECT_EQ(session().format("#{alternate_on}"), "0");
  EXPECT_EQ(session().format("#{cursor_flag}"), "1");
  EXPECT_EQ(session().format("#{keypad_flag}"), "0");
}

// The size message of a terminal too small is written once and stays; it is not redrawn
// with every frame of play.
TEST_F(TerminalInput, TooSmallInPlayTheSizeMessageIsWrittenOnce) {
  start();
  ASSERT_TRUE(playShown(enterPlay()));
  session().resize(70, 20);
  const Pane message = session().waitFor(
      [](const Pane& p) { return p.contains("Agrandá la terminal") && p.contains("70x20"); });
  ASSERT_TRUE(message.contains("70x20")) << message.picture();
  const std::string log = (session().dir() / "out").string();
  session().tmux({"pipe-pane", "-t", "krv", "-o", "cat >> " + shellQuote(log)});
  const auto logged = [&log] {
    std::error_code error;
    const auto size = std::filesystem::file_size(log, error);
    return error ? 0 : size;
  };
  std::this_thread::sleep_for(3s);
  // Nothing at all is due while the message stands: no frame shows.
  EXPECT_EQ(logged(), 0U);
  // A new size is a new message, and the log sees it.
  session().resize(71, 20);
  session().waitFor([](const Pane& p) { return p.contains("71x20"); });
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(logged(), 0U);
  session().tmux({"pipe-pane", "-t", "krv"});
  EXPECT_FALSE(ended());
}

}  // namespace
}  // namespace krv::e2e
