// The SDL module: the calls into SDL and nothing else. What the picture shows, what a key
// means and when the samples go out is decided on the game's side; this file only opens,
// shows, reads and queues. It uses no C++ library, so the module needs none.
#include "plugin/krv_sdl.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void setError(char* error, std::size_t size, const char* what, const char* detail) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s%s", what, detail != nullptr ? detail : "");
}

bool sameText(const char* a, const char* b) {
  return a != nullptr && std::strcmp(a, b) == 0;
}

void leaveVideo() {
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

}  // namespace

struct krv_sdl_window {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  Uint32 wakeEvent;
  int width;
  int height;
};

namespace {

// ---- The window.

// Whether the renderer draws through OpenGL computed on the CPU (Mesa's llvmpipe, as under
// Xvfb or without a GPU driver). Each of its presents wakes a pool of threads; SDL's own
// software renderer does the same work for a third of the CPU time.
bool onSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const auto* text = reinterpret_cast<const char*>(getString(kGlRenderer));
  if (text == nullptr) return false;
  return std::strstr(text, "llvmpipe") != nullptr || std::strstr(text, "softpipe") != nullptr ||
         std::strstr(text, "Software Rasterizer") != nullptr;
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
  const int across = usable.w * 9 / 10 / pictureWidth;
  const int down = usable.h * 9 / 10 / pictureHeight;
  const int scale = across < down ? across : down;
  return scale > 1 ? scale : 1;
}

krv_sdl_window* windowOpen(int width, int height, int anyDriver, char* error,
                           std::size_t errorSize) {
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
  const auto fail = [&](const char* what, SDL_Window* window, SDL_Renderer* renderer,
                        SDL_Texture* texture) -> krv_sdl_window* {
    setError(error, errorSize, what, SDL_GetError());
    if (texture != nullptr) SDL_DestroyTexture(texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  };

  const int scale = initialScale(width, height);
  SDL_Window* window =
      SDL_CreateWindow("Dozuza KRV", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                       height * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window == nullptr) return fail("cannot open a window: ", nullptr, nullptr, nullptr);
  SDL_SetWindowMinimumSize(window, width / 2, height / 2);
  SDL_Renderer* renderer = createRenderer(window);
  if (renderer == nullptr) return fail("cannot draw in the window: ", window, nullptr, nullptr);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height);
  if (texture == nullptr) return fail("cannot draw in the window: ", window, renderer, nullptr);
  // Sharp pixels at every enlargement.
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  const Uint32 wakeEvent = SDL_RegisterEvents(1);
  if (wakeEvent == static_cast<Uint32>(-1)) {
    return fail("cannot open a window: ", window, renderer, texture);
  }
  auto* opened = static_cast<krv_sdl_window*>(std::calloc(1, sizeof(krv_sdl_window)));
  if (opened == nullptr)
    return fail("cannot open a window: out of memory", window, renderer, texture);
  *opened = {window, renderer, texture, wakeEvent, width, height};
  SDL_StartTextInput();
  return opened;
}

void windowClose(krv_sdl_window* window) {
  if (window == nullptr) return;
  SDL_DestroyTexture(window->texture);
  SDL_DestroyRenderer(window->renderer);
  SDL_DestroyWindow(window->window);
  std::free(window);
  leaveVideo();
}

void windowOutputSize(krv_sdl_window* window, int* width, int* height) {
  *width = 0;
  *height = 0;
  SDL_GetRendererOutputSize(window->renderer, width, height);
}

void windowShow(krv_sdl_window* window, const uint32_t* pixels, int x, int y, int w, int h) {
  if (pixels != nullptr) {
    SDL_UpdateTexture(window->texture, nullptr, pixels,
                      window->width * static_cast<int>(sizeof(uint32_t)));
  }
  const SDL_Rect target{x, y, w, h};
  SDL_SetRenderDrawColor(window->renderer, 0, 0, 0, 255);
  SDL_RenderClear(window->renderer);
  SDL_RenderCopy(window->renderer, window->texture, nullptr, &target);
  SDL_RenderPresent(window->renderer);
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
      break;
    case SDL_TEXTINPUT:
      to->type = KRV_SDL_EVENT_TEXT;
      static_assert(sizeof(to->text) >= sizeof(from.text.text));
      std::memcpy(to->text, from.text.text, sizeof(from.text.text));
      to->text[sizeof(to->text) - 1] = '\0';
      break;
    default:
      break;
  }
}

int windowNextEvent(krv_sdl_window* window, int timeoutMs, krv_sdl_event* event) {
  SDL_Event taken;
  const int got = timeoutMs > 0 ? SDL_WaitEventTimeout(&taken, timeoutMs) : SDL_PollEvent(&taken);
  if (got == 0) return 0;
  translate(window, taken, event);
  return 1;
}

void windowWake(krv_sdl_window* window) {
  SDL_Event event{};
  event.type = window->wakeEvent;
  SDL_PushEvent(&event);
}

void windowToggleFullscreen(krv_sdl_window* window) {
  const bool full = (SDL_GetWindowFlags(window->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window->window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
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

constexpr krv_sdl_interface_table kInterface = {
    windowOpen,
    windowClose,
    windowOutputSize,
    windowShow,
    windowNextEvent,
    windowWake,
    windowToggleFullscreen,
    windowFlash,
    audioOpen,
    audioClose,
    audioLeave,
    audioStopped,
    audioQueuedBytes,
    audioQueue,
    audioPause,
    audioLock,
    audioUnlock,
    audioClear,
    threadDone,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const krv_sdl_interface_table* krv_sdl_interface(
    uint32_t version) {
  return version == KRV_SDL_INTERFACE_VERSION ? &kInterface : nullptr;
}
