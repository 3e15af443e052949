// The SDL module: the calls into SDL and nothing else. What the picture shows, what a key
// means and when the samples go out is decided on the game's side; this file only opens,
// shows, reads and queues. It uses no C++ library, so the module needs none.
#include "plugin/krv_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

void setError(char* error, std::size_t size, const char* what, const char* detail) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s%s", what, detail != nullptr ? detail : "");
}

bool sameText(const char* a, const char* b) {
  return a != nullptr && std::strcmp(a, b) == 0;
}

// How often the controllers are read while one is open: a press reaches the game within
// this, at a fraction of the cost of SDL's own pace; and how soon one plugged in is noticed
// while none is.
constexpr int kControllerReadMs = 8;
constexpr int kControllerPlugMs = 1000;
// Controllers open now.
int gControllersOpen = 0;
// When SDL last read them and looked for new ones (SDL_GetTicks64), 0 before the first time.
// Each look costs a few system calls (the device lists' own polls) even with none plugged in.
Uint64 gControllersReadAt = 0;

void leaveVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

}  // namespace

// What the module asks the X server itself, through the libX11 that SDL's X11 driver has
// loaded: the size the window really has, and, with no window manager to do it, the move to
// full screen and back.
struct XCalls {
  Display* display;
  ::Window window;
  int (*getWindowAttributes)(Display*, ::Window, XWindowAttributes*);
  int (*moveResizeWindow)(Display*, ::Window, int, int, unsigned int, unsigned int);
  Atom (*internAtom)(Display*, const char*, Bool);
  int (*getWindowProperty)(Display*, ::Window, Atom, long, long, Bool, Atom, Atom*, int*,
                           unsigned long*, unsigned long*, unsigned char**);
  int (*free)(void*);
  int (*sync)(Display*, Bool);
};

struct krv_sdl_window {
  SDL_Window* window;
  Uint32 wakeEvent;
  // Set on X11 only.
  XCalls x;
  // The size the window has on the screen, as the X server last said; 0 until asked again.
  int realWidth;
  int realHeight;
  // Where the window stood before it went full screen on its own.
  SDL_Rect windowed;
  // The frame handed out when the window's own pixels are not 32-bit XRGB, converted to them
  // on each update.
  uint32_t* staging;
  int stagingWidth;
  int stagingHeight;
  // Whether SDL's game controller subsystem was entered with the window.
  bool controllers;
  // Readable once window_wake() was called; -1 when the wait is SDL's own.
  int wakeFd;
};

namespace {

// ---- The window.

XCalls findXCalls(SDL_Window* window) {
  XCalls x{};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_FALSE || info.subsystem != SDL_SYSWM_X11) {
    return x;
  }
  // Already loaded by SDL: this only finds it.
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return x;
  auto find = [xlib](auto& call, const char* name) {
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(xlib, name));
    return call != nullptr;
  };
  const bool all = find(x.getWindowAttributes, "XGetWindowAttributes") &&
                   find(x.moveResizeWindow, "XMoveResizeWindow") &&
                   find(x.internAtom, "XInternAtom") &&
                   find(x.getWindowProperty, "XGetWindowProperty") && find(x.free, "XFree") &&
                   find(x.sync, "XSync");
  // The handle stays open as long as SDL's does, which outlives every window.
  dlclose(xlib);
  if (!all) return XCalls{};
  x.display = info.info.x11.display;
  x.window = info.info.x11.window;
  return x;
}

// The window's display going away (the server ended, the connection cut) or the window
// destroyed under the game (xkill, another client) ends the game as a terminal that hung up
// does: a line of ours and status 129. Xlib would otherwise print its own report and end
// with 1. The program's own way out still runs (its exit handlers), so a recording is
// finished whole.
constexpr int kDisplayGoneStatus = 128 + 1;  // SIGHUP's
::Window gOurWindow = 0;
int (*gPreviousErrorHandler)(Display*, XErrorEvent*) = nullptr;

