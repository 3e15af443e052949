// How long each shot's column stands in krv's window: krv --window on an X server of its own
// (Xvfb), its picture read back through MIT-SHM and its keys sent through XTest, both from
// this process, so neither a screenshot program nor a key tool stands between the pictures.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "picture/raster.h"
#include "picture_files/psf_font.h"
#include "process_stats.h"
#include "shot_visibility.h"
#include "shot_watch.h"
#include "support/harness/background.h"
#include "support/harness/x_server.h"

// Xlib defines macros (None, Bool, Status, ...) that the headers above must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

namespace krv::bench {

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// The spacing that measurePreset() hands to timeShots() for its pictures.
constexpr std::int64_t kPicturePeriod = 1 * kMs;
// findWindow() compares the whole title with this, so a change to the window's title has to be
// made here too.
constexpr const char* kTitle = "Dozuza KRV";

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Figure failed(const std::string& why) {
  return {false, 0, "n/a (" + why + ")", why};
}

using e2e::Background;

// Set by the handler below and shared by the whole file. Xlib reports most errors some time after
// the request, so the pattern is to set it to 0, send the request, wait for the server and then
// look.
int lastXError = 0;
// Replaces Xlib's default handler, which would end the process. Xlib ignores the return value.
int recordXError(Display* /*display*/, XErrorEvent* event) {
  lastXError = event->error_code;
  return 0;
}

// Searches the tree depth first and returns 0 when no title matches. A depth of 2 covers children,
// grandchildren and great-grandchildren; the extra levels matter when the window is wrapped in
// another one.
Window findWindow(Display* display, Window parent, int depth) {
  Window root = 0;
  Window ignored = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &ignored, &children, &count) == 0) return 0;
  Window found = 0;
  // A match ends the loop rather than returning at once, so that the list of children is still
  // freed.
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (std::string(name) == kTitle) found = children[i];
      XFree(name);
    }
    if (found == 0 && depth > 0) found = findWindow(display, children[i], depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The window's picture, read cell by cell in the font it is drawn in.
class WindowScreen : public ShotScreen {
 public:
  // Builds the table that decode() looks cells up in: the key is a glyph's pixels as a string of
  // '0' and '1', the value is its character code.
  WindowScreen(Display* display, const host::Cp437Font& font) : display_(display), font_(font) {
    const int cells = font.width() * font.height();
    // Printable ASCII first, so that a glyph drawn alike in several codes reads as text.
    std::vector<int> order;
    for (int code = 32; code < 127; ++code) order.push_back(code);
    for (int code = 0; code < 256; ++code) {
      if (code < 32 || code >= 127) order.push_back(code);
    }
    for (const int code : order) {
      std::string mask(static_cast<std::size_t>(cells), '0');
      for (int y = 0; y < font.height(); ++y) {
        for (int x = 0; x < font.width(); ++x) {
          // Pixels are numbered row by row, so in a font 8 wide, pixel (3, 2) has index 2 * 8 + 3
          // = 19. decode() must use the same order.
          if (font.lit(static_cast<std::uint8_t>(code), x, y)) mask[y * font.width() + x] = '1';
        }
      }
      // emplace leaves an existing entry alone, so the first code with a given shape wins. A code
      // above 126 drawn blank therefore reads as a space.
      glyphs_.emplace(mask, static_cast<char>(code));
    }
  }
  WindowScreen(const WindowScreen&) = delete;
  WindowScreen& operator=(const WindowScreen&) = delete;
  ~WindowScreen() override {
    // The server lets go first, and XSync waits until it has, before the memory is unmapped on
    // this side. The display must still be open here.
    if (attached_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
    }
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
    // The image of a shared segment leaves the segment to its owner.
    if (image_ != nullptr) XDestroyImage(image_);
  }

  // Waits for krv's window to stand and takes its measure; done when ready, else why not.
  console::Result<void> open(std::int64_t timeout) {
    const std::int64_t end = monotonicNanos() + timeout;
    XWindowAttributes a{};
    // Asks every 50 ms until the window exists and is viewable; a window that is not on the screen
    // yet cannot be read.
    while (monotonicNanos() < end) {
      window_ = findWindow(display_, DefaultRootWindow(display_), 2);
      if (window_ != 0 && XGetWindowAttributes(display_, window_, &a) != 0 &&
          a.map_state == IsViewable) {
        break;
      }
      // Forgets a window that was found but is not viewable, so that after a timeout the 0 below
      // means that none was ready.
      window_ = 0;
      sleepMs(50);
    }
    if (window_ == 0) return console::Failure{"window never shown"};
    const int pictureWidth = 80 * font_.width();
    const int pictureHeight = 25 * font_.height();
    place_ = host::placePicture(a.width, a.height, pictureWidth, pictureHeight);
    // A smaller picture would make the scale below 0 and leave no whole pixel to read.
    if (place_.width < pictureWidth) return console::Failure{"window smaller than its picture"};
    // The number of window pixels along one picture pixel: a placed width of 1280 for a 640 wide
    // picture gives 2.
    scale_ = place_.width / pictureWidth;
    if (a.depth != 24 && a.depth != 32) return console::Failure{"not a 24-bit visual"};
    // With null data only the image's description is made. Its bytes_per_line is needed to size
    // the segment that is attached further down.
    image_ = XShmCreateImage(display_, a.visual, static_cast<unsigned int>(a.depth), ZPixmap,
                             nullptr, &shm_, static_cast<unsigned int>(place_.width),
                             static_cast<unsigned int>(place_.height));
    if (image_ == nullptr) return console::Failure{"no shared-memory image"};
    // pixel() reads whole 32-bit words and compares them with 0xRRGGBB values, so any other layout
    // is refused here instead of being converted.
    if (image_->bits_per_pixel != 32 || image_->red_mask != 0xFF0000 ||
        image_->green_mask != 0x00FF00 || image_->blue_mask != 0x0000FF) {
      return console::Failure{"pixels not 0xRRGGBB in 32 bits"};
    }
    // One line's bytes times the height: 1280 x 800 at 4 bytes a pixel takes 5120 * 800 =
    // 4,096,000 bytes.
    shm_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * place_.height,
               IPC_CREAT | 0600);
    if (shm_.shmid < 0) return console::Failure{"no shared memory"};
    void* memory = shmat(shm_.shmid, nullptr, 0);
    // shmat reports failure as -1, not as null. The id is removed at once, or the segment would
    // outlive the process.
    if (reinterpret_cast<std::intptr_t>(memory) == -1) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      return console::Failure{"shared memory not attached"};
    }
    // The image and the segment description point to the same memory: the server writes the
    // picture there and pixel() reads it.
    shm_.shmaddr = image_->data = static_cast<char*>(memory);
    // The server writes into the segment, so it must not attach it read-only.
    shm_.readOnly = False;
    lastXError = 0;
    // A true result only says that the request was sent. XSync waits for the server to handle it,
    // so a refusal shows in lastXError, and the segment is marked for removal only after the
    // server has had its chance to attach.
    attached_ = XShmAttach(display_, &shm_) != 0;
    XSync(display_, False);
    // Gone as soon as both sides have let go of it.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached_ || lastXError != 0) {
      return console::Failure{"X server could not share the memory"};
    }
    // The keys go to this window, as a window manager would see to.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Makes the focus change take effect before open() returns, as enterPlay() may press a key
    // right after.
    XSync(display_, False);
    return {};
  }

  std::int64_t capture() override {
    // Clears an error left by an earlier request, so that the check after the copy sees only what
    // belongs to this picture.
    lastXError = 0;
    const std::int64_t before = monotonicNanos();
    const bool ok = XShmGetImage(display_, window_, image_, place_.x, place_.y, AllPlanes) != 0;
    const std::int64_t after = monotonicNanos();
    // After a failed copy the memory may still hold the previous picture, so whiteDot() and
    // shows() answer false until a capture succeeds.
    valid_ = ok && lastXError == 0;
    // Decoding all 2000 cells is put off until shows() asks for text, which keeps captures that
    // only look for shots cheap.
    decoded_ = false;
    // The server copied its picture somewhere between the request and its reply.
    return (before + after) / 2;
  }

  // True only when the cell matches the font's '.' pixel for pixel in pure white on black; any
  // other colour or a partly drawn glyph gives false. It needs no decoding and stops at the first
  // difference. Rows and columns count from 1.
  [[nodiscard]] bool whiteDot(int row, int column) const override {
    if (!valid_) return false;
    for (int y = 0; y < font_.height(); ++y) {
      for (int x = 0; x < font_.width(); ++x) {
        const std::uint32_t want = font_.lit('.', x, y) ? 0xFFFFFF : 0;
        if (pixel(row, column, x, y) != want) return false;
      }
    }
    return true;
  }

  [[nodiscard]] bool shows(const std::string& text) override {
    if (!valid_) return false;
    // Several questions about one picture share a single decoding. A text is found only when it
    // lies within one row.
    if (!decoded_) decode();
    for (const std::string& line : rows_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void press(const std::string& key) override {
    // The name is an X keysym name such as "f" or "Escape". A name without a key on this keyboard
    // gives 0, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
    if (code == 0) return;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    // Pushes both events out at once without waiting for an answer; otherwise they could sit in
    // Xlib's buffer until a later request.
    XFlush(display_);
  }

  [[nodiscard]] int scale() const { return scale_; }

 private:
  // Pixel (x, y) of the glyph in cell (row, column), as 0xRRGGBB.
  [[nodiscard]] std::uint32_t pixel(int row, int column, int x, int y) const {
    // Finds the top left window pixel of the scaled square. With an 8 x 16 font and scale 2, row
    // 2, column 3, x 1, y 0 gives px = (16 + 1) * 2 = 34 and py = 16 * 2 = 32. One pixel is
    // enough, as krv is started with --square-pixels.
    const int px = ((column - 1) * font_.width() + x) * scale_;
    const int py = ((row - 1) * font_.height() + y) * scale_;
    // Lines are found by bytes_per_line, since the server may pad them beyond the visible width.
    const auto* line = reinterpret_cast<const std::uint32_t*>(
        image_->data + static_cast<std::size_t>(py) * image_->bytes_per_line);
    // The top byte carries no colour and its content is not defined, so it is cut off before
    // comparing.
    return line[px] & 0xFFFFFF;
  }

  // Each cell's glyph: the pixels that differ from its top left corner, or, for a glyph that
  // lights that corner, those that match it.
  void decode() {
    const int cells = font_.width() * font_.height();
    // A cell whose shape is not in the table keeps its '?'.
    rows_.assign(25, std::string(80, '?'));
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        // Works without knowing the cell's colours: it only asks which pixels equal the corner.
        // Colours therefore do not affect the text, unlike in whiteDot().
        const std::uint32_t corner = pixel(row, column, 0, 0);
        std::string mask(static_cast<std::size_t>(cells), '0');
        // Starts as all ones and is kept as the exact opposite of `mask`, for glyphs whose corner
        // pixel is lit.
        std::string inverse(static_cast<std::size_t>(cells), '1');
        for (int y = 0; y < font_.height(); ++y) {
          for (int x = 0; x < font_.width(); ++x) {
            if (pixel(row, column, x, y) != corner) {
              mask[y * font_.width() + x] = '1';
              inverse[y * font_.width() + x] = '0';
            }
          }
        }
        // The plain reading is tried first. A cell of one colour gives an all-zero mask, so a full
        // block reads like a blank.
        auto it = glyphs_.find(mask);
        if (it == glyphs_.end()) it = glyphs_.find(inverse);
        if (it != glyphs_.end()) rows_[row - 1][column - 1] = it->second;
      }
    }
    // Holds until the next capture() clears it.
    decoded_ = true;
  }

  // The display and the font are borrowed, so both must outlive this object; the callers close the
  // display only after the screen is gone.
  Display* display_;
  const host::Cp437Font& font_;
  // Filled once by the constructor and only read afterwards.
  std::map<std::string, char> glyphs_;
  Window window_ = 0;
  host::Placement place_;
  int scale_ = 1;
  // Its address stays null until shmat succeeds, which is how the destructor knows whether there
  // is anything to detach.
  XShmSegmentInfo shm_{};
  bool attached_ = false;
  XImage* image_ = nullptr;
  // False until a capture succeeds, so questions asked before the first picture are answered with
  // false.
  bool valid_ = false;
  bool decoded_ = false;
  // The screen as 25 strings of 80 characters, belonging to the last capture only while `decoded_`
  // is set.
  std::vector<std::string> rows_;
};

