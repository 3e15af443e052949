// The real binary in its window, on an X server of its own (Xvfb), read back pixel by pixel
// from screenshots (xwd) and driven with synthetic key presses (xdotool).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux.h"
#include "host/psf_font.h"

namespace krv::e2e {
namespace {

constexpr const char* kTitle = "Dozuza KRV";

// A program started in the background, stopped by its own pid when the test ends.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& errPath,
             const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // The exit status once the program has ended within `limit` (128 plus a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!status_ && Clock::now() < end) {
      int wstatus = 0;
      if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A screenshot of one window, as xwd writes it (ZPixmap, 24 or 32 bits per pixel).
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB

  [[nodiscard]] std::uint32_t at(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * width + x];
  }
};

std::uint32_t be32(const std::string& d, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(d[i]));
  };
  return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
}

std::optional<Shot> parseXwd(const std::string& d) {
  if (d.size() < 100) return std::nullopt;
  const std::uint32_t headerSize = be32(d, 0);
  const std::uint32_t format = be32(d, 8);
  const auto width = static_cast<int>(be32(d, 16));
  const auto height = static_cast<int>(be32(d, 20));
  const std::uint32_t byteOrder = be32(d, 28);
  const std::uint32_t bitsPerPixel = be32(d, 44);
  const std::uint32_t bytesPerLine = be32(d, 48);
  const std::uint32_t masks[3] = {be32(d, 56), be32(d, 60), be32(d, 64)};
  const std::uint32_t colours = be32(d, 76);
  if (be32(d, 4) != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) {
    return std::nullopt;
  }
  const std::size_t dataAt = headerSize + static_cast<std::size_t>(colours) * 12;
  if (dataAt + static_cast<std::size_t>(bytesPerLine) * height > d.size()) return std::nullopt;
  Shot shot{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  const std::size_t bytes = bitsPerPixel / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = dataAt + static_cast<std::size_t>(y) * bytesPerLine + x * bytes;
      std::uint32_t pixel = 0;
      for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i]));
        pixel |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (bytes - 1 - i));
      }
      std::uint32_t rgb = 0;
      for (const std::uint32_t mask : masks) {
        const int shift = __builtin_ctz(mask);
        rgb = rgb << 8 | ((pixel & mask) >> shift);
      }
      shot.rgb[static_cast<std::size_t>(y) * width + x] = rgb;
    }
  }
  return shot;
}

struct Text {
  int row;
  int column;
  std::string text;  // CP437 bytes
  std::uint32_t rgb;
  bool blinks;
};

// The main menu as it stands once drawn: the title blinks in yellow, the items are light
// green, the maker line red.
const std::vector<Text> kMainMenu = {
    {3, 35, "DOZUZA KRV", 0xFFFF55, true},     {9, 36, "(J)ugar", 0x55FF55, false},
    {10, 34, "(D)ificultad", 0x55FF55, false}, {11, 32, "(I)nstrucciones", 0x55FF55, false},
    {12, 36, "(S)alir", 0x55FF55, false},      {23, 32, "ZEM SOFTWARE 2006", 0xAA0000, false},
};

const std::vector<Text> kInstructions = {
    {3, 37, "Teclas", 0xFF5555, true},
    {5, 34, "Izquierda: a", 0x5555FF, false},
    {6, 34, "Derecha:   s", 0x5555FF, false},
    {7, 34, "Disparos:  k", 0x5555FF, false},
    {22, 18, "TENER SIEMPRE DESACTIVADO BLOQ MAYUS (CAPS)", 0x55FF55, false},
    {23, 20, "(Presion\xA0 cualquier tecla para continuar)", 0xFFFF55, true},
};

class WindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd", "xdotool"}) {
      if (run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
        FAIL() << tool << " is not installed (scripts/install-deps installs it)";
      }
    }
    auto font = host::Cp437Font::load(host::kConsoleFontPaths);
    ASSERT_TRUE(font) << font.why();
    font_.emplace(std::move(*font));

    dir_ = std::filesystem::temp_directory_path() / ("krv_window_e2e_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // A display number no other server holds.
    for (int n = 60 + getpid() % 200;; ++n) {
      if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
          !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        display_ = n;
        break;
      }
    }
    xvfb_ = std::make_unique<Background>(
        std::vector<std::string>{"Xvfb", ":" + std::to_string(display_), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"},
        (dir_ / "xvfb.err").string());
    ASSERT_TRUE(xvfb_->started());
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display_);
    const auto end = Clock::now() + 10s;
    while (!std::filesystem::exists(socket) && Clock::now() < end)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "Xvfb did not start";
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
  }

  void TearDown() override {
    krv_.reset();
    xvfb_.reset();
    // The display is gone: the tests that run after this one in the same process must not
    // find it named (SDL's audio reaches for it through D-Bus).
    if (savedDisplay_) {
      setenv("DISPLAY", savedDisplay_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void startGame() {
    // X11, D-Bus and the OpenGL driver keep allocations to the end of the process, which the
    // leak check of a sanitizer build would report as the program's; the window host's own
    // memory is checked by its unit tests.
    krv_ = std::make_unique<Background>(std::vector<std::string>{KRV_BINARY, "--window", "--mute"},
                                        (dir_ / "krv.err").string(),
                                        std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(krv_->started());
  }

  static std::optional<Shot> screenshot() {
    RunResult r = run({"xwd", "-silent", "-name", kTitle});
    if (r.status != 0) return std::nullopt;
    return parseXwd(r.out);
  }

  // Whether cell (row, column) shows `code` in `rgb` on black: lit glyph pixels in the
  // colour, all others black. The window is 640x400 at one pixel per pixel.
  bool cellShows(const Shot& shot, int row, int column, std::uint8_t code,
                 std::uint32_t rgb) const {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        const std::uint32_t want = font_->lit(code, x, y) ? rgb : 0;
        if (shot.at((column - 1) * 8 + x, (row - 1) * 16 + y) != want) return false;
      }
    }
    return true;
  }

  bool textShows(const Shot& shot, const Text& t, bool glyphsVisible) const {
    for (std::size_t i = 0; i < t.text.size(); ++i) {
      const auto code = static_cast<std::uint8_t>(t.text[i]);
      if (!cellShows(shot, t.row, t.column + static_cast<int>(i), glyphsVisible ? code : ' ',
                     t.rgb)) {
        return false;
      }
    }
    return true;
  }

  // Whether the screenshot shows `screen` in one blink phase: every text in place, and
  // every other cell black or, where `stars` allows it, a star (a dot in white or light blue).
  bool showsScreen(const Shot& shot, const std::vector<Text>& screen, bool blinkVisible,
                   bool stars) const {
    if (shot.width != 640 || shot.height != 400) return false;
    std::vector<bool> covered(25 * 80, false);
    for (const Text& t : screen) {
      if (!textShows(shot, t, blinkVisible || !t.blinks)) return false;
      for (std::size_t i = 0; i < t.text.size(); ++i)
        covered[(t.row - 1) * 80 + t.column - 1 + i] = true;
    }
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (covered[(row - 1) * 80 + column - 1]) continue;
        const bool star = stars && row <= 23 &&
                          (cellShows(shot, row, column, '.', 0xFFFFFF) ||
                           cellShows(shot, row, column, '.', 0x5555FF));
        if (!star && !cellShows(shot, row, column, ' ', 0)) return false;
      }
    }
    return true;
  }

  // Screenshots until one shows `screen` in each blink phase, within `limit`.
  ::testing::AssertionResult waitForScreen(const std::vector<Text>& screen, bool stars,
                                           std::chrono::seconds limit) {
    bool visible = false;
    bool hidden = false;
    const auto end = Clock::now() + limit;
    while (!(visible && hidden) && Clock::now() < end) {
      if (auto shot = screenshot()) {
        visible = visible || showsScreen(*shot, screen, true, stars);
        hidden = hidden || showsScreen(*shot, screen, false, stars);
        last_ = std::move(shot);
      }
      std::this_thread::sleep_for(60ms);
    }
    if (visible && hidden) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "screen not seen (blinking text shown: " << visible << ", hidden: " << hidden << ")";
  }

  static void press(const std::string& key) {
    ASSERT_EQ(
        run({"xdotool", "search", "--name", kTitle, "windowfocus", "--sync", "key", key}).status,
        0);
  }

  std::optional<host::Cp437Font> font_;
  std::filesystem::path dir_;
  int display_ = 0;
  std::unique_ptr<Background> xvfb_;
  std::unique_ptr<Background> krv_;
  std::optional<Shot> last_;
  std::optional<std::string> savedDisplay_;
};

TEST_F(WindowE2eTest, MainMenuInstructionsAndExit) {
  startGame();
  // Six one-second pauses and the tune: the menu is complete after about 8 seconds.
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));

  press("i");
  ASSERT_TRUE(waitForScreen(kInstructions, false, 5s));
  // The "á" of "Presioná" is the font's glyph for code 160, in the cell after "Presion".
  ASSERT_TRUE(last_);
  bool acuteSeen = false;
  for (int i = 0; i < 20 && !acuteSeen; ++i) {
    if (auto shot = screenshot()) acuteSeen = cellShows(*shot, 23, 28, 0xA0, 0xFFFF55);
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_TRUE(acuteSeen);

  // Any key ends the instructions; the menu is drawn again, and "s" ends the program after
  // its farewell line.
  press("x");
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  press("s");
  EXPECT_EQ(krv_->waitForExit(10s), std::optional<int>(0));
}

TEST_F(WindowE2eTest, ShiftAloneEndsAPauseButReachesNoMenu) {
  startGame();
  // The menu's first pause follows the star field; Shift presses cut the pauses short, so
  // the menu is complete well before its six seconds, and none of them chose an item.
  std::this_thread::sleep_for(500ms);
  const auto start = Clock::now();
  for (int i = 0; i < 8; ++i) {
    press("shift");
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  EXPECT_LT(Clock::now() - start, 6s);
}

}  // namespace
}  // namespace krv::e2e

namespace krv::e2e {
namespace {

// Ctrl-C in the terminal the window game was started from, and the signals a user or a
// session manager sends: the status says so, as in the terminal, not 0 as for a closed
// window.
class WindowSignal : public WindowE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowSignal, EndsWith128PlusTheSignal) {
  startGame();
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  ASSERT_EQ(kill(krv_->pid(), GetParam()), 0);
  EXPECT_EQ(krv_->waitForExit(5s), std::optional<int>(128 + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace krv::e2e
