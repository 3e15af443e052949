#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/host.h"
#include "console/result.h"
#include "picture/raster.h"
#include "picture_files/psf_font.h"

namespace krv::host {

using console::Host;
using console::Nanos;
using console::ProgramExit;
using console::TimeOfDay;

// The game in a window of its own, on SDL2: the 80x25 cells in the VGA font, the exact PC
// palette, blinking cells, and the keyboard as the PC reads it, Shift, Ctrl, Alt and the
// lock keys included. By default the picture is the VGA's, nine dots a cell at the 4:3
// shape of its monitor; `PictureMode::squarePixels` keeps the font's eight dots enlarged by
// whole factors. Only what changes is drawn again (the cells the game changed, the cells a
// blink flip shows or hides), on the CPU, into the window's own pixels, and every wait sleeps
// until an event comes (on X11 on the display's connection itself, looking at the display
// once a wait), so an idle window costs next to nothing (a little more while a game
// controller is plugged in: the wait then wakes every 8 ms to read it).
//
// Game controllers are read as keys: each button types the key of its menu, the d-pad and
// the left stick move (host/gamepad.h). F12 saves the picture as it is, at one to one, as a
// PNG in the player's pictures folder; the game sees neither F12 nor Alt+Enter and F11, which
// switch between window and full screen. Closing the window ends the
// program (ProgramExit with status 0 from the next present, pollInput or waitUntil), and
// SIGINT or SIGTERM end it the same way with 128 plus the signal's number.
//
// With KRV_WINDOW_TRACE set in the environment it logs each picture it draws to stderr as
// "krv-window frame <monotonic ns>", for measuring the start; with KRV_WINDOW_PAD_SCRIPT
// naming a FIFO, it plugs in and works SDL virtual game controllers as the lines written
// there say (see PadScript), for trying the controllers without one.
class WindowHost : public Host {
 public:
  // Fails when the font cannot be read, the SDL module cannot be loaded or no window can be
  // opened; call it from the thread that runs the game, which must be the only one to use
  // the host (except wake()). A SIGINT or SIGTERM that comes before it returns ends the
  // program at once with 128 plus its number; one that comes later ends it the same way
  // through the next present, pollInput or waitUntil, which it wakes.
  //
  // SDL falls back to video drivers that draw nowhere (offscreen, dummy) when no display
  // answers; `drivers` says whether those count as no display, as they do for a player.
  // `drawn`, when given, is told the moment of each picture drawn: a changed screen or a
  // blink flip put into the window's pixels.
  enum class Drivers { seenOnly, any };
  using PictureDrawn = std::function<void(Nanos)>;
  static console::Result<std::unique_ptr<WindowHost>> open(
      const std::vector<std::string>& fontPaths = kConsoleFontPaths,
      Drivers drivers = Drivers::seenOnly, PictureMode picture = PictureMode::vga,
      PictureDrawn drawn = {});
  ~WindowHost() override = default;

  // What the player is told once the window has closed, one line each: where the pictures
  // F12 took went, or why one could not be saved.
  [[nodiscard]] virtual std::vector<std::string> pictureNotes() const = 0;
};

}  // namespace krv::host