[[noreturn]] void displayGone() {
  static constexpr char kMessage[] = "krv: the display went away\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::exit(kDisplayGoneStatus);
}

int onDisplayLost(Display*) {
  displayGone();
}

int onXError(Display* display, XErrorEvent* error) {
  if (gOurWindow != 0 && error->resourceid == gOurWindow &&
      (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    displayGone();
  }
  return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, error) : 0;
}

void catchDisplayLoss(const XCalls& x) {
  if (x.display == nullptr) return;
  void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  using ErrorHandler = int (*)(Display*, XErrorEvent*);
  using IoErrorHandler = int (*)(Display*);
  auto* setErrorHandler =
      reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
  auto* setIoErrorHandler =
      reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(dlsym(xlib, "XSetIOErrorHandler"));
  dlclose(xlib);
  gOurWindow = x.window;
  if (setIoErrorHandler != nullptr) setIoErrorHandler(onDisplayLost);
  if (setErrorHandler != nullptr) {
    const ErrorHandler previous = setErrorHandler(onXError);
    if (previous != onXError) gPreviousErrorHandler = previous;
  }
}

// The window's size as the X server has it: SDL takes a size it asked for as granted, and
// without a window manager a request for full screen is granted by nobody.
bool realSize(krv_sdl_window* window, int* width, int* height) {
  if (window->x.display == nullptr) return false;
  if (window->realWidth == 0) {
    XWindowAttributes a{};
    if (window->x.getWindowAttributes(window->x.display, window->x.window, &a) == 0) return false;
    window->realWidth = a.width;
    window->realHeight = a.height;
  }
  *width = window->realWidth;
  *height = window->realHeight;
  return true;
}

