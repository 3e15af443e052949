// The real binary in its window, on an X server of its own (Xvfb), read back pixel by pixel
// from screenshots (xwd) and driven with synthetic key presses (xdotool). The pictures are
// decoded back to cells through the console font at whatever size the window shows them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/raster.h"
#include "picture_files/psf_font.h"
#include "support/harness/background.h"
#include "support/harness/proc_status.h"
#include "support/harness/tmux.h"
#include "support/harness/x_server.h"

namespace krv::e2e {
namespace {

constexpr const char* kTitle = "Dozuza KRV";

// A screenshot of one window, as xwd writes it (ZPixmap, 24 or 32 bits per pixel), or a
// picture the game saved, pixel for pixel the cells (`picture`).
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  bool picture = false;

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

// The pixels of a PNG as the game writes one: 8-bit RGBA, every row unfiltered.
std::optional<Shot> parsePng(const std::string& d) {
  if (d.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return std::nullopt;
  Shot shot;
  shot.picture = true;
  std::string idat;
  for (std::size_t at = 8; at + 12 <= d.size();) {
    const std::uint32_t length = be32(d, at);
    if (at + 12 + length > d.size()) return std::nullopt;
    const std::string type = d.substr(at + 4, 4);
    if (type == "IHDR") {
      shot.width = static_cast<int>(be32(d, at + 8));
      shot.height = static_cast<int>(be32(d, at + 12));
      if (d.substr(at + 16, 2) != std::string("\x08\x06", 2)) return std::nullopt;
    }
    if (type == "IDAT") idat += d.substr(at + 8, length);
    at += 12 + length;
  }
  if (shot.width <= 0 || shot.height <= 0) return std::nullopt;
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(shot.width);
  std::string raw(rowBytes * shot.height, '\0');
  uLongf size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                 reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      size != raw.size()) {
    return std::nullopt;
  }
  for (int y = 0; y < shot.height; ++y) {
    const std::size_t row = y * rowBytes;
    if (raw[row] != '\0') return std::nullopt;
    for (int x = 0; x < shot.width; ++x) {
      auto byte = [&](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(raw[row + 1 + 4 * x + i]));
      };
      shot.rgb.push_back(byte(0) << 16 | byte(1) << 8 | byte(2));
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
    auto font = host::loadCp437Font(host::kConsoleFontPaths);
    ASSERT_TRUE(font) << font.why();
    font_.emplace(std::move(*font));

    dir_ = std::filesystem::temp_directory_path() / ("krv_window_e2e_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    xvfb_ = std::make_unique<XServer>(dir_.string(), screenSize());
    ASSERT_TRUE(xvfb_->started()) << "Xvfb did not start";
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }

  // The X server's screen; a test of full screen wants a common monitor's.
  [[nodiscard]] virtual std::string screenSize() const { return "1024x768x24"; }

  void TearDown() override {
    krv_.reset();
    windowManager_.reset();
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

  // `program` is the binary and the words before the options: krv's, or the same program
  // around a picture of krv_pictures.
  void startGame(const std::vector<std::string>& options = {},
                 const std::vector<std::string>& env = {},
                 const std::vector<std::string>& program = {KRV_BINARY}) {
    mode_ = host::PictureMode::vga;
    std::vector<std::string> argv = program;
    argv.insert(argv.end(), {"--window", "--mute"});
    for (const std::string& option : options) {
      argv.push_back(option);
      if (option == "--square-pixels") mode_ = host::PictureMode::squarePixels;
    }
    // X11, D-Bus and the OpenGL driver keep allocations to the end of the process, which the
    // leak check of a sanitizer build would report as the program's; the window host's own
    // memory is checked by its unit tests.
    std::vector<std::string> environment{"ASAN_OPTIONS=detect_leaks=0"};
    environment.insert(environment.end(), env.begin(), env.end());
    krv_ = std::make_unique<Background>(argv, (dir_ / "krv.err").string(), environment);
    ASSERT_TRUE(krv_->started());
  }

  // A window manager that knows full screen and size hints, started before the game.
  void startWindowManager() {
    ASSERT_EQ(run({"sh", "-c", "command -v openbox"}).status, 0)
        << "openbox is not installed (scripts/install-deps installs it)";
    windowManager_ = std::make_unique<Background>(
        std::vector<std::string>{"openbox", "--sm-disable"}, (dir_ / "openbox.err").string());
    ASSERT_TRUE(windowManager_->started());
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      if (run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
          std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the window manager did not take the screen";
  }

  static std::optional<Shot> screenshot() {
    RunResult r = run({"xwd", "-silent", "-name", kTitle});
    if (r.status != 0) return std::nullopt;
    return parseXwd(r.out);
  }

  // The window's size and place on the screen, as the X server has them.
  struct Geometry {
    int x = -1;
    int y = -1;
    int width = 0;
    int height = 0;
    bool operator==(const Geometry&) const = default;
  };
  static Geometry geometry() {
    const std::string out = run({"xwininfo", "-name", kTitle}).out;
    auto field = [&out](const std::string& name) {
      const std::size_t at = out.find(name + ":");
      return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 1);
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
  }
  // Waits until the window has the given size, within two seconds.
  static ::testing::AssertionResult becomes(int width, int height) {
    Geometry g;
    for (int i = 0; i < 40; ++i) {
      g = geometry();
      if (g.width == width && g.height == height) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(50ms);
    }
    return ::testing::AssertionFailure()
           << "window " << g.width << "x" << g.height << " instead of " << width << "x" << height;
  }

  [[nodiscard]] int cell() const { return host::cellWidth(*font_, mode_); }

  // Where the picture's pixel (x, y) lands in the screenshot: the middle of the rectangle it
  // is enlarged to, in the place the window gives the picture.
  [[nodiscard]] std::uint32_t sample(const Shot& shot, int x, int y) const {
    if (shot.picture) return shot.at(x, y);
    const int width = 80 * cell();
    const int height = 25 * font_->height();
    const host::Placement p = host::placeFor(mode_, shot.width, shot.height, width, height);
    const int sx = p.x + static_cast<int>((2L * x + 1) * p.width / (2L * width));
    const int sy = p.y + static_cast<int>((2L * y + 1) * p.height / (2L * height));
    return shot.at(sx, sy);
  }

  // Whether a sample shows `rgb` (true), black (false), or neither (nullopt): scaled between
  // whole factors, a pixel's middle may be a blend with its neighbours, but more of itself.
  static std::optional<bool> litIn(std::uint32_t sample, std::uint32_t rgb) {
    // Black: at most a neighbour's lesser share.
    if (rgb == 0) {
      const bool dark =
          (sample >> 16 & 0xFF) < 0x80 && (sample >> 8 & 0xFF) < 0x80 && (sample & 0xFF) < 0x80;
      return dark ? std::optional<bool>(false) : std::nullopt;
    }
    const int c[3] = {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                      static_cast<int>(rgb & 0xFF)};
    const int s[3] = {static_cast<int>(sample >> 16 & 0xFF), static_cast<int>(sample >> 8 & 0xFF),
                      static_cast<int>(sample & 0xFF)};
    const double t = static_cast<double>(s[0] * c[0] + s[1] * c[1] + s[2] * c[2]) /
                     (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int i = 0; i < 3; ++i) {
      if (std::abs(s[i] - t * c[i]) > 24) return std::nullopt;
    }
    return t > 0.5;
  }

  // Whether cell (row, column) shows `code` in `rgb` on black, pixel by pixel; in the VGA's
  // picture its ninth column too: lit beside a lit eighth for the line-drawing codes C0 to DF,
  // black for every other.
  bool cellShows(const Shot& shot, int row, int column, std::uint8_t code,
                 std::uint32_t rgb) const {
    for (int y = 0; y < font_->height(); ++y) {
      for (int x = 0; x < cell(); ++x) {
        const bool joins = code >= 0xC0 && code <= 0xDF;
        const bool want =
            x < font_->width() ? font_->lit(code, x, y) : joins && font_->lit(code, 7, y);
        const std::uint32_t got =
            sample(shot, (column - 1) * cell() + x, (row - 1) * font_->height() + y);
        const auto lit = litIn(got, rgb);
        if (!lit || *lit != want) return false;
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
           << "screen not seen (blinking text shown: " << visible << ", hidden: " << hidden
           << ") in a window of " << (last_ ? last_->width : 0) << "x"
           << (last_ ? last_->height : 0);
  }

  static void press(const std::string& key) {
    ASSERT_EQ(
        run({"xdotool", "search", "--name", kTitle, "windowfocus", "--sync", "key", key}).status,
        0);
  }

  std::optional<host::Cp437Font> font_;
  host::PictureMode mode_ = host::PictureMode::vga;
  std::filesystem::path dir_;
  std::unique_ptr<XServer> xvfb_;
  std::unique_ptr<Background> windowManager_;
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

// What `krv_pictures lines` shows, in white: four cells of each code on row 2, one of
// each on row 4.
const std::vector<Text> kLinePicture = {
    {2, 1, "\xC4\xC4\xC4\xC4____\xCD\xCD\xCD\xCD\xDB\xDB\xDB\xDB====\xB3\xB3\xB3\xB3", 0xFFFFFF,
     false},
    {4, 1, "\xC0\xC1\xC2\xC3\xC5\xDA\xBF\xD9", 0xFFFFFF, false},
};

TEST_F(WindowE2eTest, OpensAtFourByThreeWithItsMinimumTitleAndIcon) {
  startGame();
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  // 1x of the VGA's picture at 4:3 is 720x540; a 1024x768 screen has no room for more.
  EXPECT_EQ(geometry().width, 720);
  EXPECT_EQ(geometry().height, 540);
  const std::string hints = run({"xprop", "-name", kTitle, "WM_NORMAL_HINTS", "WM_NAME"}).out;
  EXPECT_NE(hints.find("program specified minimum size: 720 by 540"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_NAME(STRING) = \"Dozuza KRV\""), std::string::npos) << hints;
  const std::string icon = run({"xprop", "-name", kTitle, "_NET_WM_ICON"}).out;
  EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 200);
  // Drawn on the CPU into the window's own pixels: no OpenGL library, driver or compiler
  // behind one is ever loaded.
  std::ifstream maps("/proc/" + std::to_string(krv_->pid()) + "/maps");
  std::string line;
  int lines = 0;
  while (std::getline(maps, line)) {
    ++lines;
    for (const char* gpu : {"libGL", "libEGL", "libLLVM", "_dri.so", "libgallium", "libvulkan"}) {
      EXPECT_EQ(line.find(gpu), std::string::npos) << line;
    }
  }
  EXPECT_GT(lines, 0) << "the game's memory map was not read";
}

TEST_F(WindowE2eTest, SquarePixelsKeepTheEightDotPicture) {
  startGame({"--square-pixels"});
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  EXPECT_EQ(geometry().width, 640);
  EXPECT_EQ(geometry().height, 400);
  const std::string hints = run({"xprop", "-name", kTitle, "WM_NORMAL_HINTS"}).out;
  EXPECT_NE(hints.find("program specified minimum size: 640 by 400"), std::string::npos) << hints;
  press("s");
  EXPECT_EQ(krv_->waitForExit(10s), std::optional<int>(0));
}

TEST_F(WindowE2eTest, TheNinthColumnContinuesLinesButNotLetters) {
  startGame({}, {}, {KRV_PICTURES, "lines"});
  ASSERT_TRUE(waitForScreen(kLinePicture, false, 10s));
  ASSERT_TRUE(last_);
  // The ninth column of a cell, row by row: lit or black.
  auto ninth = [&](int column, int y) {
    return litIn(sample(*last_, (column - 1) * 9 + 8, 16 + y), 0xFFFFFF).value_or(false);
  };
  int lineRows = 0;
  int underscoreRows = 0;
  for (int y = 0; y < 16; ++y) {
    // "─" in cell 2 reaches its eighth column and goes on into the ninth; "_" in cell 6 does
    // too in the font, but a letter's ninth column stays black.
    if (font_->lit(0xC4, 7, y)) {
      ++lineRows;
      EXPECT_TRUE(ninth(2, y)) << "line row " << y;
    }
    if (font_->lit('_', 7, y)) {
      ++underscoreRows;
      EXPECT_FALSE(ninth(6, y)) << "underscore row " << y;
    }
  }
  EXPECT_GT(lineRows, 0);
  EXPECT_GT(underscoreRows, 0);
  press("s");
  EXPECT_EQ(krv_->waitForExit(10s), std::optional<int>(0));
}

// Below the smallest size a window manager allows (here there is none), the picture is
// scaled smoothly: every source pixel counts in what the window shows, none is dropped.
TEST_F(WindowE2eTest, BelowTheMinimumThePictureShrinksSmoothly) {
  startGame({}, {}, {KRV_PICTURES, "lines"});
  ASSERT_TRUE(waitForScreen(kLinePicture, false, 10s));
  ASSERT_EQ(run({"xdotool", "search", "--name", kTitle, "windowsize", "360", "270"}).status, 0);
  ASSERT_TRUE(becomes(360, 270));
  // Each run of four equal cells on row 2 is 36 pixels across, 18 in the window; rows 1 and
  // 3 are blank, so what rows 2 of the picture gave lies within window rows 10 to 21.
  // Brightness, by group of cells, as the picture has it and as the window shows it.
  struct Group {
    int code;
    double want;
    long got;
  };
  auto measure = [&](const Shot& shot, bool& grey) {
    std::vector<Group> groups;
    for (int group = 0; group < 6; ++group) {
      const auto code = static_cast<std::uint8_t>(kLinePicture[0].text[group * 4]);
      const bool joins = code >= 0xC0 && code <= 0xDF;
      long lit = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 9; ++x) {
          lit += (x < 8 ? font_->lit(code, x, y) : joins && font_->lit(code, 7, y)) ? 1 : 0;
        }
      }
      long got = 0;
      for (int y = 8; y < 24; ++y) {
        for (int x = group * 18; x < group * 18 + 18; ++x) {
          const std::uint32_t blue = shot.at(x, y) & 0xFF;
          got += blue;
          grey = grey || (blue > 0 && blue < 0xFF);
        }
      }
      groups.push_back({code, 4.0 * lit * 255 * (360.0 / 720) * (270.0 / 400), got});
    }
    return groups;
  };
  auto close = [](const std::vector<Group>& groups) {
    return std::all_of(groups.begin(), groups.end(), [](const Group& g) {
      return std::abs(static_cast<double>(g.got) - g.want) <= g.want * 0.1;
    });
  };
  // The window keeps what it showed until the picture is drawn again at its new size.
  std::vector<Group> groups;
  bool grey = false;
  for (int i = 0; i < 30 && !(close(groups) && grey); ++i) {
    if (auto shot = screenshot(); shot && shot->width == 360 && shot->height == 270) {
      grey = false;
      groups = measure(*shot, grey);
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(groups.size(), 6U) << "no screenshot of the window at 360x270";
  for (const Group& g : groups) {
    SCOPED_TRACE(g.code);
    EXPECT_NEAR(static_cast<double>(g.got), g.want, g.want * 0.1);
  }
  EXPECT_TRUE(grey) << "no pixel blends two: the picture was not scaled smoothly";
}

// Full screen on a common monitor, with a window manager that grants it and without one,
// where the window takes the whole screen itself.
class WindowFullScreen : public WindowE2eTest, public ::testing::WithParamInterface<bool> {
 protected:
  [[nodiscard]] std::string screenSize() const override { return "1920x1080x24"; }
};

TEST_P(WindowFullScreen, FillsTheHeightAtFourByThreeAndComesBack) {
  if (GetParam()) startWindowManager();
  startGame();
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  // Half steps of 720x540 that leave a margin on 1920x1080.
  ASSERT_TRUE(becomes(1080, 810));
  const Geometry windowed = geometry();

  press("F11");
  ASSERT_TRUE(becomes(1920, 1080));
  EXPECT_EQ(geometry().x, 0);
  EXPECT_EQ(geometry().y, 0);
  // The largest 4:3 rectangle: 1440x1080, black bars of 240 on either side.
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 5s));
  ASSERT_TRUE(last_ && last_->width == 1920 && last_->height == 1080);
  EXPECT_EQ(host::placeFor(host::PictureMode::vga, 1920, 1080, 720, 400),
            (host::Placement{240, 0, 1440, 1080}));

  press("alt+Return");
  ASSERT_TRUE(becomes(1080, 810));
  EXPECT_EQ(geometry(), windowed);
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 5s));

  if (GetParam()) {
    // The window manager keeps the window at least at its minimum size.
    run({"xdotool", "search", "--name", kTitle, "windowsize", "300", "200"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(geometry().width, 720);
    EXPECT_EQ(geometry().height, 540);
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, WindowFullScreen, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "withOpenbox" : "withoutAny");
});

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

namespace krv::e2e {
namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// F12 saves the picture as the game shows it, at one to one, in the pictures folder, and
// the game never sees the key: the instructions, which any key ends, stay.
class WindowScreenshot : public WindowE2eTest,
                         public ::testing::WithParamInterface<host::PictureMode> {};

TEST_P(WindowScreenshot, FTwelveSavesThePictureTheGameNeverSees) {
  const std::filesystem::path pictures = dir_ / "Bilder";
  std::filesystem::create_directories(pictures);
  const bool square = GetParam() == host::PictureMode::squarePixels;
  startGame(square ? std::vector<std::string>{"--square-pixels"} : std::vector<std::string>{},
            {"XDG_PICTURES_DIR=" + pictures.string()});
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  press("i");
  ASSERT_TRUE(waitForScreen(kInstructions, false, 5s));
  press("F12");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(waitForScreen(kInstructions, false, 3s)) << "F12 reached the game";
  press("x");
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  press("F12");
  press("s");
  ASSERT_EQ(krv_->waitForExit(10s), std::optional<int>(0));

  // Told once the window has gone, one line a picture, in the order taken.
  const std::string err = fileText(dir_ / "krv.err");
  const std::string told = "krv: the picture F12 took is in ";
  std::vector<std::string> paths;
  for (std::size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1)) {
    const std::size_t from = at + told.size();
    paths.push_back(err.substr(from, err.find('\n', from) - from));
  }
  ASSERT_EQ(paths.size(), 2U) << err;
  const std::vector<Text>* screens[] = {&kInstructions, &kMainMenu};
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(std::filesystem::path(paths[i]).parent_path(), pictures);
    EXPECT_EQ(std::filesystem::path(paths[i]).filename().string().rfind("krv-20", 0), 0U);
    const auto png = parsePng(fileText(paths[i]));
    ASSERT_TRUE(png) << "not a PNG the game writes";
    EXPECT_EQ(png->width, square ? 640 : 720);
    EXPECT_EQ(png->height, 400);
    const bool stars = i == 1;
    EXPECT_TRUE(showsScreen(*png, *screens[i], true, stars) ||
                showsScreen(*png, *screens[i], false, stars));
  }
  EXPECT_NE(paths[0], paths[1]);
}

INSTANTIATE_TEST_SUITE_P(Pictures, WindowScreenshot,
                         ::testing::Values(host::PictureMode::vga, host::PictureMode::squarePixels),
                         [](const auto& info) {
                           return std::string(info.param == host::PictureMode::vga ? "vga"
                                                                                   : "square");
                         });

// A game controller from the first menu through play to an unplug in the middle of it: one
// of SDL's virtual controllers, plugged in and worked through KRV_WINDOW_PAD_SCRIPT.
class WindowGamepad : public WindowE2eTest {
 protected:
  void startWithPad() {
    const std::filesystem::path fifo = dir_ / "pad";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read and write, so neither side waits for the other to open it.
    script_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(script_, 0);
    startGame({}, {"KRV_WINDOW_PAD_SCRIPT=" + fifo.string()});
  }
  void TearDown() override {
    if (script_ >= 0) ::close(script_);
    WindowE2eTest::TearDown();
  }

  // Writes one line and waits for the game to have carried it out and, when `settle`, for
  // SDL to have read it.
  void pad(const std::string& line, bool settle = true) {
    const std::string sent = line + "\n";
    ASSERT_EQ(::write(script_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    const std::string echo = "krv-window pad " + line + "\n";
    ++echoes_[echo];
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end) {
      const std::string err = fileText(dir_ / "krv.err");
      int seen = 0;
      for (std::size_t at = err.find(echo); at != std::string::npos; at = err.find(echo, at + 1)) {
        ++seen;
      }
      if (seen >= echoes_[echo]) {
        // SDL reads the controller at its next event pump.
        if (settle) std::this_thread::sleep_for(100ms);
        return;
      }
      ASSERT_EQ(err.find("krv-window pad " + line + ":"), std::string::npos) << err;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the game did not carry out '" << line << "'";
  }
  void tap(int button) {
    pad("down " + std::to_string(button));
    pad("up " + std::to_string(button));
  }

  // The column of the ship on row 23 (light blue "W"), or 0.
  [[nodiscard]] int shipColumn(const Shot& shot) const {
    for (int column = 1; column <= 80; ++column) {
      if (cellShows(shot, 23, column, 'W', 0x5555FF)) return column;
    }
    return 0;
  }
  // Screenshots until the ship stands in a column `test` accepts, within `limit`.
  int shipWhere(const std::function<bool(int)>& test, std::chrono::seconds limit) {
    int column = 0;
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      if (auto shot = screenshot()) {
        column = shipColumn(*shot);
        if (column != 0 && test(column)) return column;
      }
      std::this_thread::sleep_for(50ms);
    }
    return column;
  }

  int script_ = -1;
  std::map<std::string, int> echoes_;
};

// SDL's numbers of the buttons used here.
enum : int { kSouth = 0, kEast = 1, kWest = 2, kBack = 4, kStart = 6, kLeft = 13, kRight = 14 };

const std::vector<Text> kSkipIntro = {{12, 30, "Saltar intro? (S/N)", 0x5555FF, false}};

TEST_F(WindowGamepad, MenusPlayFireAndAnUnplugMidGame) {
  startWithPad();
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s));
  // SDL gives a controller's presses to the window that has the keyboard focus.
  ASSERT_EQ(run({"xdotool", "search", "--name", kTitle, "windowfocus", "--sync"}).status, 0);
  pad("plug");

  tap(kWest);
  ASSERT_TRUE(waitForScreen(kInstructions, false, 5s)) << "West did not open the instructions";
  tap(kSouth);
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s)) << "a button did not end the instructions";
  tap(kStart);
  const auto intro = Clock::now() + 10s;
  bool asked = false;
  while (!asked && Clock::now() < intro) {
    if (auto shot = screenshot()) asked = textShows(*shot, kSkipIntro[0], true);
    std::this_thread::sleep_for(60ms);
  }
  ASSERT_TRUE(asked) << "Start did not begin a game";
  tap(kBack);  // "s": skip the intro
  ASSERT_EQ(shipWhere([](int c) { return c == 40; }, 10s), 40) << "play did not begin";

