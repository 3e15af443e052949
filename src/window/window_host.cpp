#include "window/window_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "events/gamepad.h"
#include "events/wait_loop.h"
#include "events/window_keys.h"
#include "picture/game_icon.h"
#include "picture/raster.h"
#include "platform/clocks.h"
#include "platform/file_descriptor.h"
#include "platform/module_loader.h"
#include "window/display_probe.h"
#include "window/screenshot.h"

namespace krv::host {

namespace {

// The size of the icon handed to the window manager, which scales it for its task bar.
constexpr int kIconSize = 64;

// How long a look at the display that found nothing stands for one made now.
constexpr Nanos kFreshLook = 1'000'000;

// SIGINT and SIGTERM end the game in its window with 128 plus the signal's number, as in the
// terminal, and act at once at every moment. Our handler is in from the start. While the
// window opens, Xlib may wait on a display that stalls in the middle of its setup for as long
// as the display likes; nothing has been shown, recorded or sounded by then (a --wav or
// --record file the start made stays empty), so the handler ends the program on the spot. Once the
// window is there, it notes the signal and hands it to SDL's handler, which turns it into a quit
// event that ends the event wait (nothing else that is safe in a handler can). SDL puts its
// handlers in only over the default action, when its event subsystem starts: that is done alone,
// before the display is reached, with both signals held back only for the few instructions of
// swapping the handlers.
constexpr int kQuitSignals[2] = {SIGINT, SIGTERM};
std::atomic<int> gQuitSignal{0};
std::atomic<bool> gOpening{false};
struct sigaction gSdlQuitHandler[2];

void onQuitSignal(int signo) {
  if (gOpening.load()) _exit(128 + signo);
  int none = 0;
  gQuitSignal.compare_exchange_strong(none, signo);
  const struct sigaction& sdl = gSdlQuitHandler[signo == SIGINT ? 0 : 1];
  if ((sdl.sa_flags & SA_SIGINFO) == 0 && sdl.sa_handler != SIG_DFL && sdl.sa_handler != SIG_IGN &&
      sdl.sa_handler != onQuitSignal) {
    sdl.sa_handler(signo);
  }
}

class QuitSignals {
 public:
  // Ours in, ending the program while the window opens.
  QuitSignals() {
    gQuitSignal.store(0);
    gOpening.store(true);
    for (struct sigaction& sdl : gSdlQuitHandler) sdl = {};
    for (int i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &ours(), &previous_[i]);
  }
  // The caller's handlers back, once the window is gone.
  ~QuitSignals() {
    if (sdl_ != nullptr) sdl_->events_leave();
    for (int i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &previous_[i], nullptr);
    gOpening.store(false);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // SDL's event subsystem started, its handlers behind ours.
  console::Result<void> takeSdls(const krv_sdl_interface_table& sdl) {
    sigset_t quit;
    sigemptyset(&quit);
    for (const int signo : kQuitSignals) sigaddset(&quit, signo);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    struct sigaction none {};
    none.sa_handler = SIG_DFL;
    sigemptyset(&none.sa_mask);
    for (const int signo : kQuitSignals) sigaction(signo, &none, nullptr);
    std::array<char, 512> error{};
    const bool entered = sdl.events_enter(error.data(), error.size()) != 0;
    for (int i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &ours(), &gSdlQuitHandler[i]);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!entered) return console::Failure{error.data()};
    sdl_ = &sdl;
    return {};
  }

  // The window is there: from now on a signal is noted and ends the event wait.
  static void windowIsUp() { gOpening.store(false); }

  // The signal that came, or 0.
  [[nodiscard]] static int came() { return gQuitSignal.load(); }

 private:
  static const struct sigaction& ours() {
    static const struct sigaction action = [] {
      struct sigaction a {};
      a.sa_handler = onQuitSignal;
      sigemptyset(&a.sa_mask);
      return a;
    }();
    return action;
  }