// Whether a window manager that knows full screen (the EWMH's) runs: its check window names
// itself on the root window.
bool fullScreenManaged(const XCalls& x) {
  const Atom check = x.internAtom(x.display, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window root = DefaultRootWindow(x.display);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (x.getWindowProperty(x.display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                          &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  const bool named = items == 1 && format == 32;
  x.free(data);
  return named;
}

// The largest multiple of the step that leaves a margin on the display, at least the minimum;
// the minimum itself no bigger than the display leaves room for.
void initialSize(int stepWidth, int stepHeight, int* minWidth, int* minHeight, int* width,
                 int* height) {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    if (*minWidth > usable.w) *minWidth = usable.w;
    if (*minHeight > usable.h) *minHeight = usable.h;
  } else {
    usable = {};
  }
  *width = *minWidth;
  *height = *minHeight;
  if (usable.w == 0) return;
  const int across = usable.w * 9 / 10 / stepWidth;
  const int down = usable.h * 9 / 10 / stepHeight;
  const int steps = across < down ? across : down;
  if (steps * stepWidth > *minWidth && steps * stepHeight > *minHeight) {
    *width = steps * stepWidth;
    *height = steps * stepHeight;
  }
}

krv_sdl_window* windowOpen(int stepWidth, int stepHeight, int minWidth, int minHeight,
                           int anyDriver, char* error, std::size_t errorSize) {
  // The window's own pixels go to the screen as they are (X11's shared memory): no OpenGL
  // renderer to create, drop or keep loaded, with its driver's threads and megabytes.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    setError(error, errorSize, "cannot open a window: ", SDL_GetError());
    return nullptr;
  }
  // A game nobody can see would run until it is killed.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (anyDriver == 0 && (driver == nullptr || sameText(driver, "offscreen") ||
                         sameText(driver, "dummy") || sameText(driver, "evdev"))) {
    if (error != nullptr && errorSize > 0) {
      std::snprintf(error, errorSize,
                    "cannot open a window: no display answers (DISPLAY or WAYLAND_DISPLAY unset "
                    "or not reachable%s%s%s",
                    driver != nullptr ? "; SDL's video driver is '" : ")",
                    driver != nullptr ? driver : "", driver != nullptr ? "')" : "");
    }
    leaveVideo();
    return nullptr;
  }
  const auto fail = [&](const char* what, SDL_Window* window) -> krv_sdl_window* {
    setError(error, errorSize, what, SDL_GetError());
    if (window != nullptr) SDL_DestroyWindow(window);
    leaveVideo();
    return nullptr;
  };

  int width = 0;
  int height = 0;
  initialSize(stepWidth, stepHeight, &minWidth, &minHeight, &width, &height);
  // Hidden until its size hints are set: a window manager reads them when it maps the window.
  SDL_Window* window =
      SDL_CreateWindow("Dozuza KRV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (window == nullptr) return fail("cannot open a window: ", nullptr);
  SDL_SetWindowMinimumSize(window, minWidth, minHeight);
  // Full screen is as big as it gets; a window manager that keeps to the hint never asks
  // for more (one that does not is put back in windowFrame).
  if (SDL_Rect bounds{}; SDL_GetDisplayBounds(0, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
    SDL_SetWindowMaximumSize(window, bounds.w, bounds.h);
  }
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  if (wakeEvent == static_cast<Uint32>(-1)) return fail("cannot open a window: ", window);
  auto* opened = static_cast<krv_sdl_window*>(std::calloc(1, sizeof(krv_sdl_window)));
  if (opened == nullptr) return fail("cannot open a window: out of memory", window);
  *opened = {window, wakeEvent, findXCalls(window), 0, 0, {}, nullptr, 0, 0, false, -1};
  if (opened->x.display != nullptr) opened->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  catchDisplayLoss(opened->x);
  SDL_ShowWindow(window);
  if (SDL_GetWindowSurface(window) == nullptr) {
    std::free(opened);
    return fail("cannot draw in the window: ", window);
  }
  SDL_StartTextInput();
  // Without it the game is played from the keyboard alone. Left to itself, SDL reads the
  // controllers in its event wait every millisecond while one is plugged in (about 5 % of a
  // core for a window that waits); nextEvent() reads them at its own pace instead.
  SDL_SetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0");
  opened->controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  return opened;
}

void windowClose(krv_sdl_window* window) {
  if (window == nullptr) return;
  // Closes every controller still open.
  if (window->controllers) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  gControllersOpen = 0;
  gControllersReadAt = 0;
  // Its going now is no loss.
  gOurWindow = 0;
  SDL_DestroyWindow(window->window);
  if (window->wakeFd >= 0) ::close(window->wakeFd);
  std::free(window->staging);
  std::free(window);
  leaveVideo();
}

void windowSetIcon(krv_sdl_window* window, const uint32_t* pixels, int size) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint32_t*>(pixels), size, size, 32, size * static_cast<int>(sizeof(uint32_t)),
      SDL_PIXELFORMAT_ARGB8888);
  if (icon == nullptr) return;
  SDL_SetWindowIcon(window->window, icon);
  SDL_FreeSurface(icon);
}

bool xrgb(const SDL_Surface* surface) {
  return surface->format->format == SDL_PIXELFORMAT_RGB888 ||
         surface->format->format == SDL_PIXELFORMAT_ARGB8888;
}

// A window made bigger than its display (by another program, or a window manager that
// ignores the largest size it was told) is put back to the display's size before any pixels
// are made for it: a frame of 16000 x 16000 would be a gigabyte. True when it had to be.
bool putBackOnTheDisplay(krv_sdl_window* window) {
  SDL_Rect bounds{};
  const int display = SDL_GetWindowDisplayIndex(window->window);
  if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0 || bounds.w <= 0 ||
      bounds.h <= 0) {
    return false;
  }
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window->window, &width, &height);
  int realWidth = 0;
  int realHeight = 0;
  if (realSize(window, &realWidth, &realHeight)) {
    if (realWidth > width) width = realWidth;
    if (realHeight > height) height = realHeight;
  }
  if (width <= bounds.w && height <= bounds.h) return false;
  SDL_SetWindowSize(window->window, width < bounds.w ? width : bounds.w,
                    height < bounds.h ? height : bounds.h);
  window->realWidth = 0;
  return true;
}

