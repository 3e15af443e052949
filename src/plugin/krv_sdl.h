/* The SDL module's interface: plain C types only, so nothing of either side's C++ (its
 * standard library, its exceptions, its objects) crosses between the game and the module.
 * The module is the only code that links SDL; the game binary loads it when it first needs
 * a window or the audio device, so that starting the game in a terminal does not wait for
 * SDL and the libraries behind it.
 *
 * The module exports one function, krv_sdl_interface(). Everything else is reached through
 * the table it returns: one symbol to look up, and a version that refuses a module built
 * for another layout of the table. */
#ifndef KRV_SDL_H
#define KRV_SDL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a field of the table or of an event changes meaning or place. */
#define KRV_SDL_INTERFACE_VERSION 4u

typedef struct krv_sdl_window krv_sdl_window;

enum krv_sdl_event_type {
  KRV_SDL_EVENT_OTHER = 0,  /* nothing the game looks at */
  KRV_SDL_EVENT_QUIT,       /* the window was closed, or SIGINT/SIGTERM arrived */
  KRV_SDL_EVENT_EXPOSED,    /* the window's contents were lost or its size changed */
  KRV_SDL_EVENT_KEY_DOWN,   /* a key went down or repeats: key and modifiers */
  KRV_SDL_EVENT_TEXT,       /* text typed: UTF-8 in text */
  KRV_SDL_EVENT_WAKE,       /* window_wake() was called */
  KRV_SDL_EVENT_PAD_BUTTON, /* a game controller's button went down or up: pad, pad_button,
                               pad_down */
  KRV_SDL_EVENT_PAD_STICK,  /* a game controller's left stick moved across: pad, pad_x */
  KRV_SDL_EVENT_PAD_REMOVED /* a game controller went away: pad */
};

typedef struct krv_sdl_event {
  int type;           /* enum krv_sdl_event_type */
  int32_t key;        /* KEY_DOWN: SDL's key code (SDL_Keycode) */
  uint16_t modifiers; /* KEY_DOWN: SDL's modifier bits (SDL_Keymod) */
  char text[32];      /* TEXT: NUL-terminated UTF-8 */
  uint8_t repeat;     /* KEY_DOWN: nonzero when the key is held and repeats */
  uint8_t pad_button; /* PAD_BUTTON: SDL's number of the button (SDL_GameControllerButton),
                         the d-pad's right the highest */
  uint8_t pad_down;   /* PAD_BUTTON: nonzero when it went down */
  int16_t pad_x;      /* PAD_STICK: -32768 (left) to 32767 (right) */
  int32_t pad;        /* PAD_*: the controller's SDL instance id, for as long as it is in */
} krv_sdl_event;

