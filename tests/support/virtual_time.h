#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sound_clock.h"
#include "console/host.h"

namespace krv::testing {

// Time that moves on only when every thread that sleeps on it sleeps: then it jumps to the
// earliest deadline. A run takes the same virtual time however loaded the machine is, so
// order, wholeness and tick counts can be checked to the sample, and so can the timing of a
// thread that keeps up with its deadlines. A thread counts from begin() to end() on its
// sleeper; one that sleeps with no deadline while all others do is a hang, and aborts.
class VirtualClock : public host::SoundClock {
 public:
  [[nodiscard]] console::Nanos now() override;
  void sleepUntil(Sleeper& sleeper, console::Nanos deadline) override;
  void wake(Sleeper& sleeper) override;
  void begin(Sleeper& sleeper) override;
  void end(Sleeper& sleeper) override;

 private:
  // Wakes `sleeper`; the caller holds the lock.
  void rouse(Sleeper& sleeper);
  void advanceIfAllAsleep();

  std::mutex mutex_;
  console::Nanos now_ = 1'000'000'000;
  int running_ = 0;
  std::vector<Sleeper*> asleep_;
};

// A machine on a virtual clock with no screen and a keyboard scripted up front, for the game
// thread of a test beside the sound engine's thread. Its waits sleep on the clock; the thread
// that makes it is the one that waits.
class VirtualHost : public console::Host {
 public:
  struct ScriptedKey {
    console::Nanos after = 0;  // from the host's construction
    std::string key;
  };

  explicit VirtualHost(VirtualClock& clock, std::vector<ScriptedKey> keys = {});
  ~VirtualHost() override;
  VirtualHost(const VirtualHost&) = delete;
  VirtualHost& operator=(const VirtualHost&) = delete;

  void present(const console::Screen&) override {}
  void pollInput(console::KeyBuffer& keys) override { deliverDue(keys); }
  // Sleeps until the deadline, the next scripted key or wake().
  void waitUntil(console::Nanos deadline, console::KeyBuffer& keys) override;
  [[nodiscard]] console::Nanos now() override { return clock_.now(); }
  [[nodiscard]] console::TimeOfDay timeOfDay() override { return {}; }
  void ringBell() override {}
  void wake() override { clock_.wake(sleeper_); }

  // Sleeps `duration` of virtual time, as a test waits for the sound to move on.
  void sleepFor(console::Nanos duration);
  // How many waits ended at their deadline rather than on a wake-up or a key.
  [[nodiscard]] int timeouts() const { return timeouts_; }

 private:
  void deliverDue(console::KeyBuffer& keys);

  VirtualClock& clock_;
  host::SoundClock::Sleeper sleeper_;
  console::Nanos started_;
  std::deque<ScriptedKey> script_;
  int timeouts_ = 0;
};

}  // namespace krv::testing