uint32_t* windowFrame(krv_sdl_window* window, int* width, int* height, int* stride) {
  *width = 0;
  *height = 0;
  *stride = 0;
  // No frame until the window is back at a size the display can show; the resize brings an
  // event that asks for the whole picture again.
  if (putBackOnTheDisplay(window)) return nullptr;
  SDL_Surface* surface = SDL_GetWindowSurface(window->window);
  if (surface == nullptr || surface->pixels == nullptr) return nullptr;
  *width = surface->w;
  *height = surface->h;
  // Only what the window shows of SDL's pixels: a picture laid out for a size the window does
  // not have would be cut off and shifted.
  int realWidth = 0;
  int realHeight = 0;
  if (realSize(window, &realWidth, &realHeight)) {
    *width = realWidth < surface->w ? realWidth : surface->w;
    *height = realHeight < surface->h ? realHeight : surface->h;
  }
  if (xrgb(surface) && surface->pitch % 4 == 0) {
    *stride = surface->pitch / 4;
    return static_cast<uint32_t*>(surface->pixels);
  }
  if (window->stagingWidth != surface->w || window->stagingHeight != surface->h) {
    std::free(window->staging);
    window->staging = static_cast<uint32_t*>(
        std::calloc(static_cast<std::size_t>(surface->w) * surface->h, sizeof(uint32_t)));
    window->stagingWidth = window->staging != nullptr ? surface->w : 0;
    window->stagingHeight = window->staging != nullptr ? surface->h : 0;
    if (window->staging == nullptr) return nullptr;
  }
  *stride = surface->w;
  return window->staging;
}

void windowUpdate(krv_sdl_window* window, const int* rects, int count) {
  SDL_Surface* surface = SDL_GetWindowSurface(window->window);
  if (surface == nullptr || count <= 0) return;
  constexpr int kMostRects = 64;
  SDL_Rect updated[kMostRects];
  int n = 0;
  const SDL_Rect whole{0, 0, surface->w, surface->h};
  for (int i = 0; i < count; ++i) {
    const SDL_Rect asked{rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3]};
    SDL_Rect r{};
    if (SDL_IntersectRect(&asked, &whole, &r) == SDL_FALSE) continue;
    if (!xrgb(surface) && window->staging != nullptr && window->stagingWidth == surface->w) {
      SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_RGB888,
                        window->staging + static_cast<std::size_t>(r.y) * surface->w + r.x,
                        surface->w * 4, surface->format->format,
                        static_cast<Uint8*>(surface->pixels) + r.y * surface->pitch +
                            r.x * surface->format->BytesPerPixel,
                        surface->pitch);
    }
    if (n == kMostRects) {
      SDL_UpdateWindowSurfaceRects(window->window, updated, n);
      n = 0;
    }
    updated[n++] = r;
  }
  if (n > 0) SDL_UpdateWindowSurfaceRects(window->window, updated, n);
}

// ---- Game controllers.

// SDL announces a controller (one there at the start included) by its device index, which
// is good only until the next one comes or goes; once open, it goes by its instance id.
void controllerAdded(int deviceIndex) {
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  // Announced twice (at the start, a controller SDL found both ways): opened once.
  if (id < 0 || SDL_GameControllerFromInstanceID(id) != nullptr) return;
  if (SDL_GameControllerOpen(deviceIndex) != nullptr) ++gControllersOpen;
}

void controllerRemoved(SDL_JoystickID id) {
  if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(id)) {
    SDL_GameControllerClose(controller);
    --gControllersOpen;
  }
}

