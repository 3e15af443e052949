#include "host/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "host/clocks.h"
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
  SdlWindowHost(Cp437Font font, SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture,
                Uint32 wakeEvent)
      : font_(std::move(font)),
        window_(window),
        renderer_(renderer),
        texture_(texture),
        wakeEvent_(wakeEvent),
        pixels_(static_cast<std::size_t>(pictureWidth()) * pictureHeight(), 0xFF000000),
#ifdef KRV_TEST_HOOKS
        trace_(std::getenv("KRV_WINDOW_TRACE") != nullptr),
#endif
        epoch_(now()) {
    draw();
  }

  ~SdlWindowHost() override {
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }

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
      SDL_Event event;
      // Rounded up: waking a moment late costs nothing, waking early would spin to the
      // deadline.
      const Nanos sleep = std::min(until - t, kLongestSleep);
      const int ms = static_cast<int>((sleep + 999'999) / 1'000'000);
      if (SDL_WaitEventTimeout(&event, ms) != 0) handle(event);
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
    SDL_FlashWindow(window_, SDL_FLASH_BRIEFLY);
  }

  void wake() override {
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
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
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handle(event);
  }

  void handle(const SDL_Event& event) {
    if (event.type == wakeEvent_) {
      woken_ = true;
      return;
    }
    switch (event.type) {
      case SDL_QUIT:
        closed_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          composite();
        }
        break;
      case SDL_KEYDOWN:
        keyDown(event.key.keysym);
        break;
      case SDL_TEXTINPUT:
        typed(event.text.text);
        break;
      default:
        break;
    }
  }

  void keyDown(const SDL_Keysym& keysym) {
    const KeyDown meaning = keyDownMeaning(keysym.sym, keysym.mod);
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
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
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
    SDL_UpdateTexture(texture_, nullptr, pixels_.data(),
                      pictureWidth() * static_cast<int>(sizeof(std::uint32_t)));
#ifdef KRV_TEST_HOOKS
    ++frames_;
    if (trace_) std::fprintf(stderr, "krv-window frame %lld\n", static_cast<long long>(now()));
#endif
    composite();
  }

  // Puts the current picture on the window, scaled and centred.
  void composite() {
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    const Placement p = placePicture(width, height, pictureWidth(), pictureHeight());
    const SDL_Rect target{p.x, p.y, p.width, p.height};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
  }

  Cp437Font font_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  Uint32 wakeEvent_;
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

// Whether the renderer draws through OpenGL computed on the CPU (Mesa's llvmpipe, as under
// Xvfb or without a GPU driver). Each of its presents wakes a pool of threads; SDL's own
// software renderer does the same work for a third of the CPU time.
bool onSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
  const std::string name = info.name;
  if (name.rfind("opengl", 0) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* text = getString(kGlRenderer);
  if (text == nullptr) return false;
  const std::string gl = reinterpret_cast<const char*>(text);
  return gl.find("llvmpipe") != std::string::npos || gl.find("softpipe") != std::string::npos ||
         gl.find("Software Rasterizer") != std::string::npos;
}

SDL_Renderer* createRenderer(SDL_Window* window) {
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr || !onSoftwareOpenGl(renderer)) return renderer;
  SDL_DestroyRenderer(renderer);
  // The window's own framebuffer, put on the screen without OpenGL in between.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  return renderer != nullptr ? renderer : SDL_CreateRenderer(window, -1, 0);
}

// The largest whole enlargement that leaves a margin on the display, at least one to one.
int initialScale(int pictureWidth, int pictureHeight) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  const int scale = std::min(usable.w * 9 / 10 / pictureWidth, usable.h * 9 / 10 / pictureHeight);
  return std::max(scale, 1);
}

}  // namespace

std::unique_ptr<WindowHost> WindowHost::open(std::string* why,
                                             const std::vector<std::string>& fontPaths,
                                             Drivers drivers) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  auto font = Cp437Font::load(fontPaths, why);
  if (!font) return nullptr;

  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  // A game nobody can see would run until it is killed.
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string driver = current != nullptr ? current : "";
  if (drivers == Drivers::seenOnly &&
      (driver.empty() || driver == "offscreen" || driver == "dummy" || driver == "evdev")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    *why =
        "cannot open a window: no display answers (DISPLAY or WAYLAND_DISPLAY unset or "
        "not reachable" +
        (driver.empty() ? std::string(")") : "; SDL's video driver is '" + driver + "')");
    return nullptr;
  }
  catchEndingSignals();
  auto fail = [&](const char* what, SDL_Window* window, SDL_Renderer* renderer) {
    *why = std::string(what) + SDL_GetError();
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  };

  const int width = console::kColumns * font->width();
  const int height = console::kRows * font->height();
  const int scale = initialScale(width, height);
  SDL_Window* window =
      SDL_CreateWindow("Dozuza KRV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                       height * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) return fail("cannot open a window: ", nullptr, nullptr);
  SDL_SetWindowMinimumSize(window, width / 2, height / 2);
  SDL_Renderer* renderer = createRenderer(window);
  if (renderer == nullptr) return fail("cannot draw in the window: ", window, nullptr);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture == nullptr) return fail("cannot draw in the window: ", window, renderer);
  // Sharp pixels at every enlargement.
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  if (wakeEvent == static_cast<Uint32>(-1)) {
    SDL_DestroyTexture(texture);
    return fail("cannot open a window: ", window, renderer);
  }
  SDL_StartTextInput();
  return std::make_unique<SdlWindowHost>(std::move(*font), window, renderer, texture, wakeEvent);
}

}  // namespace krv::host
