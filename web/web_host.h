#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/host.h"
#include "events/gamepad.h"
#include "events/wait_loop.h"
#include "picture/cp437_font.h"
#include "picture/raster.h"

namespace krv::web {

using console::Nanos;

// The game on a page: the window's picture (the same cells, raster and scaler) drawn into the
// page's canvas at the canvas's size in device pixels, the keyboard as the PC reads it
// through the window's key table, and the game controllers through the window's mapping.
// Every wait yields to the browser (the game is suspended, not spinning) until its deadline,
// the next key or pad press, the next pad repeat or the next blink flip; only the cells that
// change, or the blinking ones at a flip, are drawn again.
//
// Time is the page's game clock: it stands still while the page is hidden, so every clock the
// game reads, its pauses and its sound stop together.
class WebHost : public console::Host, private host::WaitingMachine {
 public:
  WebHost(host::Cp437Font font, host::PictureMode mode);

  void present(const console::Screen& screen) override;
  void pollInput(console::KeyBuffer& keys) override;
  void waitUntil(Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] Nanos now() override;
  [[nodiscard]] console::TimeOfDay timeOfDay() override;
  // The sound engine rings the bell itself; a page that is not heard has no other bell.
  void ringBell() override {}
  void wake() override { woken_ = true; }

  // Called on every wake-up; while it returns true, waits wake at least every few
  // milliseconds so that the sound keeps flowing.
  void setSoundPump(std::function<bool()> pump) { pump_ = std::move(pump); }

  [[nodiscard]] std::uint64_t framesDrawn() const { return frames_; }

 private:
  // The page's part of a wait.
  void gather(const console::KeyBuffer& keys) override;
  Nanos tend(Nanos now) override;
  bool handOver(console::KeyBuffer& keys) override;
  void sleepFor(Nanos length) override;

  void takeEvents();
  void takePadRepeats(const console::KeyBuffer& keys);
  void deliver(console::KeyBuffer& keys);
  bool pumpSound();
  void findBlinking();
  // Paints cells into the picture, in the byte order the canvas takes.
  void paint(const host::CellArea& area, host::BlinkPhase phase);
  // The blinking cells in the phase the blink is in now.
  void flip();
  // A new size of the space the page gives the picture, in device pixels.
  void resize(int width, int height);
  // Scales the given cells into the frame and hands the rectangles they reach to the canvas.
  void show(const std::vector<host::CellArea>& areas);

  host::Cp437Font font_;
  host::PictureMode mode_;
  int cell_;
  // The picture at one to one, RGBA bytes: 80 cells of cell_ pixels across, 25 of the font's
  // height. The screenshot button reads it as it stands.
  std::vector<std::uint32_t> pixels_;
  // The canvas: the whole stage in device pixels, the picture at place_ in it, RGBA bytes.
  std::vector<std::uint32_t> frame_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  host::Placement place_;
  std::optional<host::PictureScaler> scaler_;
  host::BlinkClock blink_;
  console::Screen shown_;
  bool blinking_ = false;
  bool glyphShown_ = false;
  // Whether the game has drawn anything yet; until then the picture is all black.
  bool drawn_ = false;
  host::CellArea blinkArea_;
  host::BlinkPhase drawnPhase_ = host::BlinkPhase::shown;
  host::Gamepads pads_;
  std::deque<std::optional<std::string>> pending_;
  bool woken_ = false;
  // Whether sound was under way at the last look: the wait then wakes in time to hand over more.
  bool sounding_ = false;
  std::function<bool()> pump_;
  std::uint64_t frames_ = 0;
};

}  // namespace krv::web
