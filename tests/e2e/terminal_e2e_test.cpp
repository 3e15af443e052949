// The real binary in a real terminal: what only the terminal path can break. Each test
// starts the game in a tmux server of its own, inside a shell that records the terminal's
// settings before and after it.
#include <gtest/gtest.h>

#include <signal.h>
#include <ostream>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/harness/proc_status.h"
#include "support/harness/tmux.h"

namespace krv::e2e {
namespace {

const std::string kKrv = KRV_BINARY;
// The same program around pictures the game never shows.
const std::string kPictures = KRV_PICTURES;

// The shell line that runs the game: its pid, its exit status and the terminal settings
// around it go to files in `dir`; the lines printed before and after show in the pane once
// the game has given the terminal back. The pane then stays open, as a user's would.
std::string gameCommand(const std::filesystem::path& dir, const std::string& arguments,
                        const std::string& program = kKrv) {
  const std::string d = shellQuote(dir.string());
  const std::string inner = "echo $$ > " + d + "/pid; exec " + shellQuote(program) + " \"$@\"";
  return "stty -a > " + d + "/stty-before; echo SHELL-BEFORE; sh -c " + shellQuote(inner) +
         " krv " + arguments + "; echo $? > " + d + "/status; stty -a > " + d +
         "/stty-after; echo SHELL-AFTER; exec sleep 600";
}

struct Placed {
  int row;
  int column;
  const char* text;
  int colour;
};

Pane waitForPlay(TmuxSession& session) {
  return session.waitFor([](const Pane& p) {
    return p.text(1, 70, 4) == "Nvl:" && p.find(23, "W").has_value() && p.find(1, "X");
  });
}

class TerminalGame : public testing::Test {
 protected:
  void start(const SessionOptions& options = {}, const std::string& arguments = "--mute",
             const std::string& program = kKrv) {
    session_ = std::make_unique<TmuxSession>(
        [&](const std::filesystem::path& dir) { return gameCommand(dir, arguments, program); },
        options);
  }

  TmuxSession& session() { return *session_; }

  // Waits for the main menu to be drawn in full: its last line is the maker's.
  Pane waitForMenu(int top = 0, int left = 0) {
    Pane pane = session().waitForText(23 + top, 32 + left, "ZEM SOFTWARE 2006");
    EXPECT_EQ(pane.text(23 + top, 32 + left, 17), "ZEM SOFTWARE 2006") << pane.picture();
    return pane;
  }

  // From the main menu, drawn in full, to play at level 1 with the intro skipped.
  void playFromTheMenu() {
    waitForMenu();
    session().sendKeys({"j"});
    session().waitForText(12, 30, "Saltar intro? (S/N)");
    session().sendKeys({"s"});
    waitForPlay(session());
  }

  static void expectPlaced(const Pane& pane, const Placed& p, int top = 0, int left = 0) {
    const int row = p.row + top;
    const int column = p.column + left;
    const std::string text = p.text;
    ASSERT_EQ(pane.text(row, column, cellCount(text)), text) << "row " << p.row << "\n"
                                                             << pane.picture();
    for (int c = column; c < column + cellCount(text); ++c) {
      if (pane.cell(row, c).glyph == " ") continue;
      EXPECT_EQ(pane.pcForeground(row, c), p.colour) << text << " at column " << c;
    }
  }

  enum class Background { checked, unchecked };

  static void expectMainMenu(const Pane& pane, int top = 0, int left = 0,
                             Background background = Background::checked) {
    expectPlaced(pane, {3, 35, "DOZUZA KRV", 14}, top, left);
    for (int i = 0; i < 10; ++i) {
      const PaneCell& cell = pane.cell(3 + top, 35 + left + i);
      if (cell.glyph != " ") {
        EXPECT_TRUE(cell.blink) << "the title blinks";
      }
    }
    for (const Placed& item : {Placed{9, 36, "(J)ugar", 10}, Placed{10, 34, "(D)ificultad", 10},
                               Placed{11, 32, "(I)nstrucciones", 10}, Placed{12, 36, "(S)alir", 10},
                               Placed{23, 32, "ZEM SOFTWARE 2006", 4}}) {
      expectPlaced(pane, item, top, left);
      EXPECT_FALSE(pane.cell(item.row + top, item.column + left).blink) << item.text;
    }
    if (background == Background::unchecked) return;
    // Colour 0 must stay invisible on a light terminal too: no cell on the default background.
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(pane.cell(row + top, column + left).background, 0)
            << "row " << row << ", column " << column;
      }
    }
  }