Figure measurePreset(Display* display, const std::string& name, const host::Cp437Font& font,
                     const std::string& workDir, const std::string& krvBinary,
                     const std::string& key, std::int64_t length) {
  // Square pixels: each picture pixel is a whole square of the window's, read back exactly.
  Background krv({krvBinary, "--window", "--square-pixels", "--mute"},
                 workDir + "/window-shots-" + key + ".err", {"DISPLAY=" + name});
  if (!krv.running()) return failed("krv did not start");
  // Declared after krv and therefore destroyed before it, so the shared memory is released while
  // the window's process is still held.
  WindowScreen screen(display, font);
  // Window and play are two separate waits, each with its own reason, so the table tells which of
  // them failed.
  if (const auto opened = screen.open(20 * kSecond); !opened) return failed(opened.why());
  if (const auto played = enterPlay(screen, key); !played) return failed(played.why());
  Figure f = timeShots(screen, length, kPicturePeriod,
                       "XShmGetImage of the " + std::to_string(640 * screen.scale()) + "x" +
                           std::to_string(400 * screen.scale()) + " picture, keys by XTest,");
  // The figure is kept when krv ends early; the note tells the reader that the run may have been
  // cut short.
  if (!krv.running()) f.note += "; krv ended during play";
  return f;
}

