#include "window/window_host.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "picture/raster.h"
#include "platform/module_loader.h"

namespace krv::host {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A window on SDL's dummy video driver: real events and waits, no display needed.
class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto opened = WindowHost::open(kConsoleFontPaths, WindowHost::Drivers::any);
    ASSERT_TRUE(opened) << opened.why();
    host_ = std::move(opened).value();
  }

  static SDL_Event keyDown(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = modifiers;
    return e;
  }

  static SDL_Event textInput(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
    return e;
  }

  // Events sent from another thread, `after` into the test, as a keyboard would send them.
  void sendLater(milliseconds after, std::vector<SDL_Event> events) {
    sender_ = std::thread([after, events]() mutable {
      std::this_thread::sleep_for(after);
      for (SDL_Event& e : events) SDL_PushEvent(&e);
    });
  }

  void TearDown() override {
    if (sender_.joinable()) sender_.join();
  }

  static double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  std::unique_ptr<WindowHost> host_;
  std::thread sender_;
};

struct PressCase {
  const char* what;
  std::vector<SDL_Event> events;
  std::vector<std::string> keys;  // what readKey returns afterwards, in order
};

// A press in the middle of sleepSeconds(5) ends it at once; the key, if it has one, waits in
// the buffer and only it.
TEST_F(WindowHostTest, EveryPressEndsAPause) {
  const PressCase cases[] = {
      {"left Shift", {keyDown(SDLK_LSHIFT, KMOD_LSHIFT)}, {}},
      {"right Ctrl", {keyDown(SDLK_RCTRL, KMOD_RCTRL)}, {}},
      {"left Alt", {keyDown(SDLK_LALT, KMOD_LALT)}, {}},
      {"Caps Lock", {keyDown(SDLK_CAPSLOCK)}, {}},
      {"Num Lock", {keyDown(SDLK_NUMLOCKCLEAR)}, {}},
      {"a", {keyDown(SDLK_a), textInput("a")}, {"a"}},
      {"Shift+a", {keyDown(SDLK_a, KMOD_LSHIFT), textInput("A")}, {"A"}},
      {"dead key then a", {keyDown(SDLK_QUOTE), keyDown(SDLK_a), textInput("\xC3\xA1")}, {"\xA0"}},
      // The text X11 sends after Alt+a belongs to the scan code, not to a second key.
      {"Alt+a", {keyDown(SDLK_a, KMOD_LALT), textInput("a")}, {std::string{'\0', 30}}},
      {"Escape", {keyDown(SDLK_ESCAPE)}, {"\x1b"}},
      {"up", {keyDown(SDLK_UP)}, {std::string{'\0', 72}}},
  };
  console::ClockSoundEngine sound(*host_);
  console::Console console(*host_, sound);
  for (const PressCase& c : cases) {
    SCOPED_TRACE(c.what);
    sendLater(milliseconds(200), c.events);
    const auto start = Clock::now();
    console.sleepSeconds(5);
    const double took = secondsSince(start);
    sender_.join();
    EXPECT_GE(took, 0.15);
    EXPECT_LT(took, 1.5);
    for (const std::string& key : c.keys) EXPECT_EQ(console.readKey(), key);
    EXPECT_EQ(console.readKey(), "");
  }
}

TEST_F(WindowHostTest, WindowKeysNeverReachTheGame) {
  console::ClockSoundEngine sound(*host_);
  console::Console console(*host_, sound);
  sendLater(milliseconds(100), {keyDown(SDLK_F11), keyDown(SDLK_F11),
                                keyDown(SDLK_RETURN, KMOD_LALT), keyDown(SDLK_RETURN, KMOD_LALT)});
  const auto start = Clock::now();
  console.sleepSeconds(1);
  EXPECT_GE(secondsSince(start), 0.9) << "a window key ended the pause";
  EXPECT_EQ(console.readKey(), "");
}

