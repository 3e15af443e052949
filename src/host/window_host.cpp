#include "host/window_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/clocks.h"
#include "host/display_probe.h"
#include "host/sdl_module.h"
#include "host/window_keys.h"
#include "host/window_raster.h"

namespace krv::host {

namespace {

// Half a blink cycle: the cycle runs at about 1.9 Hz, as on the PC's text screen.
constexpr Nanos kBlinkHalfPeriod = 263'000'000;

// The longest single sleep; a wait with no deadline simply sleeps again.
constexpr Nanos kLongestSleep = 3'600'000'000'000;

// SDL turns SIGINT and SIGTERM into a quit event, as if the window had been closed; the
// program then ends with the signal's status, as in the terminal, not with 0.
std::atomic<int> gQuitSignal{0};
struct sigaction gSdlQuitHandler[2];
constexpr int kQuitSignals[2] = {SIGINT, SIGTERM};

void onQuitSignal(int signo) {
  int none = 0;
  gQuitSignal.compare_exchange_strong(none, signo);
  const struct sigaction& sdl = gSdlQuitHandler[signo == SIGINT ? 0 : 1];
  if (sdl.sa_handler != SIG_DFL && sdl.sa_handler != SIG_IGN) sdl.sa_handler(signo);
}

void catchEndingSignals() {
  gQuitSignal.store(0);
  for (int i = 0; i < 2; ++i) {
    struct sigaction current {};
    sigaction(kQuitSignals[i], nullptr, &current);
    // Only where SDL caught the signal: its handler wakes the event wait.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler == SIG_DFL ||
        current.sa_handler == SIG_IGN || current.sa_handler == onQuitSignal) {
      continue;
    }
    gSdlQuitHandler[i] = current;
    struct sigaction ours = current;
    ours.sa_handler = onQuitSignal;
    sigaction(kQuitSignals[i], &ours, nullptr);
  }
}

class SdlWindowHost final : public WindowHost {
 public:
  SdlWindowHost(const krv_sdl_interface_table& sdl, Cp437Font font, krv_sdl_window* window)
      : sdl_(sdl),
        font_(std::move(font)),
        window_(window),
        pixels_(static_cast<std::size_t>(pictureWidth()) * pictureHeight(), 0xFF000000),
#ifdef KRV_TEST_HOOKS
        trace_(std::getenv("KRV_WINDOW_TRACE") != nullptr),
#endif
        epoch_(now()) {
    draw();
  }

  ~SdlWindowHost() override {
    sdl_.window_close(window_);
  }
  SdlWindowHost(const SdlWindowHost&) = delete;
  SdlWindowHost& operator=(const SdlWindowHost&) = delete;

  void present(const console::Screen& screen) override {
    pump();
    throwIfClosed();
    if (sameCells(screen, shown_)) return;
    shown_ = screen;
    blinking_ = screenBlinks(shown_, font_);
    draw();
  }