  // The d-pad moves one column a press; the stick held moves on until let go. The ship goes
  // to the left, away from the enemy (which starts in column 45), so that no enemy shot
  // cuts the play short. A moving ship is erased a moment after it is drawn and drawn again
  // only at the next frame, so screenshots miss it: the columns are read once it stands.
  tap(kLeft);
  EXPECT_EQ(shipWhere([](int c) { return c == 39; }, 3s), 39);
  // Held this long, it moves several columns and, however fast the repeats, stops short of
  // the edge.
  pad("stick -32767", false);
  std::this_thread::sleep_for(1200ms);
  pad("stick 0");
  std::this_thread::sleep_for(600ms);
  const int stopped = shipWhere([](int) { return true; }, 1s);
  EXPECT_LE(stopped, 36) << "the held stick did not keep moving the ship";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(shipWhere([](int) { return true; }, 1s), stopped) << "the stick stayed pushed";
  ASSERT_GT(stopped, 1);

  // South fires: a column of white dots from the ship's row up, there for a moment only, so
  // looked for from the press on. The dots cover the ship while they stand.
  // Several shots, should the screenshots miss one.
  bool fired = false;
  for (int i = 0; i < 5 && !fired; ++i) {
    pad("down " + std::to_string(kSouth), false);
    for (const auto end = Clock::now() + 1s; !fired && Clock::now() < end;) {
      auto shot = screenshot();
      if (!shot) continue;
      int dots = 0;
      for (int row = 3; row <= 23; ++row) {
        dots += cellShows(*shot, row, stopped, '.', 0xFFFFFF) ? 1 : 0;
      }
      // A screenshot may catch the column half drawn or half erased.
      fired = dots >= 15;
    }
    pad("up " + std::to_string(kSouth));
  }
  EXPECT_TRUE(fired) << "no shot seen after South";