// Whether the game has a use for a controller event; fills in what it says.
bool translateController(const SDL_Event& from, krv_sdl_event* to) {
  switch (from.type) {
    case SDL_CONTROLLERDEVICEADDED:
      controllerAdded(from.cdevice.which);
      return false;
    case SDL_CONTROLLERDEVICEREMOVED:
      controllerRemoved(from.cdevice.which);
      to->type = KRV_SDL_EVENT_PAD_REMOVED;
      to->pad = from.cdevice.which;
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      // The buttons past the d-pad (paddles, touch pad, share) are on few pads.
      if (from.cbutton.button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT) return false;
      to->type = KRV_SDL_EVENT_PAD_BUTTON;
      to->pad = from.cbutton.which;
      to->pad_button = from.cbutton.button;
      to->pad_down = from.type == SDL_CONTROLLERBUTTONDOWN ? 1 : 0;
      return true;
    case SDL_CONTROLLERAXISMOTION:
      if (from.caxis.axis != SDL_CONTROLLER_AXIS_LEFTX) return false;
      to->type = KRV_SDL_EVENT_PAD_STICK;
      to->pad = from.caxis.which;
      to->pad_x = from.caxis.value;
      return true;
    default:
      return false;
  }
}

int32_t padVirtualAttach(char* error, std::size_t errorSize) {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    setError(error, errorSize, "no joysticks: ", SDL_GetError());
    return -1;
  }
  // With no masks given SDL maps the buttons and axes to the game controller's, in its order.
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
  desc.name = "Dozuza KRV virtual controller";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (joystick == nullptr) {
    setError(error, errorSize, "no virtual controller: ", SDL_GetError());
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    return -1;
  }
  return SDL_JoystickInstanceID(joystick);
}

int padVirtualButton(int32_t pad, int button, int down) {
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(pad);
  if (joystick == nullptr) return 0;
  return SDL_JoystickSetVirtualButton(joystick, button, down != 0 ? SDL_PRESSED : SDL_RELEASED) == 0
             ? 1
             : 0;
}

int padVirtualStick(int32_t pad, int16_t x) {
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(pad);
  if (joystick == nullptr) return 0;
  return SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, x) == 0 ? 1 : 0;
}

void padVirtualDetach(int32_t pad) {
  SDL_Joystick* joystick = SDL_JoystickFromInstanceID(pad);
  if (joystick == nullptr) return;
  // The attach's own hold; the game controller's, if open, goes with the removal.
  SDL_JoystickClose(joystick);
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == pad && SDL_JoystickIsVirtual(i) == SDL_TRUE) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void translate(const krv_sdl_window* window, const SDL_Event& from, krv_sdl_event* to) {
  *to = {};
  if (from.type == window->wakeEvent) {
    to->type = KRV_SDL_EVENT_WAKE;
    return;
  }
  switch (from.type) {
    case SDL_QUIT:
      to->type = KRV_SDL_EVENT_QUIT;
      break;
    case SDL_WINDOWEVENT:
      if (from.window.event == SDL_WINDOWEVENT_CLOSE) to->type = KRV_SDL_EVENT_QUIT;
      if (from.window.event == SDL_WINDOWEVENT_EXPOSED ||
          from.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        to->type = KRV_SDL_EVENT_EXPOSED;
      }
      break;
    case SDL_KEYDOWN:
      to->type = KRV_SDL_EVENT_KEY_DOWN;
      to->key = from.key.keysym.sym;
      to->modifiers = from.key.keysym.mod;
      to->repeat = from.key.repeat != 0 ? 1 : 0;
      break;
    case SDL_TEXTINPUT:
      to->type = KRV_SDL_EVENT_TEXT;
      static_assert(sizeof(to->text) >= sizeof(from.text.text));
      std::memcpy(to->text, from.text.text, sizeof(from.text.text));
      to->text[sizeof(to->text) - 1] = '\0';
      break;
    default:
      translateController(from, to);
      break;
  }
}

// Reads the controllers at every look while one is open; with none, looks for a new one
// only once kControllerPlugMs has passed since the last time.
void readControllers() {
  const Uint64 now = SDL_GetTicks64();
  if (gControllersOpen == 0 && gControllersReadAt != 0 &&
      now - gControllersReadAt < static_cast<Uint64>(kControllerPlugMs)) {
    return;
  }
  gControllersReadAt = now;
  SDL_GameControllerUpdate();
}