  // After the game: the shell's own screen is back, and with it the terminal as it was.
  void expectTerminalRestored(const std::string& status) {
    EXPECT_EQ(session().waitForFile("status"), status);
    ASSERT_TRUE(session().waitForFile("stty-after").has_value());
    EXPECT_EQ(session().readFile("stty-after"), session().readFile("stty-before"));
    const Pane pane = session().waitFor([](const Pane& p) { return p.contains("SHELL-AFTER"); });
    EXPECT_TRUE(pane.contains("SHELL-BEFORE")) << pane.picture();
    EXPECT_EQ(session().format("#{alternate_on}"), "0");
    EXPECT_EQ(session().format("#{cursor_flag}"), "1");
    EXPECT_EQ(session().format("#{keypad_cursor_flag}"), "0");
    EXPECT_EQ(session().format("#{keypad_flag}"), "0");
  }

  int gamePid() {
    const auto pid = session().waitForFile("pid");
    return pid ? std::stoi(*pid) : -1;
  }

  std::unique_ptr<TmuxSession> session_;
};

class MainMenuOnTerminal : public TerminalGame, public testing::WithParamInterface<const char*> {};

TEST_P(MainMenuOnTerminal, ShowsTitleItemsAndMakerInTheirColours) {
  start({.term = GetParam()});
  const Pane pane = waitForMenu();
  expectMainMenu(pane);
  EXPECT_EQ(session().format("#{alternate_on}"), "1");
  EXPECT_EQ(session().format("#{cursor_flag}"), "0") << "the cursor is hidden";
}

// With 16 colours the bright ones are the terminal's bright colours; with 8, bold ones.
INSTANTIATE_TEST_SUITE_P(Terminals, MainMenuOnTerminal, testing::Values("tmux-256color", "screen"),
                         [](const auto& info) {
                           return std::string(info.param) == "screen" ? "eightColours"
                                                                      : "sixteenColours";
                         });

TEST_F(TerminalGame, PlayShowsItsFirstFrameMovesTheShipAndEscapeLeavesForTheMenu) {
  start();
  waitForMenu();
  session().sendKeys({"j"});
  Pane pane = session().waitForText(12, 30, "Saltar intro? (S/N)");
  expectPlaced(pane, {12, 30, "Saltar intro? (S/N)", 9});
  session().sendKeys({"s"});

  pane = waitForPlay(session());
  expectPlaced(pane, {1, 70, "Nvl:   1", 10});
  expectPlaced(pane, {2, 70, "vida:  4", 9});
  // The score's leading blank falls on the label's colon.
  expectPlaced(pane, {3, 70, "Puntos 0", 4});
  expectPlaced(pane, {23, 40, "W", 9});
  const auto enemy = pane.find(1, "X");
  ASSERT_TRUE(enemy.has_value());
  EXPECT_NEAR(*enemy, 45, 2) << "the enemy starts at column 45 and moves one column a frame";
  EXPECT_EQ(pane.pcForeground(1, *enemy), 1) << "the enemy of level 1 is blue";
  EXPECT_EQ(session().format("#{cursor_flag}"), "0");

  // The ship moves one column per key, away from the enemy first.
  for (const auto& [key, column] : {std::pair{"a", 39}, {"a", 38}, {"s", 39}}) {
    session().sendKeys({key});
    pane = session().waitFor([column = column](const Pane& p) {
      const std::string row = p.rowText(23);
      return p.text(23, column, 1) == "W" && row.find('W') == row.rfind('W');
    });
    expectPlaced(pane, {23, column, "W", 9});
  }

  // A bare Escape is taken at once, not after a long wait for the rest of a sequence.
  session().sendKeys({"Escape"});
  const auto sent = Clock::now();
  pane = session().waitFor([](const Pane& p) { return p.text(1, 70, 4) != "Nvl:"; }, 5s);
  EXPECT_LT(Clock::now() - sent, 800ms);
  pane = waitForMenu();
  expectMainMenu(pane);
}

// The times the game's thread has gone to sleep, from the kernel's count.
long sleepsOf(pid_t pid) {
  return statusField(pid, "voluntary_ctxt_switches").value_or(-1);
}

