#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_sdl.h"
#include "console/clock_sound_engine.h"
#include "console/host.h"
#include "console/sound_engine.h"

namespace krv::testing {

// Whether the threads of a test keep real time. Under ThreadSanitizer every thread runs many
// times slower than the sound it renders, so gaps, underruns and latency say nothing about
// the player there; those runs are for the sanitizer, and for the order and wholeness of
// what was played, which the tests check everywhere.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kKeepsRealTime = false;
#else
inline constexpr bool kKeepsRealTime = true;
#endif

// A machine on the real monotonic clock with no screen and a keyboard scripted up front: for
// tests that must run in real time beside a real audio thread.
class RealtimeHost : public console::Host {
 public:
  struct ScriptedKey {
    console::Nanos after = 0;  // from the host's construction
    std::string key;
  };

  explicit RealtimeHost(std::vector<ScriptedKey> keys = {});

  void present(const console::Screen&) override { ++presents_; }
  void pollInput(console::KeyBuffer& keys) override { deliverDue(keys); }
  // Sleeps on a condition variable until the deadline, the next scripted key or wake().
  void waitUntil(console::Nanos deadline, console::KeyBuffer& keys) override;
  // CLOCK_MONOTONIC, the clock steady_clock reads, so deadlines can be handed to it.
  [[nodiscard]] console::Nanos now() override;
  [[nodiscard]] console::TimeOfDay timeOfDay() override;
  void ringBell() override { ++bells_; }
  void wake() override;

  // Game thread only.
  [[nodiscard]] std::uint64_t presents() const { return presents_; }
  [[nodiscard]] int bells() const { return bells_; }
  [[nodiscard]] bool keysPending() const { return !script_.empty(); }

 private:
  void deliverDue(console::KeyBuffer& keys);

  console::Nanos started_;
  std::deque<ScriptedKey> script_;
  std::uint64_t presents_ = 0;
  int bells_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  // A wake-up that comes while nobody waits is kept for the next wait, or it would be lost.
  bool woken_ = false;
};

// Sound through a SharedPlayer, as the audio device's engine drives it but with no device:
// whoever calls SharedPlayer::render owns sound time.
class SharedPlayerSound : public console::SoundEngine {
 public:
  SharedPlayerSound(console::Host& host, host::SharedPlayer& shared,
                    console::SoundRecorder* recorder = nullptr)
      : host_(host), shared_(shared), recorder_(recorder) {}

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;

 private:
  console::Host& host_;
  host::SharedPlayer& shared_;
  console::SoundRecorder* recorder_;
};

}  // namespace krv::testing