typedef struct krv_sdl_interface_table {
  /* ---- The window. All but window_wake() are called from the one thread that opened it. */

  /* Opens a resizable window titled "Dozuza KRV", at the largest multiple of step_width x
   * step_height that leaves a margin on the display and is no smaller than min_width x
   * min_height, which is also the smallest size it tells the window manager it takes. It
   * draws with SDL's software path on the window's own pixels and never loads OpenGL.
   * Unless any_driver is nonzero, video drivers that draw nowhere (offscreen, dummy) count as
   * no display. NULL on failure, with the reason in error (always NUL-terminated). */
  krv_sdl_window* (*window_open)(int step_width, int step_height, int min_width, int min_height,
                                 int any_driver, char* error, size_t error_size);
  /* Closes the window and leaves SDL's video subsystem. */
  void (*window_close)(krv_sdl_window* window);
  /* Gives the window manager and the task bar an icon: size x size pixels of 0xAARRGGBB. */
  void (*window_set_icon)(krv_sdl_window* window, const uint32_t* pixels, int size);
  /* The pixels to draw into, at the size the window has on the screen now: *width x *height
   * of 0xXXRRGGBB (the top byte is not shown), rows of *stride pixels. They stay valid until
   * the next window_next_event() or window_toggle_fullscreen(); NULL when the window has
   * none. */
  uint32_t* (*window_frame)(krv_sdl_window* window, int* width, int* height, int* stride);
  /* Puts rectangles of the frame on the screen: count of them, each x, y, w, h in rects. */
  void (*window_update)(krv_sdl_window* window, const int* rects, int count);
  /* Takes the next event into *event: at once (timeout_ms 0) or within timeout_ms. Returns
   * nonzero when an event was taken. */
  int (*window_next_event)(krv_sdl_window* window, int timeout_ms, krv_sdl_event* event);
  /* Posts a WAKE event. Safe from any thread. */
  void (*window_wake)(krv_sdl_window* window);
  /* Switches between the window and the full screen (the mouse pointer hidden there). With no
   * window manager to grant full screen (X11 without one), the module moves the window onto
   * the whole display itself, and back to where it stood. */
  void (*window_toggle_fullscreen)(krv_sdl_window* window);
  /* Flashes the window briefly, as a visual bell. */
  void (*window_flash)(krv_sdl_window* window);

  /* ---- The audio device: 16-bit signed mono samples at a fixed rate, queued. */

  /* Enters SDL's audio subsystem and opens the default output device, paused, taking blocks
   * of about `block` samples at exactly `rate` samples a second (SDL converts to whatever
   * the device wants). A driver nobody can hear (SDL's dummy and disk drivers) counts as no
   * device. Returns the device (nonzero) and the block it takes in *block_taken; or 0, out
   * of the subsystem again, with the reason in error. Whatever SDL kept for the calling
   * thread is freed before returning, so a thread of the caller's own may open the device
   * and end. */
  uint32_t (*audio_open)(int rate, int block, int* block_taken, char* error, size_t error_size);
  /* Closes the device, dropping what it holds. */
  void (*audio_close)(uint32_t device);
  /* Leaves the audio subsystem, once for each device audio_open() gave. */
  void (*audio_leave)(void);
  /* Nonzero once the device has stopped for good (its sound server went away). */
  int (*audio_stopped)(uint32_t device);
  /* Bytes queued and not yet taken by the device. */
  uint32_t (*audio_queued_bytes)(uint32_t device);
  /* Appends bytes of samples to the queue; nonzero when they were taken. */
  int (*audio_queue)(uint32_t device, const int16_t* samples, uint32_t bytes);
  /* Pauses (nonzero) or resumes (0) the device. */
  void (*audio_pause)(uint32_t device, int paused);
  /* Takes and gives back the device's lock: while it is held, SDL's audio thread stops
   * before its next block. */
  void (*audio_lock)(uint32_t device);
  void (*audio_unlock)(uint32_t device);
  /* Drops everything queued. */
  void (*audio_clear)(uint32_t device);
  /* Frees what SDL keeps for the calling thread (its error text, among others); a thread of
   * the caller's that used the device calls it before it ends. */
  void (*thread_done)(void);

  /* ---- Game controllers. window_open() enters SDL's game controller subsystem (without it
   * the window opens all the same); every controller it knows, there at the start or plugged
   * in later, is opened as it comes and closed when it goes, and its buttons and left stick
   * come through window_next_event(). Only while the window has the keyboard focus: SDL drops
   * a press made while another program has it, never a release. */

  /* A virtual controller of SDL's own, for trying the above without a device: every button
   * and axis of SDL's game controller, set by the calls below and read by SDL at its next
   * event pump. Returns its instance id, or -1 with SDL's reason in error. */
  int32_t (*pad_virtual_attach)(char* error, size_t error_size);
  /* Sets button (SDL_GameControllerButton) or the left stick's x of the virtual controller
   * `pad`; nonzero when it took the value. */
  int (*pad_virtual_button)(int32_t pad, int button, int down);
  int (*pad_virtual_stick)(int32_t pad, int16_t x);
  /* Unplugs it: its controller is removed as a real one is. */
  void (*pad_virtual_detach)(int32_t pad);

  /* ---- Signals. */

  /* Enters SDL's event subsystem alone, which is where SDL puts in its SIGINT and SIGTERM
   * handlers (over the default action only; they turn the signal into a quit event at the
   * next event pump, which ends an event wait). Quick: no display is reached. Returns
   * nonzero on success, or 0 with SDL's reason in error. */
  int (*events_enter)(char* error, size_t error_size);
  /* Leaves it again, once for each events_enter() that succeeded. */
  void (*events_leave)(void);
} krv_sdl_interface_table;

/* The table, or NULL when this module was built for another version of it. */
const krv_sdl_interface_table* krv_sdl_interface(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif /* KRV_SDL_H */
