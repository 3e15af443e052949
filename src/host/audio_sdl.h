#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console/clock_sound_engine.h"
#include "console/sound_engine.h"
#include "host/host.h"
#include "host/sample_clock.h"

namespace krv::host {

// The player, its sample clock and the segments waiting for a recorder, behind one lock. The
// audio callback renders through it; the game thread reaches the player through it. Kept apart
// from SDL so the sharing can be exercised without a device.
class SharedPlayer {
 public:
  explicit SharedPlayer(Host& host);

  // The callback's work: renders `out`, advancing the player, and wakes the host when the
  // player changed in a way a waiting game thread looks for.
  void render(std::span<std::int16_t> out);
  void withPlayer(const std::function<void(console::Player&)>& fn);
  void bell();
  // Stops the player and silences the output at once.
  void stop();
  // Hands the segments played since the last call to `recorder`, outside the lock, so file
  // writes never hold up the callback.
  void drainTo(console::SoundRecorder* recorder);

 private:
  Host& host_;
  std::mutex mutex_;
  console::Player player_;
  SampleClock clock_;
  // Filled by the callback and swapped out by the game thread; both keep their capacity, so
  // the callback does not allocate.
  std::vector<console::Player::Segment> pending_;
  std::vector<console::Player::Segment> draining_;
};

// Sound through SDL2's audio subsystem: the device's callback owns sound time, advancing the
// player by the samples it renders and synthesising its square waves. No window is opened.
class SdlSoundEngine : public console::SoundEngine {
 public:
  // Opens the default output device; nullptr when there is none, with the reason in `why`.
  // Everything sounded also goes to `recorder` when one is given. A driver nobody can hear
  // (SDL's dummy and disk drivers) counts as no device.
  static std::unique_ptr<SdlSoundEngine> open(Host& host, console::SoundRecorder* recorder,
                                              std::string* why);
  ~SdlSoundEngine() override;
  SdlSoundEngine(const SdlSoundEngine&) = delete;
  SdlSoundEngine& operator=(const SdlSoundEngine&) = delete;

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] console::Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;

 private:
  SdlSoundEngine(Host& host, console::SoundRecorder* recorder);
  static void callback(void* self, std::uint8_t* stream, int bytes);

  Host& host_;
  console::SoundRecorder* recorder_;
  SharedPlayer shared_;
  std::uint32_t device_ = 0;
};

}  // namespace krv::host