TEST_F(WindowHostTest, WakeEndsAWaitFromAnotherThread) {
  console::KeyBuffer keys;
  std::thread waker([this] {
    std::this_thread::sleep_for(milliseconds(100));
    host_->wake();
  });
  const auto start = Clock::now();
  host_->waitUntil(host_->now() + 5'000'000'000, keys);
  waker.join();
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_TRUE(keys.empty());
}

TEST_F(WindowHostTest, ClosingTheWindowEndsTheProgram) {
  console::KeyBuffer keys;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  try {
    host_->pollInput(keys);
    FAIL() << "no ProgramExit";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status(), 0);
  }
}

// SIGINT and SIGTERM, never blocked, end even a long wait at once with 128 plus their
// number, on whichever thread they land; the next window starts afresh, and once the window
// is gone the handlers are the caller's again.
TEST(WindowHostSignals, EndAWaitAtOnceWithTheirStatusAndLeaveTheCallersHandlers) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sigabbrev_np(signo));
    struct sigaction before {};
    ASSERT_EQ(sigaction(signo, nullptr, &before), 0);
    {
      auto opened = WindowHost::open(kConsoleFontPaths, WindowHost::Drivers::any);
      ASSERT_TRUE(opened) << opened.why();
      WindowHost& host = **opened;
      sigset_t mask;
      ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
      EXPECT_EQ(sigismember(&mask, signo), 0) << "blocked in the game's thread";
      console::KeyBuffer keys;
      host.pollInput(keys);
      std::thread signaller([signo] {
        std::this_thread::sleep_for(milliseconds(100));
        ::kill(::getpid(), signo);
      });
      const auto start = Clock::now();
      int status = -1;
      try {
        host.waitUntil(host.now() + 10'000'000'000, keys);
      } catch (const ProgramExit& exit) {
        status = exit.status();
      }
      signaller.join();
      EXPECT_EQ(status, 128 + signo);
      EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(signo, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// Pictures are drawn when the cells change and when a visible blink flips, never otherwise.
TEST_F(WindowHostTest, DrawsOnlyChangesAndBlinkFlips) {
  std::uint64_t drawn = 0;
  host_.reset();
  auto opened = WindowHost::open(kConsoleFontPaths, WindowHost::Drivers::any, PictureMode::vga,
                                 [&drawn](Nanos) { ++drawn; });
  ASSERT_TRUE(opened) << opened.why();
  host_ = std::move(opened).value();
  console::ClockSoundEngine sound(*host_);
  console::Console console(*host_, sound);
  console.setColor(10);
  console.setCursor(9, 36);
  console.printText("(J)ugar");
  // The screen reaches the host when the game next reads a key or waits.
  (void)console.readKey();
  const std::uint64_t afterText = drawn;

  // Black printed on black changes the model but not the picture.
  console.setColor(0);
  console.setCursor(5, 5);
  console.printText(".");
  (void)console.readKey();
  EXPECT_EQ(drawn, afterText);

  console.sleepSeconds(1);
  EXPECT_EQ(drawn, afterText) << "steady screen redrawn";

  console.setColor(30);
  console.setCursor(3, 35);
  console.printText("DOZUZA KRV");
  (void)console.readKey();
  const std::uint64_t afterTitle = drawn;
  EXPECT_EQ(afterTitle, afterText + 1);
  console.sleepSeconds(2);  // 36 ticks, 1.98 s: 7 or 8 flips at 263 ms each
  const std::uint64_t flips = drawn - afterTitle;
  EXPECT_GE(flips, 5U) << "the blink stalls";
  EXPECT_LE(flips, 8U) << "drawn more often than the blink flips";
}

// The only window open: the host's.
SDL_Window* theWindow() {
  for (Uint32 id = 1; id < 10000; ++id) {
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  }
  return nullptr;
}

// What the window's pixels show, against the console's screen painted and scaled afresh in
// either blink phase: whatever was drawn again piece by piece must add up to that.
::testing::AssertionResult windowShows(const console::Screen& screen, const Cp437Font& font) {
  SDL_Window* window = theWindow();
  if (window == nullptr) return ::testing::AssertionFailure() << "no window";
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr || surface->format->BytesPerPixel != 4) {
    return ::testing::AssertionFailure() << "no 32-bit window surface";
  }
  std::vector<std::uint32_t> picture(720 * 400);
  const Placement place = placeFor(PictureMode::vga, surface->w, surface->h, 720, 400);
  const PictureScaler scaler(720, 400, place.width, place.height);
  std::string mismatch;
  for (const BlinkPhase phase : {BlinkPhase::shown, BlinkPhase::hidden}) {
    paintScreen(screen, font, phase, picture, 9);
    std::vector<std::uint32_t> want(static_cast<std::size_t>(surface->w) * surface->h, 0xFF000000);
    scaler.scale(picture.data(), want.data() + place.y * surface->w + place.x, surface->w,
                 {0, 0, place.width, place.height});
    mismatch.clear();
    for (int y = 0; y < surface->h && mismatch.empty(); ++y) {
      const auto* line = reinterpret_cast<const std::uint32_t*>(
          static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
      for (int x = 0; x < surface->w; ++x) {
        const std::uint32_t w = want[static_cast<std::size_t>(y) * surface->w + x] & 0xFFFFFF;
        if ((line[x] & 0xFFFFFF) != w) {
          mismatch = "pixel " + std::to_string(x) + "," + std::to_string(y);
          break;
        }
      }
    }
    if (mismatch.empty()) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the window differs from the screen at " << mismatch
                                       << " (" << surface->w << "x" << surface->h << ")";
}

// Only the changed cells and the blinking ones are drawn again, and a resized window gets
// the whole picture at its new size: at every step the window holds the screen entire.
TEST_F(WindowHostTest, PartialPicturesAddUpToTheWholeScreen) {
  auto font = loadCp437Font(kConsoleFontPaths);
  ASSERT_TRUE(font) << font.why();
  console::ClockSoundEngine sound(*host_);
  console::Console console(*host_, sound);
  const auto show = [&](int row, int column, const char* text, int colour) {
    console.setColor(colour);
    console.setCursor(row, column);
    console.printText(text);
    (void)console.readKey();
  };
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "the first picture";
  show(9, 36, "(J)ugar", 10);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "a line of text";
  show(3, 35, "DOZUZA KRV", 30);
  show(25, 80, "\xC4", 30);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "blinking text at two corners";
  console.sleepSeconds(1);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "after blink flips";
  // Full blocks reach every edge of their cells: a part of a cell left out shows.
  show(1, 1, "\xDB", 4);
  show(9, 37, "\xDB", 14);
  show(3, 36, "O", 0);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "single cells changed";
  // A blinking cell changed between flips is drawn in the phase of the moment, and the other
  // blinking cells must be showing that phase too.
  for (int i = 0; i < 4; ++i) {
    console.waitUnits(30000);
    show(3, 44, i % 2 == 0 ? "\xDB" : "V", 30);
    EXPECT_TRUE(windowShows(console.screen(), *font)) << "a blinking cell changed, " << i;
  }

  SDL_SetWindowSize(theWindow(), 1000, 700);
  console.sleepSeconds(1);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "after a resize";
  show(20, 5, ".", 15);
  EXPECT_TRUE(windowShows(console.screen(), *font)) << "a change after the resize";
}

}  // namespace
}  // namespace krv::host

namespace krv::host {
namespace {

// F12 saves the picture and types nothing; where it went is told once the window is gone.
TEST_F(WindowHostTest, FTwelveSavesThePictureAndTypesNothing) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("krv_window_pictures_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("XDG_PICTURES_DIR", folder.c_str(), 1);
  console::ClockSoundEngine sound(*host_);
  console::Console console(*host_, sound);
  SDL_Event held = keyDown(SDLK_F12);
  held.key.repeat = 1;
  sendLater(milliseconds(100), {keyDown(SDLK_F12), held, held, keyDown(SDLK_F12, KMOD_LSHIFT)});
  const auto start = Clock::now();
  console.sleepSeconds(1);
  EXPECT_GE(secondsSince(start), 0.9) << "F12 ended the pause";
  EXPECT_EQ(console.readKey(), "");
  ::unsetenv("XDG_PICTURES_DIR");

  // Two presses, two pictures: the held key's repeats take none.
  const std::vector<std::string> notes = host_->pictureNotes();
  ASSERT_EQ(notes.size(), 2U);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  EXPECT_EQ(files.size(), 2U);
  for (const std::string& note : notes) {
    const std::string prefix = "krv: the picture F12 took is in " + folder.string() + "/krv-";
    EXPECT_EQ(note.rfind(prefix, 0), 0U) << note;
    const std::string path = note.substr(note.find(folder.string()));
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    // A PNG of the whole VGA picture: 720x400 in its header.
    std::ifstream in(path, std::ios::binary);
    std::string head(24, '\0');
    in.read(head.data(), 24);
    EXPECT_EQ(head.substr(1, 3), "PNG");
    EXPECT_EQ(head.substr(16, 8), std::string("\0\0\x02\xD0\0\0\x01\x90", 8));
  }
  std::filesystem::remove_all(folder);
}

// Game controllers, as SDL's virtual ones, through the same module table as the game.
class WindowPadTest : public WindowHostTest {
 protected:
  void SetUp() override {
    auto sdl = sdlModule();
    ASSERT_TRUE(sdl) << sdl.why();
    sdl_ = *sdl;
    // The dummy driver's window never has the keyboard focus, without which SDL drops a
    // controller's presses.
    ::setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    WindowHostTest::SetUp();
  }
  void TearDown() override {
    if (pad_ >= 0) sdl_->pad_virtual_detach(pad_);
    WindowHostTest::TearDown();
  }

  void plug() {
    std::array<char, 256> error{};
    pad_ = sdl_->pad_virtual_attach(error.data(), error.size());
    ASSERT_GE(pad_, 0) << error.data();
  }
  void unplug() {
    sdl_->pad_virtual_detach(pad_);
    pad_ = -1;
  }
  void button(SDL_GameControllerButton b, bool down) {
    ASSERT_NE(sdl_->pad_virtual_button(pad_, b, down ? 1 : 0), 0);
  }
  // SDL reads a virtual controller's state when it pumps its events: a release set before
  // then would hide the press.
  std::vector<std::string> tap(SDL_GameControllerButton b, console::KeyBuffer& keys) {
    button(b, true);
    std::vector<std::string> got = keysWithin(milliseconds(150), keys);
    button(b, false);
    for (std::string& key : keysWithin(milliseconds(100), keys)) got.push_back(std::move(key));
    return got;
  }
  void stick(std::int16_t x) { ASSERT_NE(sdl_->pad_virtual_stick(pad_, x), 0); }

  // Everything the window delivers within `span`, taken as it comes when `take`, else left
  // waiting in `keys`.
  std::vector<std::string> keysWithin(milliseconds span, console::KeyBuffer& keys,
                                      bool take = true) {
    std::vector<std::string> got;
    const Nanos end = host_->now() + std::chrono::nanoseconds(span).count();
    while (host_->now() < end) {
      host_->waitUntil(end, keys);
      while (take && !keys.empty()) got.push_back(*keys.take());
    }
    return got;
  }

  const krv_sdl_interface_table* sdl_ = nullptr;
  std::int32_t pad_ = -1;
};

TEST_F(WindowPadTest, AControllerThereAtTheStartIsRead) {
  host_.reset();
  plug();
  auto opened = WindowHost::open(kConsoleFontPaths, WindowHost::Drivers::any);
  ASSERT_TRUE(opened) << opened.why();
  host_ = std::move(opened).value();
  console::KeyBuffer keys;
  keysWithin(milliseconds(200), keys);
  EXPECT_EQ(tap(SDL_CONTROLLER_BUTTON_START, keys), std::vector<std::string>{"j"});
}

TEST_F(WindowPadTest, ButtonsTypeTheirKeysAndAHeldDirectionRepeatsOnlyOnceTaken) {
  console::KeyBuffer keys;
  plug();
  keysWithin(milliseconds(200), keys);
  // A button types its key once, however long it is held.
  const struct {
    SDL_GameControllerButton button;
    std::vector<std::string> keys;
  } buttons[] = {
      {SDL_CONTROLLER_BUTTON_A, {"k"}},
      {SDL_CONTROLLER_BUTTON_B, {"\x1b"}},
      {SDL_CONTROLLER_BUTTON_X, {"i"}},
      {SDL_CONTROLLER_BUTTON_Y, {"d"}},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {"f"}},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, {"n"}},
      // Typing nothing, it still counts as a press.
      {SDL_CONTROLLER_BUTTON_DPAD_UP, {}},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.button);
    const std::uint64_t before = keys.presses();
    EXPECT_EQ(tap(b.button, keys), b.keys);
    EXPECT_EQ(keys.presses(), before + 1);
  }

  // Held left: one move at once, then, after the repeat delay, one each interval while the
  // game keeps taking them; none pile up while the last one waits.
  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  const std::vector<std::string> waiting = keysWithin(milliseconds(600), keys, false);
  EXPECT_TRUE(waiting.empty());
  EXPECT_EQ(keys.size(), 1U) << "moves piled up while the game took none";
  EXPECT_EQ(keys.take(), "a");
  const std::vector<std::string> taken = keysWithin(milliseconds(300), keys);
  EXPECT_GE(taken.size(), 3U);
  EXPECT_LE(taken.size(), 7U);
  for (const std::string& key : taken) EXPECT_EQ(key, "a");
  button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  keysWithin(milliseconds(50), keys);
  EXPECT_TRUE(keysWithin(milliseconds(400), keys).empty()) << "still moving once let go";

  // The stick pushed right moves right; back in the middle it stops.
  stick(32767);
  EXPECT_EQ(keysWithin(milliseconds(200), keys), std::vector<std::string>{"s"});
  stick(0);
  keysWithin(milliseconds(50), keys);
  EXPECT_TRUE(keysWithin(milliseconds(400), keys).empty()) << "the stick stays pushed";
}

// The window reads the controllers while it sleeps: a press ends a long wait at once.
TEST_F(WindowPadTest, APressEndsAWaitAtOnce) {
  console::KeyBuffer keys;
  plug();
  keysWithin(milliseconds(200), keys);
  std::thread presser([this] {
    std::this_thread::sleep_for(milliseconds(100));
    sdl_->pad_virtual_button(pad_, SDL_CONTROLLER_BUTTON_A, 1);
  });
  const auto start = Clock::now();
  host_->waitUntil(host_->now() + 3'000'000'000, keys);
  const double took = secondsSince(start);
  presser.join();
  EXPECT_LT(took, 0.3);
  EXPECT_EQ(keys.take(), "k");
}

TEST_F(WindowPadTest, UnpluggedWhileHeldNothingStaysPressed) {
  console::KeyBuffer keys;
  plug();
  keysWithin(milliseconds(200), keys);
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  EXPECT_EQ(keysWithin(milliseconds(100), keys), std::vector<std::string>{"s"});
  unplug();
  EXPECT_TRUE(keysWithin(milliseconds(600), keys).empty()) << "the right stayed held";
  // Plugged in again, it is a new controller, read as the first was.
  plug();
  keysWithin(milliseconds(200), keys);
  EXPECT_EQ(tap(SDL_CONTROLLER_BUTTON_BACK, keys), std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace krv::host