  // Unplugged with the d-pad's right held: the ship stops, the game plays on. Held only a
  // few columns' worth, towards the enemy's shots.
  pad("down " + std::to_string(kRight), false);
  std::this_thread::sleep_for(900ms);
  pad("unplug");
  std::this_thread::sleep_for(600ms);
  const int after = shipWhere([](int) { return true; }, 1s);
  EXPECT_GE(after, stopped + 2) << "the held d-pad did not repeat";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(shipWhere([](int) { return true; }, 1s), after) << "a key stayed held";
  ASSERT_TRUE(krv_->running());

  // The keyboard goes on where the pad left off; and a new controller is picked up.
  pad("plug");
  tap(kEast);  // Escape: back to the menu
  ASSERT_TRUE(waitForScreen(kMainMenu, true, 20s)) << "East did not leave play";
  tap(kBack);
  EXPECT_EQ(krv_->waitForExit(10s), std::optional<int>(0)) << "Back did not leave the game";
}

}  // namespace
}  // namespace krv::e2e

namespace krv::e2e {
namespace {

// An X display on a loopback port that answers the first connection's setup whole (the
// game's own probe, which then lets Xlib connect) and reads the next one's request and says
// nothing more: Xlib then waits inside the window's start for as long as the display likes.
class StallingDisplay {
 public:
  StallingDisplay() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int port = 20000 + static_cast<int>(getpid() % 20000); port < 65000; ++port) {
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        number_ = port - 6000;
        break;
      }
    }
    if (number_ < 0 || listen(fd_, 4) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  StallingDisplay(const StallingDisplay&) = delete;
  StallingDisplay& operator=(const StallingDisplay&) = delete;
  ~StallingDisplay() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (const int client : clients_) close(client);
    close(fd_);
  }