// The next event within timeoutMs on X11, waiting on the display's connection and the
// wake-up: SDL's own wait looks at the display three times on its way in (two pumps and a
// look at Xlib's queue), this one once. Each look takes in whatever Xlib has read, so nothing
// waits in Xlib's queue while the connection is idle.
int waitOnDisplay(const krv_sdl_window* window, int timeoutMs, SDL_Event* taken) {
  // SDL's mark of a look just made would spare the first poll its look at the display.
  SDL_FlushEvent(SDL_POLLSENTINEL);
  const Uint64 start = SDL_GetTicks64();
  for (;;) {
    if (SDL_PollEvent(taken) != 0) return 1;
    const auto waited = static_cast<int>(SDL_GetTicks64() - start);
    if (waited >= timeoutMs) return 0;
    int slice = timeoutMs - waited;
    if (window->controllers) {
      const int every = gControllersOpen > 0 ? kControllerReadMs : kControllerPlugMs;
      if (slice > every) slice = every;
    }
    pollfd fds[2] = {{ConnectionNumber(window->x.display), POLLIN, 0}, {window->wakeFd, POLLIN, 0}};
    if (poll(fds, 2, slice) > 0 && fds[1].revents != 0) {
      eventfd_t count = 0;
      eventfd_read(window->wakeFd, &count);
    }
    if (window->controllers) readControllers();
  }
}

// The next event within timeoutMs, the controllers read (and looked for) as often as
// kControllerReadMs (kControllerPlugMs) says while the wait lasts.
int nextEvent(const krv_sdl_window* window, int timeoutMs, SDL_Event* taken) {
  if (timeoutMs > 0 && window->wakeFd >= 0) {
    if (window->controllers) readControllers();
    return waitOnDisplay(window, timeoutMs, taken);
  }
  if (!window->controllers) {
    return timeoutMs > 0 ? SDL_WaitEventTimeout(taken, timeoutMs) : SDL_PollEvent(taken);
  }
  readControllers();
  if (timeoutMs <= 0) return SDL_PollEvent(taken);
  const Uint64 start = SDL_GetTicks64();
  for (;;) {
    const auto waited = static_cast<int>(SDL_GetTicks64() - start);
    if (waited >= timeoutMs) return 0;
    const int slice = gControllersOpen > 0 ? kControllerReadMs : kControllerPlugMs;
    const int left = timeoutMs - waited;
    // The wait takes what has come first, the controllers' events among it.
    if (SDL_WaitEventTimeout(taken, left < slice ? left : slice) != 0) return 1;
    readControllers();
  }
}

int windowNextEvent(krv_sdl_window* window, int timeoutMs, krv_sdl_event* event) {
  SDL_Event taken;
  if (nextEvent(window, timeoutMs, &taken) == 0) return 0;
  if (taken.type == SDL_WINDOWEVENT) window->realWidth = 0;
  translate(window, taken, event);
  return 1;
}

void windowWake(krv_sdl_window* window) {
  SDL_Event event{};
  event.type = window->wakeEvent;
  SDL_PushEvent(&event);
  if (window->wakeFd >= 0) eventfd_write(window->wakeFd, 1);
}

void windowToggleFullscreen(krv_sdl_window* window) {
  const bool full = (SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_Rect& windowed = window->windowed;
  if (!full) {
    SDL_GetWindowPosition(window->window, &windowed.x, &windowed.y);
    SDL_GetWindowSize(window->window, &windowed.w, &windowed.h);
  }
  SDL_SetWindowFullscreen(window->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
  window->realWidth = 0;
  const XCalls& x = window->x;
  if (x.display == nullptr || fullScreenManaged(x)) return;
  // Nobody else will: the window goes where SDL believes it is, the whole display or back.
  SDL_Rect to = windowed;
  if (!full && SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window->window), &to) != 0) return;
  if (to.w <= 0 || to.h <= 0) return;
  x.moveResizeWindow(x.display, x.window, to.x, to.y, static_cast<unsigned int>(to.w),
                     static_cast<unsigned int>(to.h));
  x.sync(x.display, False);
  // SDL believes the size it asked for; back in the window it is told the one it has.
  if (full) SDL_SetWindowSize(window->window, to.w, to.h);
}