  struct sigaction previous_[2]{};
  const krv_sdl_interface_table* sdl_ = nullptr;
};

// Game controllers without a device: SDL's virtual ones, plugged in and worked by the lines
// written to a FIFO. A thread of its own reads them and wakes the window; they are carried
// out on the game's thread, between its events. Each line is "plug" (a new controller, which
// the lines after it work), "unplug", "down N" or "up N" (SDL's number of a button) or
// "stick X" (the left stick across, -32768 to 32767); each is echoed to stderr once done, as
// "krv-window pad <line>", or with ": <why>" after it when it failed.
class PadScript {
 public:
  PadScript(const krv_sdl_interface_table& sdl, krv_sdl_window* window, const char* path)
      : sdl_(sdl), window_(window) {
    // Opened for writing too, so it neither waits for a writer nor ends when one leaves.
    fifo_.reset(::open(path, O_RDWR | O_CLOEXEC));
    auto stop = openPipe(O_CLOEXEC);
    if (!fifo_.valid() || !stop) {
      std::fprintf(stderr, "krv-window pad script %s cannot be read\n", path);
      return;
    }
    stop_ = std::move(stop).value();
    thread_ = std::thread([this] { readLines(); });
  }
  ~PadScript() {
    if (thread_.joinable()) {
      const char stop = 0;
      [[maybe_unused]] const ssize_t n = ::write(stop_.write.get(), &stop, 1);
      thread_.join();
    }
    for (const std::int32_t pad : plugged_) sdl_.pad_virtual_detach(pad);
  }
  PadScript(const PadScript&) = delete;
  PadScript& operator=(const PadScript&) = delete;

  // The lines that have come in whole.
  void run() {
    std::string lines;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const std::size_t end = received_.rfind('\n');
      if (end == std::string::npos) return;
      lines = received_.substr(0, end + 1);
      received_.erase(0, end + 1);
    }
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      at = end + 1;
      const console::Result<void> done = carryOut(line);
      std::fprintf(stderr, "krv-window pad %s%s%s\n", line.c_str(), done ? "" : ": ",
                   done.why().c_str());
    }
  }

 private:
  void readLines() {
    std::array<pollfd, 2> fds{{{fifo_.get(), POLLIN, 0}, {stop_.read.get(), POLLIN, 0}}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[1].revents != 0) return;
      std::array<char, 256> chunk{};
      const ssize_t n = ::read(fifo_.get(), chunk.data(), chunk.size());
      if (n <= 0) continue;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        received_.append(chunk.data(), static_cast<std::size_t>(n));
      }
      sdl_.window_wake(window_);
    }
  }

  console::Result<void> carryOut(const std::string& line) {
    using console::Failure;
    if (line == "plug") {
      std::array<char, 256> error{};
      pad_ = sdl_.pad_virtual_attach(error.data(), error.size());
      if (pad_ < 0) return Failure{error.data()};
      plugged_.push_back(pad_);
      return {};
    }
    if (pad_ < 0) return Failure{"no controller plugged in"};
    if (line == "unplug") {
      sdl_.pad_virtual_detach(pad_);
      plugged_.erase(std::find(plugged_.begin(), plugged_.end(), pad_));
      pad_ = -1;
      return {};
    }
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const long value =
        space == std::string::npos ? 0 : std::strtol(line.c_str() + space, nullptr, 10);
    bool taken = false;
    if (verb == "down" || verb == "up") {
      taken = sdl_.pad_virtual_button(pad_, static_cast<int>(value), verb == "down" ? 1 : 0) != 0;
    } else if (verb == "stick") {
      taken = sdl_.pad_virtual_stick(pad_, static_cast<std::int16_t>(value)) != 0;
    } else {
      return Failure{"not understood"};
    }
    if (!taken) return Failure{"not taken"};
    return {};
  }

  const krv_sdl_interface_table& sdl_;
  krv_sdl_window* window_;
  FileDescriptor fifo_;
  Pipe stop_;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
  std::int32_t pad_ = -1;
  std::vector<std::int32_t> plugged_;
};

class SdlWindowHost final : public WindowHost, private WaitingMachine {
 public:
  SdlWindowHost(const krv_sdl_interface_table& sdl, Cp437Font font, krv_sdl_window* window,
                PictureMode mode, std::unique_ptr<QuitSignals> signals, PictureDrawn drawn)
      : sdl_(sdl),
        signals_(std::move(signals)),
        drawn_(std::move(drawn)),
        font_(std::move(font)),
        window_(window),
        mode_(mode),
        cell_(cellWidth(font_, mode)),
        pixels_(static_cast<std::size_t>(pictureWidth()) * pictureHeight(), 0xFF000000),
        blink_(now()) {
    const std::vector<std::uint32_t> icon = drawGameIcon(font_, kIconSize);
    sdl_.window_set_icon(window_, icon.data(), kIconSize);
    paintCells(shown_, font_, drawnPhase_, pixels_, cell_, CellArea{});
    countPicture();
    showAll();
    if (const char* script = std::getenv("KRV_WINDOW_PAD_SCRIPT"); script != nullptr) {
      padScript_ = std::make_unique<PadScript>(sdl_, window_, script);
    }
    QuitSignals::windowIsUp();
  }