// CPU of krv --window in play at level 1 for `length`, the player standing still while the
// enemy's shots ring the bell; `sound` points it at a sound server, else it runs --mute.
Figure windowPlayCpu(Display* display, const std::string& name, const host::Cp437Font& font,
                     const std::string& workDir, const std::string& krvBinary,
                     const std::vector<std::string>& sound, std::int64_t length) {
  std::vector<std::string> argv{krvBinary, "--window", "--square-pixels"};
  if (sound.empty()) argv.emplace_back("--mute");
  std::vector<std::string> env = sound;
  env.push_back("DISPLAY=" + name);
  Background krv(argv, workDir + "/window-play.err", env);
  if (!krv.running()) return failed("krv did not start");
  WindowScreen screen(display, font);
  if (const auto opened = screen.open(20 * kSecond); !opened) return failed(opened.why());
  if (const auto played = enterPlay(screen, "f"); !played) return failed(played.why());
  // A second of play passes first, so the work of starting the level stays out of the sample.
  sleepMs(1000);
  const auto from = sampleCpu(krv.pid());
  std::this_thread::sleep_for(std::chrono::nanoseconds(length));
  const auto to = sampleCpu(krv.pid());
  // shows() only looks at the last capture, so a new picture is needed to tell whether play is
  // still on. It is taken after the second sample, which keeps the cost of reading the screen out
  // of the figure.
  screen.capture();
  if (!from || !to || !krv.running()) return failed("krv ended in play");
  // A krv that went back to its menu is still running and would yield a plausible but wrong CPU
  // value; the text on the play screen rules that out.
  if (!screen.shows("Nvl")) return failed("play ended before the measurement did");
  const double cpu = cpuPercent(*from, *to);
  char text[32];
  std::snprintf(text, sizeof text, "%.4f %%", cpu);
  return {true, cpu, text, ""};
}

}  // namespace

