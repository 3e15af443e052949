#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/host.h"
#include "picture/psf_font.h"
#include "picture/raster.h"

namespace krv::web {

using console::Nanos;

// The game on a page: the 80x25 cells drawn into the page's canvas in the console font, the
// exact PC palette and blinking cells, and the keyboard as the PC reads it, through the same
// key table as the window. Every wait yields to the browser (the game is suspended, not
// spinning) until its deadline, the next key press, or the next blink flip; the picture is
// drawn only when the screen or the blink phase changes.
class WebHost : public console::Host {
 public:
  explicit WebHost(host::Cp437Font font);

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
  void takeEvents();
  void deliver(console::KeyBuffer& keys);
  bool pumpSound();
  // Paints a changed screen in both phases and hands both pictures to the page.
  void draw();
  // Shows the other phase's picture, already painted.
  void flip();

  host::Cp437Font font_;
  std::vector<std::uint32_t> pixels_;
  std::vector<std::uint32_t> hiddenPixels_;
  host::BlinkClock blink_;
  console::Screen shown_;
  bool blinking_ = false;
  // Where the blinking cells are, in pixels of the picture.
  host::Placement blinkArea_;
  host::BlinkPhase drawnPhase_ = host::BlinkPhase::shown;
  std::deque<std::optional<std::string>> pending_;
  bool woken_ = false;
  std::function<bool()> pump_;
  std::uint64_t frames_ = 0;
};

}  // namespace krv::web
