#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

#include "console/host.h"

namespace krv::host {

// The time the sound engine reads and the sleeps of its thread. The real one is the
// monotonic clock (the one the hosts read, so deadlines pass between them); a test hands the
// engine one that runs in virtual time, moving on only once every thread that sleeps on it
// sleeps.
class SoundClock {
 public:
  static constexpr console::Nanos kForever = std::numeric_limits<console::Nanos>::max();

  // One thread's place to sleep, and the others' way to wake it. A wake-up that comes while
  // it does not sleep ends its next sleep at once, so none is lost.
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    // A virtual clock's account of it.
    bool asleep = false;
    console::Nanos deadline = 0;
  };

  virtual ~SoundClock() = default;
  [[nodiscard]] virtual console::Nanos now() = 0;
  // Sleeps until `deadline` (kForever: none) or wake(sleeper).
  virtual void sleepUntil(Sleeper& sleeper, console::Nanos deadline) = 0;
  virtual void wake(Sleeper& sleeper) = 0;
  // The thread that sleeps on `sleeper` begins and ends: a thread that has not begun, or has
  // ended, holds no time back.
  virtual void begin(Sleeper& /*sleeper*/) {}
  virtual void end(Sleeper& /*sleeper*/) {}
};

// The monotonic clock, shared by every engine.
[[nodiscard]] SoundClock& steadySoundClock();

}  // namespace krv::host