// In play at level 1 a frame lasts 0.2 s and the game sleeps once in it, until the frame's
// deadline; a shot's flight adds a pause or two. Woken early to make up for a poll that may
// end late, it slept twice a frame: 38 times in 4 s where now some 21.
TEST_F(TerminalGame, PlaySleepsOnceAFrame) {
  start();
  playFromTheMenu();
  const int pid = gamePid();
  // A lost life's explosion waits on every one of its tones: a stretch with one is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string lives = session().capture().text(2, 77, 1);
    const long before = sleepsOf(pid);
    std::this_thread::sleep_for(4s);
    const long after = sleepsOf(pid);
    if (session().capture().text(2, 77, 1) != lives) continue;
    ASSERT_GE(before, 0);
    EXPECT_GE(after - before, 19) << "20 frames";
    EXPECT_LE(after - before, 32);
    return;
  }
  FAIL() << "a life was lost in every stretch";
}

// TERM naming another terminal than the one in use is common; the keys it sends then are not
// those of the description, and none of them may read as the Escape that leaves play.
TEST_F(TerminalGame, KeysFromAnotherTerminalTypeDoNotEndPlay) {
  start({.term = "xterm-256color"});
  playFromTheMenu();
  for (const char* key : {"Home", "End", "F5", "IC", "DC", "PPage", "C-Up", "S-F3", "M-Up"}) {
    session().sendKeys({key});
  }
  // Each key is taken by one frame of 0.2 s; all have been read well within three seconds.
  const auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    const Pane pane = session().capture();
    // The frame's random star may stand on one cell of the label until the next frame.
    const std::string label = pane.text(1, 70, 4);
    int same = 0;
    for (std::size_t i = 0; i < label.size() && i < 4; ++i) same += label[i] == "Nvl:"[i];
    ASSERT_GE(same, 3) << pane.picture();
    std::this_thread::sleep_for(100ms);
  }
  session().sendKeys({"Escape"});
  // Where the description claims background colour erase, the game clears on black with one
  // sequence, and tmux's capture leaves such cleared cells out: their colour cannot be read.
  expectMainMenu(waitForMenu(), 0, 0, Background::unchecked);
}

TEST_F(TerminalGame, IntroStoryShowsAccentedLettersAsTheirGlyphs) {
  start();
  waitForMenu();
  session().sendKeys({"j"});
  session().waitForText(12, 30, "Saltar intro? (S/N)");
  session().sendKeys({"n"});
  // One cell per character: "ñ" and "á" are single CP437 codes on screen.
  const std::string line9 = "en el poder desde ya hace 20 años, utilizando como herramientas para";
  Pane pane = session().waitForText(9, 6, line9);
  expectPlaced(pane, {9, 6, "en el poder desde ya hace 20 años,", 10});
  EXPECT_EQ(pane.text(7, 2, 75),
            "16 aspirantes a gobernar el planeta, y de los cuales morirán 15 de ellos...");
  EXPECT_EQ(pane.cell(9, 36).glyph, "ñ");
}

struct BellCase {
  const char* name;
  const char* arguments;
  bool bellsExpected;
};

void PrintTo(const BellCase& c, std::ostream* os) {
  *os << c.name;
}

class BellOnTerminal : public TerminalGame, public testing::WithParamInterface<BellCase> {};

