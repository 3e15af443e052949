// The real binary on a pseudo-terminal of the test's own, whose size the test sets to what
// tmux never gives: none at all (0x0, as some serial lines and containers report), and the
// largest a terminal can say (65535x65535).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace krv::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The game on a pty of `lines` by `columns`, with the terminal type `term`; the test reads
// and writes the other side.
class GameOnPty {
 public:
  GameOnPty(int lines, int columns, const char* term) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(lines);
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", term, 1);
      unsetenv("TERMINFO");
      unsetenv("TERMINFO_DIRS");
      execl(KRV_BINARY, KRV_BINARY, "--mute", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  GameOnPty(const GameOnPty&) = delete;
  GameOnPty& operator=(const GameOnPty&) = delete;
  ~GameOnPty() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  [[nodiscard]] bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads what the game writes until `text` has come after `from` (a count of bytes), or
  // the time runs out; true when it came.
  bool waitFor(std::string_view text, std::size_t from, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (output_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      pollfd in{master_, POLLIN, 0};
      if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Writes `bytes` as the terminal lets them through, reading what the game writes
  // meanwhile, so that neither side waits for the other.
  void typeAll(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      waitFor("\x01\x02\x03", output_.size(), 1ms);
    }
  }

  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::optional<int> endWith(int signo) {
    kill(pid_, signo);
    for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
      // Drained meanwhile, so that the game's last writes are not what holds it.
      waitFor("\x01\x02\x03", output_.size(), 20ms);
      int wstatus = 0;
      if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        return status_;
      }
    }
    return std::nullopt;
  }

  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// The title as the encoder writes it: the blank between its words is stepped over.
constexpr std::string_view kTitle = "DOZUZA\033[CKRV";

// A terminal that tells no size: the description's stands in (80x24 for tmux's, too small),
// and the terminal is asked; its answer is the size the game then plays in.
TEST(TerminalOfNoSize, IsAskedItsSizeAndPlaysInTheAnswer) {
  GameOnPty game(0, 0, "tmux-256color");
  ASSERT_TRUE(game.started());
  ASSERT_TRUE(game.waitFor("\033[6n", 0, 10s)) << "the terminal is never asked its size";
  EXPECT_TRUE(game.waitFor("80x24", 0, 5s)) << "the description's size stands in meanwhile";
  const std::size_t before = game.output().size();
  // Where the cursor stopped when sent as far as it goes: the last cell of 40 by 120.
  game.type("\033[40;120R");
  EXPECT_TRUE(game.waitFor(kTitle, before, 10s)) << game.output().substr(before);
  EXPECT_EQ(game.endWith(SIGTERM), 128 + SIGTERM);
}

// The largest size a terminal can report, on a terminal that clears in its own background
// (so the game paints its black): the game draws its screen without first writing billions
// of blanks.
TEST(TerminalOfTheLargestSize, DrawsTheGameAtOnce) {
  GameOnPty game(65535, 65535, "tmux-256color");
  ASSERT_TRUE(game.started());
  const auto start = Clock::now();
  ASSERT_TRUE(game.waitFor(kTitle, 0, 10s));
  EXPECT_LT(Clock::now() - start, 5s);
  // The game's first cell: the middle of the terminal.
  EXPECT_NE(game.output().find("\033[32756;32728H"), std::string::npos);
  EXPECT_LT(game.output().size(), 1'000'000U);
  EXPECT_EQ(game.endWith(SIGTERM), 128 + SIGTERM);
}

// A megabyte of one control sequence that never ends, at the menu: read in time in
// proportion to its length, and the key after its end acts at once.
TEST(TerminalOfOrdinarySize, ReadsAMegabyteOfOneSequenceAndGoesOn) {
  GameOnPty game(25, 80, "tmux-256color");
  ASSERT_TRUE(game.started());
  // The maker line, the menu's last.
  ASSERT_TRUE(game.waitFor("2006", 0, 20s));
  const auto start = Clock::now();
  game.typeAll("\033[" + std::string(1 << 20, ';'));
  const std::size_t before = game.output().size();
  game.typeAll("Ai");
  EXPECT_TRUE(game.waitFor("Teclas", before, 10s));
  const auto took = Clock::now() - start;
  RecordProperty(
      "milliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, 4s);
  EXPECT_EQ(game.endWith(SIGTERM), 128 + SIGTERM);
}

}  // namespace
}  // namespace krv::e2e
