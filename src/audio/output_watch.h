#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "audio/sample_output.h"

namespace krv::host {

// Below this a sample is at most the faint tail of a fade: not yet a sound one hears.
inline constexpr int kAudible = 256;

// An output that keeps what a listener would notice of the one it wraps: the times it ran dry
// while playing, and where the first sound after arm() went. For the benchmark and the
// tests, which hand it to the engine in place of the bare output; the game never does.
// Callable from any thread: every call to the wrapped output goes through one lock.
class OutputWatch : public SampleOutput {
 public:
  explicit OutputWatch(std::unique_ptr<SampleOutput> inner, SoundClock& clock = steadySoundClock())
      : inner_(std::move(inner)), clock_(clock) {}

  std::int64_t unplayedSamples() override;
  std::int64_t untakenSamples() override;
  std::int64_t pauseOnceTaken() override;
  bool pauseWhenDrained() override;
  std::int64_t unsentSamples() override;
  [[nodiscard]] bool serverCounts() const override { return inner_->serverCounts(); }
  void push(std::span<const std::int16_t> samples) override;
  void skip(std::int64_t samples) override;
  void pause() override;
  void resume() override;
  void clear() override;
  void finish() override;
  console::Result<void> stillThere() override;
  void close() override;

  // Each time it ran dry while playing and was then given more.
  [[nodiscard]] int underruns();
  // Forgets the first sound; the next sample pushed at kAudible or above will count.
  void arm();
  // Whether that sample has left this process (a sound server's stream takes it at once).
  [[nodiscard]] bool firstSoundTaken();
  // Once taken, what a sound server still had to read before it, in samples (-1: the output
  // cannot tell).
  [[nodiscard]] std::int64_t firstSoundAhead();
  // When it was heard, once it has been played.
  [[nodiscard]] bool firstSoundHeard(console::Nanos* at);

  [[nodiscard]] SampleOutput& inner() { return *inner_; }

 private:
  // Samples pushed after the first sound's first, counting it; 0 while there is none.
  [[nodiscard]] std::int64_t fromFirstSound() const;

  std::unique_ptr<SampleOutput> inner_;
  SoundClock& clock_;
  std::mutex mutex_;
  bool playing_ = false;
  std::int64_t pushed_ = 0;
  int underruns_ = 0;
  bool armed_ = false;
  std::int64_t soundIndex_ = -1;
};

}  // namespace krv::host