// Every shot rings the bell. Without a sound device the terminal's BEL is the bell; with
// --mute nothing sounds, and no BEL byte may reach the terminal.
TEST_P(BellOnTerminal, ShotsRingTheTerminalBellOnlyWhenNotMuted) {
  const BellCase& c = GetParam();
  session_ = std::make_unique<TmuxSession>([&](const std::filesystem::path& dir) {
    // An audio driver that does not exist: there is no sound device, wherever this runs.
    return "export SDL_AUDIODRIVER=krv-no-such-driver; " + gameCommand(dir, c.arguments);
  });
  const std::filesystem::path log = session().dir() / "output";
  ASSERT_EQ(session()
                .tmux({"pipe-pane", "-o", "-t", "krv", "exec cat >> " + shellQuote(log.string())})
                .status,
            0);
  playFromTheMenu();
  // Three shots of the player's, one a frame at most, and whatever the enemy fires in the
  // seconds of play around them.
  for (int shot = 0; shot < 3; ++shot) {
    session().sendKeys({"k"});
    std::this_thread::sleep_for(700ms);
  }
  std::this_thread::sleep_for(2s);
  session().sendKeys({"Escape"});
  waitForMenu();
  // The pipe is written by a process of tmux's: wait for its writes to settle.
  std::string bytes;
  for (auto until = Clock::now() + 3s; Clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    const std::string now = session().readFile("output");
    if (!now.empty() && now == bytes) break;
    bytes = now;
  }
  ASSERT_FALSE(bytes.empty()) << "nothing reached the log of the terminal's output";
  const auto bells = std::count(bytes.begin(), bytes.end(), '\a');
  if (c.bellsExpected) {
    EXPECT_GE(bells, 3) << "one BEL for each of the player's shots at least";
  } else {
    EXPECT_EQ(bells, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sound, BellOnTerminal,
                         testing::Values(BellCase{"muted", "--mute", false},
                                         BellCase{"withoutDevice", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalGame, LeavingShowsTheFarewellAndEndsWithStatusZero) {
  start();
  waitForMenu();
  session().sendKeys({"s"});
  const Pane pane = session().waitForText(12, 25, "!Gracias Por Jugar DOZUZA KRV!");
  expectPlaced(pane, {12, 25, "!Gracias Por Jugar DOZUZA KRV!", 14});
  EXPECT_TRUE(pane.cell(12, 25).blink);
  expectTerminalRestored("0");
}

TEST_F(TerminalGame, CtrlCEndsTheProgramWithStatus130) {
  start();
  // In the middle of the menu's pauses.
  session().waitForText(3, 35, "DOZUZA KRV");
  session().sendKeys({"C-c"});
  expectTerminalRestored("130");
}

// The game never passes an argument out of range; the program's way out for one is seen
// around a picture that does, after its first screen.
TEST_F(TerminalGame, IllegalFunctionCallIsReportedOnTheRestoredTerminal) {
  start({}, "illegal --mute", kPictures);
  expectTerminalRestored("1");
  const Pane pane = session().capture();
  EXPECT_TRUE(pane.contains("Illegal function call")) << pane.picture();
}

class SignalEndsTheGame : public TerminalGame, public testing::WithParamInterface<int> {};

TEST_P(SignalEndsTheGame, WithTheTerminalRestored) {
  start();
  session().waitForText(3, 35, "DOZUZA KRV");
  const int pid = gamePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  expectTerminalRestored(std::to_string(128 + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndsTheGame, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(TerminalGame, SignalDuringPlayEndsTheGameToo) {
  start();
  playFromTheMenu();
  ASSERT_EQ(kill(gamePid(), SIGTERM), 0);
  expectTerminalRestored("143");
}

TEST_F(TerminalGame, SmallTerminalAsksForMoreRoomAndTheGameComesBackWhenThereIs) {
  start({.width = 60, .height = 20});
  Pane pane = session().waitFor([](const Pane& p) {
    return p.contains("Agrandá la terminal") && p.contains("80x25") && p.contains("60x20");
  });
  EXPECT_TRUE(pane.contains("60x20")) << pane.picture();
  EXPECT_EQ(session().format("#{alternate_on}"), "1");

  // The game has gone on underneath: at 100x31 the whole menu shows, centred.
  session().resize(100, 31);
  pane = waitForMenu(3, 10);
  expectMainMenu(pane, 3, 10);
  EXPECT_FALSE(pane.contains("Agrandá"));

  session().resize(79, 25);
  pane = session().waitFor([](const Pane& p) { return p.contains("79x25"); });
  EXPECT_TRUE(pane.contains("Agrandá la terminal")) << pane.picture();
  EXPECT_FALSE(pane.contains("DOZUZA KRV"));

  session().resize(80, 25);
  pane = waitForMenu();
  expectMainMenu(pane);
}

TEST_F(TerminalGame, StdinThatIsNotATerminalEndsWithStatus2BeforeAnythingIsDrawn) {
  start({}, "--mute < /dev/null");
  expectTerminalRestored("2");
  const Pane pane = session().capture();
  EXPECT_TRUE(pane.contains("krv: standard input is not a terminal")) << pane.picture();
  // Nothing but the shell's lines and the message.
  int rowsWithText = 0;
  for (int row = 1; row <= 25; ++row) {
    if (pane.rowText(row).find_first_not_of(' ') != std::string::npos) ++rowsWithText;
  }
  EXPECT_LE(rowsWithText, 4) << pane.picture();
}

// A type the terminfo database does not describe, or one whose terminal cannot be driven
// (no cursor addressing of ECMA-48's kind, or no clear): the game says so in one line and
// leaves the terminal as it was.
class TerminalTypeNotDriven : public TerminalGame,
                              public testing::WithParamInterface<const char*> {};

TEST_P(TerminalTypeNotDriven, EndsWithStatus2BeforeAnythingIsDrawn) {
  const std::string type = GetParam();
  session_ = std::make_unique<TmuxSession>([&type](const std::filesystem::path& dir) {
    return "TERM=" + type + "; export TERM; " + gameCommand(dir, "--mute");
  });
  expectTerminalRestored("2");
  const Pane pane = session().capture();
  const std::string message = "krv: cannot drive a terminal of type '" + type + "'";
  EXPECT_TRUE(pane.contains(message)) << pane.picture();
  // The shell's two lines and the message, nothing else.
  int rowsWithText = 0;
  for (int row = 1; row <= 25; ++row) {
    if (pane.rowText(row).find_first_not_of(' ') != std::string::npos) ++rowsWithText;
  }
  EXPECT_EQ(rowsWithText, 3) << pane.picture();
}

INSTANTIATE_TEST_SUITE_P(Types, TerminalTypeNotDriven,
                         testing::Values("no-such-terminal", "dumb", "vt52", "adm3a"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(TerminalGameOutsideATerminal, StdoutThatIsNotATerminalEndsWithStatus2AndWritesNothing) {
  const RunResult result = run({kKrv, "--mute"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("not a terminal"), std::string::npos) << result.err;
}

// The program as a shell runs it: each invocation's status and the first line it writes to
// standard output and to standard error, with standard output redirected where the case says.
struct CommandLineCase {
  const char* name;
  std::string arguments;  // as typed after "krv" in a shell
  int status;
  std::string firstOut;
  std::string firstErr;
  bool tryHelp;  // whether "Try 'krv --help' ..." follows on standard error
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, EndsWithItsStatusAndFirstLine) {
  const CommandLineCase& c = GetParam();
  const RunResult result = run({"sh", "-c", shellQuote(kKrv) + " " + c.arguments});
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(firstLine(result.out), c.firstOut) << result.out;
  EXPECT_EQ(firstLine(result.err), c.firstErr) << result.err;
  const std::string tryHelp = "Try 'krv --help' for more information.\n";
  if (c.tryHelp) {
    EXPECT_EQ(result.err, c.firstErr + "\n" + tryHelp);
  } else {
    EXPECT_EQ(result.err.find(tryHelp), std::string::npos) << result.err;
  }
}

const std::string kUsageLine =
    "Usage: krv [--window [--square-pixels]] [--mute] [--wav FILE] [--record FILE]";
const std::string kVersionLine = std::string("krv ") + KRV_VERSION;

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    testing::Values(
        CommandLineCase{"help", "--help", 0, kUsageLine, "", false},
        CommandLineCase{"shortHelp", "-h", 0, kUsageLine, "", false},
        CommandLineCase{"version", "--version", 0, kVersionLine, "", false},
        CommandLineCase{"shortVersion", "-V", 0, kVersionLine, "", false},
        CommandLineCase{"unknownLong", "--bogus", 2, "", "krv: unrecognized option '--bogus'",
                        true},
        CommandLineCase{"unknownShort", "-x", 2, "", "krv: invalid option -- 'x'", true},
        CommandLineCase{"noShortWindow", "-w", 2, "", "krv: invalid option -- 'w'", true},
        CommandLineCase{"operand", "--mute play", 2, "", "krv: extra operand 'play'", true},
        CommandLineCase{"wavWithoutFile", "--wav", 2, "",
                        "krv: option '--wav' requires an argument", true},
        CommandLineCase{"wavEmpty", "--wav=", 2, "", "krv: the file name given to '--wav' is empty",
                        true},
        CommandLineCase{"squarePixelsWithoutWindow", "--square-pixels", 2, "",
                        "krv: --square-pixels shapes the window's picture: it needs --window",
                        true},
        CommandLineCase{"helpAfterOtherOptions", "--mute --wav=x.wav --help", 0, kUsageLine, "",
                        false},
        // A help or version that could not be written is no success.
        CommandLineCase{"helpToAFullDisk", "--help >/dev/full", 1, "",
                        "krv: write error: No space left on device", false},
        CommandLineCase{"versionToAFullDisk", "-V >/dev/full", 1, "",
                        "krv: write error: No space left on device", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace krv::e2e