  // "127.0.0.1:<n>", for DISPLAY; empty when no port could be had.
  [[nodiscard]] std::string display() const {
    return number_ < 0 ? std::string() : "127.0.0.1:" + std::to_string(number_);
  }
  [[nodiscard]] int setupsSeen() const { return setups_; }

 private:
  void serve() {
    while (!stop_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      clients_.push_back(client);
      std::array<unsigned char, 12> request{};
      if (recv(client, request.data(), request.size(), MSG_WAITALL) != 12) continue;
      // An acceptance: status 1, protocol 11.0, and the two units of four bytes it announces.
      const std::array<unsigned char, 16> acceptance{1, 0, 11, 0, 0, 0, 2, 0,
                                                     7, 7, 7,  7, 7, 7, 7, 7};
      if (setups_ == 0) (void)send(client, acceptance.data(), acceptance.size(), MSG_NOSIGNAL);
      ++setups_;
    }
  }

  int fd_ = -1;
  int number_ = -1;
  std::atomic<int> setups_{0};
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

// The window game started from a terminal (a pty of the test's) on a display that stalls
// inside the window's start: Ctrl-C or SIGTERM ends it at once with 128 plus the signal, and
// the terminal is as it was, not a byte written to it.
class WindowStartSignal : public ::testing::TestWithParam<int> {};

TEST_P(WindowStartSignal, EndsAtOnceWhileXlibWaitsAndLeavesTheTerminalAlone) {
  StallingDisplay display;
  ASSERT_FALSE(display.display().empty()) << "no free port";
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    setenv("DISPLAY", display.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(KRV_BINARY, KRV_BINARY, "--window", "--mute", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Xlib's request has come: the game now waits inside the window's start.
  for (const auto end = Clock::now() + 20s; display.setupsSeen() < 2 && Clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, WNOHANG), 0) << "the game ended on its own";
  ASSERT_GE(display.setupsSeen(), 2) << "Xlib never asked the display";
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(pid, GetParam()), 0);
  const auto sent = Clock::now();
  std::optional<int> status;
  while (!status && Clock::now() < sent + 10s) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!status) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const double took = std::chrono::duration<double>(Clock::now() - sent).count();
  EXPECT_EQ(status, std::optional<int>(128 + GetParam()));
  EXPECT_LT(took, 1.0) << "the signal waited for the display";

  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::array<char, 4096> written{};
  const ssize_t n = read(master, written.data(), written.size());
  EXPECT_LE(n, 0) << "written to the terminal: "
                  << std::string(written.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  close(slave);
  close(master);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowStartSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// The peak of the game's resident memory, in megabytes.
long peakMegabytes(pid_t pid) {
  const std::optional<long> kb = statusField(pid, "VmHWM");
  return kb ? *kb / 1024 : -1;
}

// On a display smaller than the picture at one to one, the window opens at most at the
// display's size, and one made bigger than the display by another program is put back before
// pixels are made for it: a window of 16000 x 16000 would take a gigabyte.
class WindowOnASmallDisplay : public WindowE2eTest {
 protected:
  [[nodiscard]] std::string screenSize() const override { return "640x480x24"; }

  // Whether a screenshot of the window shows anything lit (the picture, made smaller).
  static bool drawn() {
    const auto shot = screenshot();
    if (!shot) return false;
    return std::any_of(shot->rgb.begin(), shot->rgb.end(),
                       [](std::uint32_t rgb) { return (rgb & 0xFFFFFF) != 0; });
  }
};

TEST_F(WindowOnASmallDisplay, OpensAtMostItsSizeAndIsPutBackWhenMadeBigger) {
  startGame();
  Geometry g;
  for (const auto end = Clock::now() + 20s; g.width <= 0 && Clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    g = geometry();
  }
  ASSERT_GT(g.width, 0) << "no window";
  EXPECT_LE(g.width, 640);
  EXPECT_LE(g.height, 480);
  bool shown = false;
  for (const auto end = Clock::now() + 20s; !shown && Clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    shown = drawn();
  }
  ASSERT_TRUE(shown) << "nothing drawn in the window";
  const long before = peakMegabytes(krv_->pid());

  ASSERT_EQ(run({"xdotool", "search", "--name", kTitle, "windowsize", "16000", "16000"}).status, 0);
  std::this_thread::sleep_for(1s);
  for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
    g = geometry();
    if (g.width <= 640 && g.height <= 480) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(g.width, 640);
  EXPECT_LE(g.height, 480);
  EXPECT_GT(g.width, 0);
  shown = false;
  for (const auto end = Clock::now() + 5s; !shown && Clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    shown = drawn();
  }
  EXPECT_TRUE(shown) << "nothing drawn after the resize";
  const long after = peakMegabytes(krv_->pid());
  EXPECT_LT(after - before, 100) << "peak " << before << " MB before the resize, " << after
                                 << " MB after";
  ASSERT_EQ(kill(krv_->pid(), SIGTERM), 0);
  EXPECT_EQ(krv_->waitForExit(5s), std::optional<int>(128 + SIGTERM));
}

}  // namespace
}  // namespace krv::e2e