  void pollInput(console::KeyBuffer& keys) override {
    pump();
    throwIfClosed();
    deliver(keys);
  }

  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override {
    for (;;) {
      pump();
      throwIfClosed();
      const Nanos t = now();
      if (blinking_ && phaseAt(t) != drawnPhase_) draw();
      if (!pending_.empty() || woken_) {
        woken_ = false;
        deliver(keys);
        return;
      }
      if (t >= deadline) return;
      Nanos until = deadline;
      if (blinking_) until = std::min(until, nextFlipAfter(t));
      // Rounded up: waking a moment late costs nothing, waking early would spin to the
      // deadline.
      const Nanos sleep = std::min(until - t, kLongestSleep);
      const int ms = static_cast<int>((sleep + 999'999) / 1'000'000);
      krv_sdl_event event;
      if (sdl_.window_next_event(window_, ms, &event) != 0) handle(event);
    }
  }

  [[nodiscard]] Nanos now() override {
    return monotonicNow();
  }

  [[nodiscard]] TimeOfDay timeOfDay() override {
    return localTimeOfDay();
  }

  // There is no speaker behind a window: the bell flashes it, as a visual bell does.
  void ringBell() override {
    sdl_.window_flash(window_);
  }

  void wake() override {
    sdl_.window_wake(window_);
  }

#ifdef KRV_TEST_HOOKS
  [[nodiscard]] std::uint64_t framesDrawn() const override {
    return frames_;
  }
#endif

 private:
  [[nodiscard]] int pictureWidth() const {
    return console::kColumns * font_.width();
  }
  [[nodiscard]] int pictureHeight() const {
    return console::kRows * font_.height();
  }

  [[nodiscard]] BlinkPhase phaseAt(Nanos t) const {
    return ((t - epoch_) / kBlinkHalfPeriod) % 2 == 0 ? BlinkPhase::shown : BlinkPhase::hidden;
  }
  [[nodiscard]] Nanos nextFlipAfter(Nanos t) const {
    return epoch_ + ((t - epoch_) / kBlinkHalfPeriod + 1) * kBlinkHalfPeriod;
  }

  // Whether two cells look alike in both blink phases: a blank, or a glyph in its own
  // background colour, shows only the background.
  [[nodiscard]] bool looksAlike(const console::Cell& a, const console::Cell& b) const {
    auto onlyBackground = [this](const console::Cell& c) {
      return c.attribute.foreground == c.attribute.background || font_.blank(c.character);
    };
    if (onlyBackground(a) && onlyBackground(b)) {
      return a.attribute.background == b.attribute.background;
    }
    return a == b;
  }

  [[nodiscard]] bool sameCells(const console::Screen& a, const console::Screen& b) const {
    for (int row = 1; row <= console::kRows; ++row) {
      for (int column = 1; column <= console::kColumns; ++column) {
        if (!looksAlike(a.cell(row, column), b.cell(row, column))) return false;
      }
    }
    return true;
  }

  void pump() {
    krv_sdl_event event;
    while (sdl_.window_next_event(window_, 0, &event) != 0) handle(event);
  }

  void handle(const krv_sdl_event& event) {
    switch (event.type) {
      case KRV_SDL_EVENT_WAKE:
        woken_ = true;
        break;
      case KRV_SDL_EVENT_QUIT:
        closed_ = true;
        break;
      case KRV_SDL_EVENT_EXPOSED:
        composite(nullptr);
        break;
      case KRV_SDL_EVENT_KEY_DOWN:
        keyDown(event.key, event.modifiers);
        break;
      case KRV_SDL_EVENT_TEXT:
        typed(event.text);
        break;
      default:
        break;
    }
  }

  void keyDown(SDL_Keycode key, Uint16 modifiers) {
    const KeyDown meaning = keyDownMeaning(key, modifiers);
    // The text an Alt or Ctrl combination may still type belongs to the key just read.
    swallowText_ = meaning.kind != KeyDown::Kind::typed;
    switch (meaning.kind) {
      case KeyDown::Kind::typed:
        break;
      case KeyDown::Kind::key:
        pending_.emplace_back(meaning.key);
        break;
      case KeyDown::Kind::withoutKey:
        pending_.emplace_back(std::nullopt);
        break;
      case KeyDown::Kind::toggleFullscreen:
        toggleFullscreen();
        break;
    }
  }

  void typed(const char* utf8) {
    if (swallowText_) {
      swallowText_ = false;
      return;
    }
    for (auto& press : typedPresses(utf8)) pending_.push_back(std::move(press));
  }

  void deliver(console::KeyBuffer& keys) {
    for (auto& press : pending_) {
      if (press) {
        keys.press(std::move(*press));
      } else {
        keys.pressWithoutKey();
      }
    }
    pending_.clear();
  }

  void toggleFullscreen() {
    sdl_.window_toggle_fullscreen(window_);
  }

  void throwIfClosed() const {
    if (!closed_) return;
    const int signo = gQuitSignal.load();
    throw ProgramExit(signo != 0 ? 128 + signo : 0);
  }

  // A new picture: the cells as they are, in the phase the blink is in now.
  void draw() {
    drawnPhase_ = phaseAt(now());
    paintScreen(shown_, font_, drawnPhase_, pixels_);
#ifdef KRV_TEST_HOOKS
    ++frames_;
    if (trace_) std::fprintf(stderr, "krv-window frame %lld\n", static_cast<long long>(now()));
#endif
    composite(pixels_.data());
  }

  // Puts the picture on the window, scaled and centred: a new one from `pixels`, or (nullptr)
  // the one the window has.
  void composite(const std::uint32_t* pixels) {
    int width = 0;
    int height = 0;
    sdl_.window_output_size(window_, &width, &height);
    const Placement p = placePicture(width, height, pictureWidth(), pictureHeight());
    sdl_.window_show(window_, pixels, p.x, p.y, p.width, p.height);
  }

  const krv_sdl_interface_table& sdl_;
  Cp437Font font_;
  krv_sdl_window* window_;
  std::vector<std::uint32_t> pixels_;
#ifdef KRV_TEST_HOOKS
  bool trace_;
#endif
  Nanos epoch_;
  console::Screen shown_;
  bool blinking_ = false;
  BlinkPhase drawnPhase_ = BlinkPhase::shown;
  std::deque<std::optional<std::string>> pending_;
  bool swallowText_ = false;
  bool woken_ = false;
  bool closed_ = false;
#ifdef KRV_TEST_HOOKS
  std::uint64_t frames_ = 0;
#endif
};

// SDL's X11 driver waits for the server's first reply without end: a stopped X server (its
// socket still taking connections) would hang the start for good. The display named in
// DISPLAY gets a bounded wait of its own first, unless SDL was told to use another driver.
constexpr std::chrono::milliseconds kDisplayAnswerWait{2000};

console::Result<void> displayAnswersIfAsked() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return {};
  if (const char* driver = std::getenv("SDL_VIDEODRIVER"); driver != nullptr && *driver != '\0') {
    std::string drivers(driver);
    std::transform(drivers.begin(), drivers.end(), drivers.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (drivers.find("x11") == std::string::npos) return {};
  }
  const auto address = parseDisplay(display);
  if (!address) return {};
  if (probeDisplay(*address, kDisplayAnswerWait) != DisplayAnswer::silent) return {};
  return console::Failure{std::string("cannot open a window: the display ") + display +
                          " does not answer (no reply within 2 s)"};
}

}  // namespace

console::Result<std::unique_ptr<WindowHost>> WindowHost::open(
    const std::vector<std::string>& fontPaths, Drivers drivers) {
  auto font = Cp437Font::load(fontPaths);
  if (!font) return font.failure();
  if (auto answers = displayAnswersIfAsked(); !answers) return answers.failure();
  auto sdl = sdlModule();
  if (!sdl) return sdl.failure();
  std::array<char, 512> error{};
  krv_sdl_window* window =
      (*sdl)->window_open(console::kColumns * font->width(), console::kRows * font->height(),
                          drivers == Drivers::any ? 1 : 0, error.data(), error.size());
  if (window == nullptr) return console::Failure{error.data()};
  // SDL has put its handlers in by now; ours go in front of them.
  catchEndingSignals();
  return std::unique_ptr<WindowHost>(
      std::make_unique<SdlWindowHost>(**sdl, std::move(*font), window));
}

}  // namespace krv::host
