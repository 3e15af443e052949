#pragma once

#include <exception>

#include "console/key_buffer.h"
#include "console/screen.h"
#include "console/timing.h"

namespace krv::console {

// Thrown out of a host operation when the program must end at once (Ctrl-C, SIGTERM,
// SIGHUP, the window closed). It unwinds the game; the entry restores the terminal and exits
// with `status`.
class ProgramExit : public std::exception {
 public:
  explicit ProgramExit(int status) : status_(status) {}
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const char* what() const noexcept override { return "program ended"; }

 private:
  int status_;
};

struct TimeOfDay {
  int hours = 0;  // 0 to 23
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;  // 0 to 99
};

// The machine behind the console: it shows the screen, delivers key presses, tells the time
// and sleeps. Every wait of the game goes through waitUntil, so nothing spins.
class Host {
 public:
  virtual ~Host() = default;

  // Shows the screen model; when it returns, the change is visible. The console calls it
  // before every wait and key read, when the screen has changed.
  virtual void present(const Screen& screen) = 0;
  // Moves the key presses that have arrived into `keys`, without waiting.
  virtual void pollInput(KeyBuffer& keys) = 0;
  // Sleeps until `deadline` (kNever: no deadline), moving key presses into `keys` as they
  // arrive. Returns at the deadline, or earlier when a press arrives or wake() is called;
  // callers look at what they wait for and call again.
  virtual void waitUntil(Nanos deadline, KeyBuffer& keys) = 0;
  // The monotonic clock.
  [[nodiscard]] virtual Nanos now() = 0;
  // The local time of day, with hundredths of a second.
  [[nodiscard]] virtual TimeOfDay timeOfDay() = 0;
  // The console's own bell, for when there is no sound device.
  virtual void ringBell() = 0;
  // Ends a waitUntil early. Safe to call from any thread (the audio callback calls it when
  // the player takes an entry).
  virtual void wake() {}
};

}  // namespace krv::console
