// The game's terminal output byte for byte, below any terminal emulator: the real binary on a
// pseudo-terminal of its own, with TERM naming the Linux console (eight colours, and blink
// that shows as a bright background), a terminal without colours, and xterm with 256. The
// bytes go through the terminal model, which takes only what those terminals all take alike,
// and the screen it ends with is checked cell by cell.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "support/terminal_model.h"

namespace krv::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TerminalModel;

constexpr int kLines = 25;
constexpr int kColumns = 80;

// The game on a pty of 25 lines of 80 columns, ended by its pid if a test leaves it running.
class PtyGame {
 public:
  explicit PtyGame(const std::string& term) {
    winsize size{};
    size.ws_row = kLines;
    size.ws_col = kColumns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", term.c_str(), 1);
      // The description comes from the system's directories, whatever the caller's are.
      unsetenv("TERMINFO");
      unsetenv("TERMINFO_DIRS");
      execl(KRV_BINARY, "krv", "--mute", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyGame() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyGame(const PtyGame&) = delete;
  PtyGame& operator=(const PtyGame&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && master_ >= 0; }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

  // A model fed everything the game has written so far.
  [[nodiscard]] TerminalModel model() const {
    TerminalModel terminal(kLines, kColumns);
    terminal.clampMoves();
    terminal.feed(bytes_);
    return terminal;
  }

  // Reads until `ready` holds for the model of what has come, or the time is up.
  bool readUntil(const std::function<bool(const TerminalModel&)>& ready,
                 std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (!readSome(end)) return ready(model());
      if (ready(model())) return true;
    }
    return false;
  }

  void type(std::string_view keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads to the end of the game's output; its exit status, or -1 when it did not end in
  // time.
  int finish(std::chrono::milliseconds timeout = 20s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end && readSome(end)) {
    }
    int status = 0;
    for (; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

 private:
  // One read of what is there, waiting for it until `end`; false once the game has closed
  // the terminal (or the time is up).
  bool readSome(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    // EIO: every descriptor of the terminal's other side is closed.
    if (n <= 0) return n < 0 && errno == EINTR;
    bytes_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string bytes_;
};

std::string textAt(const TerminalModel& terminal, int row, int column, int length) {
  std::string out;
  for (int c = column; c < column + length; ++c) {
    const char32_t g = terminal.at(row, c).glyph;
    out += g < 0x80 ? static_cast<char>(g) : '?';
  }
  return out;
}

// The main menu is drawn in full once the maker's line is there (row 23 of the game).
bool menuDrawn(const TerminalModel& terminal) {
  return textAt(terminal, 22, 31, 17) == "ZEM SOFTWARE 2006";
}

// Every cell is on black where there are colours; and where blink shows as a bright
// background, as on the Linux console, no blank may be drawn blinking.
void expectCellsOnBackground(const TerminalModel& terminal, int background) {
  for (int row = 0; row < kLines; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const TerminalModel::Shown& cell = terminal.at(row, column);
      ASSERT_EQ(cell.pen.background, background) << row << "," << column;
      if (cell.glyph == U' ') {
        ASSERT_FALSE(cell.pen.blink) << "a blinking blank at " << row << "," << column;
      }
    }
  }
}

struct Terminal {
  const char* term;
  // How the title's bright yellow (PC 14) and the maker's red (PC 4) show: a foreground of
  // -1 is the terminal's own, as no colour is sent.
  int titleForeground;
  bool titleBold;
  int makerForeground;
  int background;
  bool hidesCursor;  // the description has civis
};

void PrintTo(const Terminal& t, std::ostream* out) {
  *out << t.term;
}

class OnAPty : public ::testing::TestWithParam<Terminal> {};

TEST_P(OnAPty, TheMainMenuAndTheWayOutInBytesTheTerminalTakes) {
  const Terminal& t = GetParam();
  PtyGame game(t.term);
  ASSERT_TRUE(game.started()) << "forkpty failed";

  ASSERT_TRUE(game.readUntil(menuDrawn)) << testing::readableBytes(game.bytes());
  TerminalModel terminal = game.model();
  ASSERT_TRUE(terminal.understood())
      << terminal.understood().why() << " in " << testing::readableBytes(game.bytes());

  EXPECT_EQ(textAt(terminal, 2, 34, 10), "DOZUZA KRV");
  for (int c = 34; c < 44; ++c) {
    if (c == 40) continue;  // the blank between the words
    const TerminalModel::Pen& pen = terminal.at(2, c).pen;
    EXPECT_EQ(pen.foreground, t.titleForeground) << "title column " << c;
    EXPECT_EQ(pen.bold, t.titleBold) << "title column " << c;
    EXPECT_TRUE(pen.blink) << "the title blinks, column " << c;
  }
  for (int c = 31; c < 48; ++c) {
    if (terminal.at(22, c).glyph == U' ') continue;
    EXPECT_EQ(terminal.at(22, c).pen.foreground, t.makerForeground) << "maker column " << c;
    EXPECT_FALSE(terminal.at(22, c).pen.blink) << "maker column " << c;
  }
  expectCellsOnBackground(terminal, t.background);
  if (t.hidesCursor) {
    ASSERT_TRUE(terminal.modes().contains("?25"));
    EXPECT_FALSE(terminal.modes().at("?25")) << "the cursor is hidden";
  }

  game.type("s");
  EXPECT_EQ(game.finish(), 0);
  terminal = game.model();
  ASSERT_TRUE(terminal.understood())
      << terminal.understood().why() << " in " << testing::readableBytes(game.bytes());
  // The farewell line, whose blanks between the blinking words must not blink.
  EXPECT_EQ(textAt(terminal, 11, 24, 30), "!Gracias Por Jugar DOZUZA KRV!");
  expectCellsOnBackground(terminal, t.background);
  // Every mode the game changed is back as a shell expects it.
  const std::pair<const char*, bool> kShellModes[] = {
      {"?25", true}, {"?1049", false}, {"?47", false},   {"?1", false},    {"=", false},
      {"4", false},  {"?1000", false}, {"?1002", false}, {"?1003", false}, {"?1006", false}};
  for (const auto& [mode, shell] : kShellModes) {
    if (const auto it = terminal.modes().find(mode); it != terminal.modes().end()) {
      EXPECT_EQ(it->second, shell) << "mode " << mode << " left as the game had it";
    }
  }
}

// xterm-256color has the sixteen colours themselves; the Linux console has eight and shows
// the bright half as bold; vt100 has none, and the bright half is still bold there.
INSTANTIATE_TEST_SUITE_P(Terminals, OnAPty,
                         ::testing::Values(Terminal{"xterm-256color", 11, false, 1, 0, true},
                                           Terminal{"linux", 3, true, 1, 0, true},
                                           Terminal{"vt100", -1, true, -1, -1, false}),
                         [](const auto& info) {
                           std::string name = info.param.term;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace krv::e2e
