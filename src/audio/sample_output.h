#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "audio/sound_clock.h"
#include "console/result.h"

namespace krv::host {

// Where the pump's samples go: a queue a device plays from at 48000 samples a second.
class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  // Samples handed over and not yet heard.
  [[nodiscard]] virtual std::int64_t unplayedSamples() = 0;
  // Of those, the samples the device has not yet taken: a device that takes a block at a
  // time holds the rest of the block it took as its own, already on the way to the listener.
  [[nodiscard]] virtual std::int64_t untakenSamples() { return unplayedSamples(); }
  // Pauses the output once it has taken everything; what it still has to take (0: paused).
  // A sound server's stream is corked with the answer, in one question.
  virtual std::int64_t pauseOnceTaken() {
    const std::int64_t held = untakenSamples();
    if (held <= 0) pause();
    return std::max<std::int64_t>(0, held);
  }
  // Asks the output to pause itself once the device has taken everything, with no further
  // call: true when it will; false when the caller is to ask with pauseOnceTaken().
  virtual bool pauseWhenDrained() { return false; }
  // Of those, the samples still waiting in this process: a sound server's stream takes each
  // write at once.
  [[nodiscard]] virtual std::int64_t unsentSamples() { return untakenSamples(); }
  // Whether untakenSamples() is what a sound server itself says it has still to read.
  [[nodiscard]] virtual bool serverCounts() const { return false; }
  virtual void push(std::span<const std::int16_t> samples) = 0;
  // The next samples pushed begin `samples` later than the end of the last, after a quiet
  // spell in which sound time ran on without rendering. An output that cannot leave such a
  // gap (it starts whatever it is given at once) ignores it.
  virtual void skip(std::int64_t /*samples*/) {}
  // A paused output plays nothing and costs nothing; what it holds waits.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Drops everything not yet heard.
  virtual void clear() = 0;
  // The pump's thread ends: nothing more is heard, and nothing that thread holds is kept.
  virtual void finish() {
    clear();
    pause();
  }
  // Whether the device behind it is still there: a Failure says why it went away (the sound
  // server ended).
  [[nodiscard]] virtual console::Result<void> stillThere() { return {}; }
  // Closes the device, once the pump is gone; nothing more is heard.
  virtual void close() {}
};

// An output with no device behind it that plays at exactly 48000 samples a second of its
// clock, continuously rather than in blocks: the stand-in for a device that went away.
class RealTimeOutput : public SampleOutput {
 public:
  explicit RealTimeOutput(SoundClock& clock = steadySoundClock()) : clock_(clock) {}

  [[nodiscard]] std::int64_t unplayedSamples() override;
  void push(std::span<const std::int16_t> samples) override;
  void pause() override;
  void resume() override;
  void clear() override;

  // Takes over from a device that went away holding `held` samples not yet heard: it plays
  // on at once with that much silence, so sound time does not jump. Returns what it holds.
  std::int64_t takeOver(std::int64_t held);

 private:
  void settle(console::Nanos now);
  void anchor(console::Nanos now);

  SoundClock& clock_;
  std::mutex mutex_;
  bool playing_ = false;
  std::int64_t pushed_ = 0;
  std::int64_t played_ = 0;
  // Playing drains linearly from this point.
  console::Nanos anchorTime_ = 0;
  std::int64_t anchorPlayed_ = 0;
};

// A device's output that hands over to a stand-in when the device goes away: the game goes
// on silent, every timing intact, and the engine says why once the game is over. The pump
// looks at what the output holds on every wake-up, so that is where the loss is seen.
class FallbackOutput : public SampleOutput {
 public:
  FallbackOutput(std::unique_ptr<SampleOutput> device, SoundClock& clock);

  std::int64_t unplayedSamples() override;
  std::int64_t untakenSamples() override { return current_->untakenSamples(); }
  std::int64_t pauseOnceTaken() override { return current_->pauseOnceTaken(); }
  bool pauseWhenDrained() override { return current_->pauseWhenDrained(); }
  std::int64_t unsentSamples() override { return current_->unsentSamples(); }
  [[nodiscard]] bool serverCounts() const override { return current_->serverCounts(); }
  void push(std::span<const std::int16_t> samples) override { current_->push(samples); }
  void skip(std::int64_t samples) override { current_->skip(samples); }
  void pause() override { current_->pause(); }
  void resume() override { current_->resume(); }
  void clear() override { current_->clear(); }
  void finish() override { current_->finish(); }
  // From any thread: why the device went away, once it has.
  console::Result<void> stillThere() override;
  void close() override;

 private:
  std::unique_ptr<SampleOutput> device_;
  RealTimeOutput standIn_;
  SampleOutput* current_;
  console::Failure loss_;
  std::atomic<bool> lost_{false};
};

}  // namespace krv::host
