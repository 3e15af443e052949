#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "host/sample_pump.h"

namespace krv::testing {

// An output with no device behind it that plays at exactly 48000 samples a second of the
// steady clock, continuously rather than in blocks. It keeps what a listener would notice:
// the times it ran dry while playing, and when the first sound after arm() was heard.
class RealTimeOutput : public host::SampleOutput {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  [[nodiscard]] std::int64_t unplayedSamples() override;
  void push(std::span<const std::int16_t> samples) override;
  void pause() override;
  void resume() override;
  void clear() override;

  // Underruns so far: each time it ran dry while playing and was then given more.
  [[nodiscard]] int underruns();
  // Forgets the first sound heard; the next sample above the faintest fade will count.
  void arm();
  // When the first sound after arm() was heard, if it has been.
  [[nodiscard]] bool firstSoundHeard(SteadyTime* at);

 private:
  void settle(SteadyTime now);
  void anchor(SteadyTime now);

  std::mutex mutex_;
  bool playing_ = false;
  std::int64_t pushed_ = 0;
  std::int64_t played_ = 0;
  // Playing drains linearly from this point.
  SteadyTime anchorTime_{};
  std::int64_t anchorPlayed_ = 0;
  int underruns_ = 0;
  bool armed_ = false;
  std::int64_t soundIndex_ = -1;
  bool heard_ = false;
  SteadyTime heardAt_{};
};

}  // namespace krv::testing