Figure measureWindowPlayCpu(const std::string& workDir, const std::string& krvBinary,
                            const std::vector<std::string>& soundEnvironment, bool quick) {
  // The font comes first because the screen is read by comparing with it; without it there is no
  // point in starting an X server.
  const auto font = host::loadCp437Font(host::kConsoleFontPaths);
  if (!font) return failed(font.why());
  e2e::XServer server(workDir);
  if (!server.started()) return failed("Xvfb did not start");
  Display* display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) return failed("cannot open " + server.display());
  // The handler applies to the whole process and must be in place before the first WindowScreen
  // opens, whose checks rely on lastXError.
  XSetErrorHandler(recordXError);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  Figure f;
  // MIT-SHM is needed to read the picture and XTEST to press the keys, so the lack of either ends
  // the measurement before krv is started.
  if (XShmQueryExtension(display) == 0 ||
      XTestQueryExtension(display, &event, &error, &major, &minor) == 0) {
    f = failed("Xvfb lacks MIT-SHM or XTEST");
  } else if (soundEnvironment.empty()) {
    f = failed("no sound server");
  } else {
    const std::int64_t length = (quick ? 10 : 20) * kSecond;
    f = windowPlayCpu(display, server.display(), *font, workDir, krvBinary, soundEnvironment,
                      length);
    // The same stretch again without sound, on the same X server, so the two values can be
    // compared. If this run fails, its text holds the reason and appears in place of the number.
    const Figure mute =
        windowPlayCpu(display, server.display(), *font, workDir, krvBinary, {}, length);
    // When the run with sound failed, its own reason is left as it is.
    if (f.measured) {
      f.text += " (--mute " + mute.text + ")";
      f.note = "PulseAudio; " + std::to_string(length / kSecond) +
               " s at level 1 (Facil) standing still while the enemy's shots ring the bell, "
               "--square-pixels so that the picture reads back; --mute in the same run: " +
               mute.text;
    }
  }
  // The screens were local to windowPlayCpu() and have already detached. The X server is declared
  // earlier and so ends after its client.
  XCloseDisplay(display);
  return f;
}