void windowFlash(krv_sdl_window* window) {
  SDL_FlashWindow(window->window, SDL_FLASH_BRIEFLY);
}

// ---- The audio device.

// Audio libraries report failed probes on stderr (ALSA with no sound card prints a screenful),
// which would land on top of the game's screen. SDL gives the reason that matters anyway.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0) ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

uint32_t openDevice(int rate, int block, int* blockTaken, char* error, std::size_t errorSize) {
  const QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    setError(error, errorSize, SDL_GetError(), nullptr);
    return 0;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || sameText(driver, "dummy") || sameText(driver, "disk")) {
    if (error != nullptr && errorSize > 0) {
      std::snprintf(error, errorSize, "no audio device%s%s%s",
                    driver != nullptr ? " (SDL driver '" : "", driver != nullptr ? driver : "",
                    driver != nullptr ? "')" : "");
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = static_cast<Uint16>(block);
  // No callback: the caller queues the samples, and SDL plays them from its queue.
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the device wants, so the rate is exact.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    const char* reason = SDL_GetError();
    setError(error, errorSize, reason != nullptr && *reason != '\0' ? reason : "no audio device",
             nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  *blockTaken = have.samples;
  return device;
}

uint32_t audioOpen(int rate, int block, int* blockTaken, char* error, std::size_t errorSize) {
  const uint32_t device = openDevice(rate, block, blockTaken, error, errorSize);
  // Its error text, among others: a thread that ends without this loses that memory.
  SDL_TLSCleanup();
  return device;
}

void audioClose(uint32_t device) {
  SDL_CloseAudioDevice(device);
}

void audioLeave() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int audioStopped(uint32_t device) {
  return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED ? 1 : 0;
}

uint32_t audioQueuedBytes(uint32_t device) {
  return SDL_GetQueuedAudioSize(device);
}

int audioQueue(uint32_t device, const int16_t* samples, uint32_t bytes) {
  return SDL_QueueAudio(device, samples, bytes) == 0 ? 1 : 0;
}

void audioPause(uint32_t device, int paused) {
  SDL_PauseAudioDevice(device, paused);
}

void audioLock(uint32_t device) {
  SDL_LockAudioDevice(device);
}

void audioUnlock(uint32_t device) {
  SDL_UnlockAudioDevice(device);
}

void audioClear(uint32_t device) {
  SDL_ClearQueuedAudio(device);
}

void threadDone() {
  SDL_TLSCleanup();
}

int eventsEnter(char* error, std::size_t errorSize) {
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) == 0) return 1;
  setError(error, errorSize, "cannot open a window: ", SDL_GetError());
  return 0;
}

void eventsLeave() {
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

constexpr krv_sdl_interface_table kInterface = {
    windowOpen,       windowClose,      windowSetIcon,   windowFrame,
    windowUpdate,     windowNextEvent,  windowWake,      windowToggleFullscreen,
    windowFlash,      audioOpen,        audioClose,      audioLeave,
    audioStopped,     audioQueuedBytes, audioQueue,      audioPause,
    audioLock,        audioUnlock,      audioClear,      threadDone,
    padVirtualAttach, padVirtualButton, padVirtualStick, padVirtualDetach,
    eventsEnter,      eventsLeave,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const krv_sdl_interface_table* krv_sdl_interface(
    uint32_t version) {
  return version == KRV_SDL_INTERFACE_VERSION ? &kInterface : nullptr;
}