  ~SdlWindowHost() override {
    padScript_.reset();
    sdl_.window_close(window_);
    // SDL's event subsystem, which the window took too, left last.
    signals_.reset();
  }
  SdlWindowHost(const SdlWindowHost&) = delete;
  SdlWindowHost& operator=(const SdlWindowHost&) = delete;

  void present(const console::Screen& screen) override {
    // No look at the display here: the game reads its keys or waits right after each picture,
    // and either looks; a frame that changed meanwhile is found new when it is taken.
    throwIfClosed();
    std::vector<CellArea> changed = changedRows(screen, shown_, font_);
    if (changed.empty()) return;
    shown_ = screen;
    findBlinking();
    // Cells that are new are drawn in the phase the blink is in now; the others too, should
    // the phase have moved on since the last flip.
    const BlinkPhase phase = blink_.phaseAt(now());
    if (blinking_ && phase != drawnPhase_) changed.push_back(blinkArea_);
    drawnPhase_ = phase;
    for (const CellArea& area : changed) paintCells(shown_, font_, phase, pixels_, cell_, area);
    countPicture();
    show(changed);
  }

  void pollInput(console::KeyBuffer& keys) override {
    pump();
    throwIfClosed();
    padRepeats(keys);
    deliver(keys);
  }

  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override {
    waitLoop(*this, deadline, keys);
  }

  [[nodiscard]] Nanos now() override { return monotonicNow(); }

  [[nodiscard]] TimeOfDay timeOfDay() override { return localTimeOfDay(); }

  // There is no speaker behind a window: the bell flashes it, as a visual bell does.
  void ringBell() override { sdl_.window_flash(window_); }

  void wake() override { sdl_.window_wake(window_); }

  [[nodiscard]] std::vector<std::string> pictureNotes() const override { return pictureNotes_; }

 private:
  [[nodiscard]] int pictureWidth() const { return console::kColumns * cell_; }
  [[nodiscard]] int pictureHeight() const { return console::kRows * font_.height(); }

  // The window's part of a wait.
  void gather(const console::KeyBuffer& keys) override {
    // A look that found nothing a moment ago, at the end of a wait or of pollInput, finds
    // nothing now either and costs its system calls all the same; a wait that follows looks
    // at once anyway.
    if (now() - emptyLookAt_ >= kFreshLook) pump();
    throwIfClosed();
    padRepeats(keys);
  }

  Nanos tend(Nanos t) override {
    if (blinking_ && blink_.phaseAt(t) != drawnPhase_) flip();
    return blinking_ ? std::min(blink_.nextFlipAfter(t), pads_.nextRepeat()) : pads_.nextRepeat();
  }

  bool handOver(console::KeyBuffer& keys) override {
    if (pending_.empty() && !woken_) return false;
    woken_ = false;
    deliver(keys);
    return true;
  }

