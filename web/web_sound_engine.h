#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "console/host.h"
#include "console/player.h"
#include "console/sound_engine.h"
#include "synth/sample_clock.h"

namespace krv::host {

using console::Host;
using console::Nanos;

// Sound time for the page in the browser. The browser's audio thread cannot run the player
// (it shares no memory with the page), so the host's monotonic clock keeps sound time, as it
// does without a device: every entry lasts exactly its ticks whether anything is heard or
// not. As the clock passes each tick, that tick's samples are rendered through the square
// synth on the same sample grid as the audio device's and handed to `output`, which carries
// them to the audio thread; a muted page simply drops them.
//
// The host calls pump() whenever it wakes. While something sounds (pumping() is true) it
// must wake often enough to keep the audio thread fed; once everything is quiet, idle time
// is counted without rendering, so an idle page renders nothing.
class WebSoundEngine : public console::SoundEngine {
 public:
  // Samples rendered, and the index of the first on the sound clock's sample count.
  using Output = std::function<void(std::span<const std::int16_t>, std::int64_t)>;

  WebSoundEngine(Host& host, Output output, SampleClock::SegmentSink trace = {});

  void withPlayer(const std::function<void(console::Player&)>& fn) override;
  [[nodiscard]] Nanos deadlineAfterTicks(std::int64_t ticks) override;
  void bell() override;
  void shutdown() override;

  // Brings sound up to the host's clock.
  void pump() { catchUp(); }
  // Whether anything sounds, so the host must keep calling pump().
  [[nodiscard]] bool pumping() const { return !clock_.quiet(player_); }

  [[nodiscard]] std::int64_t samplesRendered() const { return rendered_; }

 private:
  void catchUp();

  Host& host_;
  Output output_;
  SampleClock::SegmentSink trace_;
  console::Player player_;
  SampleClock clock_;
  // The sound tick at which the clock's tick 0 began.
  std::int64_t epochTick_;
  std::int64_t rendered_ = 0;
};

}  // namespace krv::host