// Measures the three presets one after another on a single X server, each with a krv of its own. A
// failure before that point gives all three the same reason, while a later one affects only its
// own preset.
ShotVisibility measureWindowShotVisibility(const std::string& workDir, const std::string& krvBinary,
                                           bool quick) {
  const auto font = host::loadCp437Font(host::kConsoleFontPaths);
  if (!font) return {failed(font.why()), failed(font.why()), failed(font.why())};
  e2e::XServer server(workDir);
  if (!server.started()) {
    const Figure f = failed("Xvfb did not start");
    return {f, f, f};
  }
  Display* display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) {
    const Figure f = failed("cannot open " + server.display());
    return {f, f, f};
  }
  XSetErrorHandler(recordXError);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  ShotVisibility v;
  if (XShmQueryExtension(display) == 0 ||
      XTestQueryExtension(display, &event, &error, &major, &minor) == 0) {
    const Figure f = failed("Xvfb lacks MIT-SHM or XTEST");
    v = {f, f, f};
  } else {
    const std::int64_t length = (quick ? 10 : 30) * kSecond;
    // The letter is the key that enterPlay() is given for the preset, and it also names the run's
    // error file, so the runs do not overwrite each other's.
    v.easy = measurePreset(display, server.display(), *font, workDir, krvBinary, "f", length);
    v.normal = measurePreset(display, server.display(), *font, workDir, krvBinary, "n", length);
    v.hard = measurePreset(display, server.display(), *font, workDir, krvBinary, "d", length);
  }
  XCloseDisplay(display);
  return v;
}

// The groups returned below must keep the order of these three rows, easy, normal, hard.
Measurement windowShotRows() {
  return {"shots",
          false,
          Pulse::unused,
          {{"shot column in the window, Facil", "every shot >= 33 ms", 0.5},
           {"shot column in the window, Normal", "every shot >= 33 ms", 0.5},
           {"shot column in the window, Dificil", "every shot >= 33 ms", 0.5}},
          [](Context& c) -> std::vector<std::vector<Figure>> {
            std::fprintf(stderr, "krv_bench: how long shots stay in the window (Xvfb)...\n");
            const ShotVisibility v =
                measureWindowShotVisibility(c.setup.workDir, c.krv, c.setup.quick);
            return {{v.easy}, {v.normal}, {v.hard}};
          }};
}

// Marked as needing a sound server because measureWindowPlayCpu() reports a failure when the sound
// environment is empty.
Measurement windowInPlayRows() {
  return {
      "window",
      false,
      Pulse::needed,
      {{"CPU of krv --window in play at level 1 with the bells, sound through PulseAudio",
        "< 0.2 %", 0.2}},
      [](Context& c) -> std::vector<std::vector<Figure>> {
        std::fprintf(stderr, "krv_bench: krv's window in play (Xvfb, PulseAudio)...\n");
        return {{measureWindowPlayCpu(c.setup.workDir, c.krv, soundEnvironment(c), c.setup.quick)}};
      }};
}

}  // namespace krv::bench