  void sleepFor(Nanos length) override {
    // Whole milliseconds, rounded up.
    const int ms = static_cast<int>((length + 999'999) / 1'000'000);
    krv_sdl_event event;
    if (sdl_.window_next_event(window_, ms, &event) != 0) {
      handle(event);
    } else {
      emptyLookAt_ = now();
    }
    afterEvents();
  }

  // Where the cells that blink are: one rectangle around them all.
  void findBlinking() {
    const std::optional<CellArea> area = blinkingArea(shown_, font_);
    blinking_ = area.has_value();
    if (area) blinkArea_ = *area;
  }

  // Whether two cells look alike in both blink phases: a blank, or a glyph in its own
  // background colour, shows only the background.
  void pump() {
    krv_sdl_event event;
    while (sdl_.window_next_event(window_, 0, &event) != 0) handle(event);
    emptyLookAt_ = now();
    afterEvents();
  }

  // The window's contents were lost or its size changed: the whole frame again, at the size
  // the window has now.
  void afterEvents() {
    if (!exposed_) return;
    exposed_ = false;
    showAll();
  }

  void handle(const krv_sdl_event& event) {
    switch (event.type) {
      case KRV_SDL_EVENT_WAKE:
        woken_ = true;
        if (padScript_) padScript_->run();
        break;
      case KRV_SDL_EVENT_QUIT:
        closed_ = true;
        break;
      case KRV_SDL_EVENT_EXPOSED:
        exposed_ = true;
        break;
      case KRV_SDL_EVENT_KEY_DOWN:
        keyDown(event.key, event.modifiers, event.repeat != 0);
        break;
      case KRV_SDL_EVENT_TEXT:
        typed(event.text);
        break;
      case KRV_SDL_EVENT_PAD_BUTTON:
        if (event.pad_button < kPadButtons) {
          take(pads_.button(event.pad, static_cast<PadButton>(event.pad_button),
                            event.pad_down != 0, now()));
        }
        break;
      case KRV_SDL_EVENT_PAD_STICK:
        take(pads_.stick(event.pad, static_cast<float>(event.pad_x) / 32767.0F, now()));
        break;
      case KRV_SDL_EVENT_PAD_REMOVED:
        pads_.removed(event.pad);
        break;
      default:
        break;
    }
  }

  void take(std::vector<PadPress> presses) {
    for (PadPress& press : presses) pending_.push_back(std::move(press));
  }

  // A held direction types again once the game has taken what the pad typed before.
  void padRepeats(const console::KeyBuffer& keys) {
    take(pads_.repeat(now(), !keys.empty() || !pending_.empty()));
  }

  void keyDown(SDL_Keycode key, Uint16 modifiers, bool repeat) {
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
      case KeyDown::Kind::screenshot:
        // One picture a press, however long F12 is held.
        if (!repeat) savePicture();
        break;
    }
  }

  // The picture as it stands, blink phase and all, at one to one.
  void savePicture() {
    const std::optional<std::string> folder =
        picturesFolder([](const char* name) { return std::getenv(name); });
    if (!folder) {
      pictureNotes_.emplace_back(
          "krv: the picture F12 took was not saved: there is no folder for it (neither "
          "XDG_PICTURES_DIR nor HOME names one)");
      return;
    }
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    auto saved = saveScreenshot(*folder, local, pictureWidth(), pictureHeight(), pixels_);
    pictureNotes_.push_back(saved ? "krv: the picture F12 took is in " + *saved
                                  : "krv: the picture F12 took was not saved: " + saved.why());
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
    // The frame is another from now on, whether or not an event says so.
    exposed_ = true;
  }

  void throwIfClosed() const {
    if (const int signo = QuitSignals::came(); signo != 0) throw ProgramExit(128 + signo);
    if (closed_) throw ProgramExit(0);
  }

  // The blinking cells in the phase the blink is in now.
  void flip() {
    drawnPhase_ = blink_.phaseAt(now());
    paintCells(shown_, font_, drawnPhase_, pixels_, cell_, blinkArea_);
    countPicture();
    show({blinkArea_});
  }

  void countPicture() {
    if (drawn_) drawn_(now());
  }

  // The window's pixels, and where the picture goes in them. `fresh` when they are new (the
  // window's size changed, or SDL made them anew): they then need the whole picture, at a
  // scale of their own. False when there is no frame.
  bool takeFrame(bool& fresh) {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::uint32_t* const last = frame_;
    frame_ = sdl_.window_frame(window_, &width, &height, &stride);
    if (frame_ == nullptr || width <= 0 || height <= 0) return false;
    // New pixels hold nothing of the picture yet, even at the same size.
    fresh = width != frameWidth_ || height != frameHeight_ || frame_ != last || !scaler_;
    frameWidth_ = width;
    frameHeight_ = height;
    frameStride_ = stride;
    if (fresh) {
      place_ = placeFor(mode_, width, height, pictureWidth(), pictureHeight());
      scaler_.emplace(pictureWidth(), pictureHeight(), place_.width, place_.height);
    }
    return true;
  }

  // The whole frame: the picture and the black around it.
  void showAll() {
    bool fresh = false;
    if (!takeFrame(fresh)) return;
    for (int y = 0; y < frameHeight_; ++y) {
      std::uint32_t* line = frame_ + static_cast<std::size_t>(y) * frameStride_;
      if (y < place_.y || y >= place_.y + place_.height) {
        std::fill(line, line + frameWidth_, 0xFF000000);
        continue;
      }
      std::fill(line, line + place_.x, 0xFF000000);
      std::fill(line + place_.x + place_.width, line + frameWidth_, 0xFF000000);
    }
    scaler_->scale(pixels_.data(), pictureOrigin(), frameStride_,
                   {0, 0, place_.width, place_.height});
    const int whole[4] = {0, 0, frameWidth_, frameHeight_};
    sdl_.window_update(window_, whole, 1);
  }

  // The parts of the frame that show the given cells.
  void show(const std::vector<CellArea>& areas) {
    bool fresh = false;
    if (!takeFrame(fresh)) return;
    if (fresh) {
      showAll();
      return;
    }
    std::vector<int> rects;
    rects.reserve(areas.size() * 4);
    for (const CellArea& a : areas) {
      const Placement cells{(a.left - 1) * cell_, (a.top - 1) * font_.height(),
                            (a.right - a.left + 1) * cell_,
                            (a.bottom - a.top + 1) * font_.height()};
      const Placement out = scaler_->reach(cells);
      if (out.width <= 0 || out.height <= 0) continue;
      scaler_->scale(pixels_.data(), pictureOrigin(), frameStride_, out);
      rects.insert(rects.end(), {place_.x + out.x, place_.y + out.y, out.width, out.height});
    }
    if (!rects.empty()) {
      sdl_.window_update(window_, rects.data(), static_cast<int>(rects.size() / 4));
    }
  }

  [[nodiscard]] std::uint32_t* pictureOrigin() const {
    return frame_ + static_cast<std::size_t>(place_.y) * frameStride_ + place_.x;
  }

  const krv_sdl_interface_table& sdl_;
  std::unique_ptr<QuitSignals> signals_;
  PictureDrawn drawn_;
  Cp437Font font_;
  krv_sdl_window* window_;
  PictureMode mode_;
  int cell_;
  // The picture at one to one: 80 cells of cell_ pixels across, 25 of the font's height.
  std::vector<std::uint32_t> pixels_;
  BlinkClock blink_;
  console::Screen shown_;
  bool blinking_ = false;
  CellArea blinkArea_;
  BlinkPhase drawnPhase_ = BlinkPhase::shown;
  std::uint32_t* frame_ = nullptr;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int frameStride_ = 0;
  Placement place_;
  std::optional<PictureScaler> scaler_;
  bool exposed_ = false;
  std::deque<std::optional<std::string>> pending_;
  bool swallowText_ = false;
  bool woken_ = false;
  bool closed_ = false;
  // When a look at the display last found no event left.
  Nanos emptyLookAt_ = 0;
  Gamepads pads_;
  std::vector<std::string> pictureNotes_;
  std::unique_ptr<PadScript> padScript_;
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
  const DisplayAnswer answer = probeDisplay(*address, kDisplayAnswerWait);
  if (answer == DisplayAnswer::notX) {
    return console::Failure{std::string("cannot open a window: what answers at the display ") +
                            display + " is no X server"};
  }
  if (answer != DisplayAnswer::silent) return {};
  return console::Failure{std::string("cannot open a window: the display ") + display +
                          " does not answer (no whole reply within 2 s)"};
}

}  // namespace

