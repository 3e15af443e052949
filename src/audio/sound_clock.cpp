/*
 * Lets one thread sleep until a moment on the monotonic clock or until another thread wakes it,
 * whichever comes first.
 */
#include "audio/sound_clock.h"

#include <chrono>

#include "platform/clocks.h"

namespace krv::host {

namespace {

class SteadySoundClock : public SoundClock {
 public:
  console::Nanos now() override { return monotonicNow(); }
  void sleepUntil(Sleeper& sleeper, console::Nanos deadline) override {
    std::unique_lock lock(sleeper.mutex);
    const auto woken = [&sleeper] { return sleeper.woken; };
    if (deadline == kForever) {
      sleeper.cv.wait(lock, woken);
    } else {
      // steady_clock reads CLOCK_MONOTONIC, as monotonicNow() does.
      sleeper.cv.wait_until(
          lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)), woken);
    }
    // Cleared however the sleep ended, so several wakes before it end only one sleep.
    sleeper.woken = false;
  }
  void wake(Sleeper& sleeper) override {
    {
      const std::lock_guard lock(sleeper.mutex);
      // Set under the mutex, or it could fall between the sleeper's check and its wait and be
      // missed.
      sleeper.woken = true;
    }
    sleeper.cv.notify_all();
  }
};

}  // namespace

SoundClock& steadySoundClock() {
  static SteadySoundClock clock;
  return clock;
}

}  // namespace krv::host