console::Result<std::unique_ptr<WindowHost>> WindowHost::open(
    const std::vector<std::string>& fontPaths, Drivers drivers, PictureMode picture,
    PictureDrawn drawn) {
  auto signals = std::make_unique<QuitSignals>();
  KRV_TRY_ASSIGN(Cp437Font font, loadCp437Font(fontPaths));
  KRV_TRY(displayAnswersIfAsked());
  KRV_TRY_ASSIGN(const krv_sdl_interface_table* const sdl, sdlModule());
  KRV_TRY(signals->takeSdls(*sdl));
  std::array<char, 512> error{};
  // One to one, the VGA's picture is 720 pixels across and 4:3, so 540 down; it grows in
  // halves of that. The square pixels' grows only by whole factors.
  const int width = console::kColumns * cellWidth(font, picture);
  const int height = picture == PictureMode::vga ? width * 3 / 4 : console::kRows * font.height();
  const int steps = picture == PictureMode::vga ? 2 : 1;
  krv_sdl_window* window =
      sdl->window_open(width / steps, height / steps, width, height,
                       drivers == Drivers::any ? 1 : 0, error.data(), error.size());
  if (window == nullptr) return console::Failure{error.data()};
  if (!drawn && std::getenv("KRV_WINDOW_TRACE") != nullptr) {
    drawn = [](Nanos at) {
      std::fprintf(stderr, "krv-window frame %lld\n", static_cast<long long>(at));
    };
  }
  return std::unique_ptr<WindowHost>(std::make_unique<SdlWindowHost>(
      *sdl, std::move(font), window, picture, std::move(signals), std::move(drawn)));
}

}  // namespace krv::host
