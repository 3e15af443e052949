#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

namespace krv::host {

class SharedPlayer;

// Where the pump's samples go: a queue the device plays from at 48000 samples a second.
class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  // Samples handed over and not yet heard.
  [[nodiscard]] virtual std::int64_t unplayedSamples() = 0;
  // Of those, the samples the device has not yet taken: a device that takes a block at a
  // time holds the rest of the block it took as its own, already on the way to the listener.
  [[nodiscard]] virtual std::int64_t untakenSamples() { return unplayedSamples(); }
  virtual void push(std::span<const std::int16_t> samples) = 0;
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
};

// The thread that owns sound time. It renders the shared player one tick at a time and keeps
// the output `leadSamples` ahead of what has been heard, sleeping between ticks; the device's
// own consumption sets the pace, so our tick count cannot drift from its clock. After a spell
// of silence it parks: the output drains and is paused, and the thread sleeps until the game
// has something to sound.
class SamplePump {
 public:
  // Silence rendered before parking: 25 ms, longer than the gaps inside a tune, so those do
  // not stop and start the device; an awake device costs far more than stopping one.
  static constexpr std::int64_t kQuietBeforeParking = 48000 / 40;
  // The lead beyond what the device takes at a time: four ticks, so that a late wake-up of
  // the pump (or a device's pull it noticed late) still finds samples waiting.
  static constexpr std::int64_t kSafetySamples = 4 * 83;

  SamplePump(SharedPlayer& shared, SampleOutput& output, std::int64_t leadSamples);
  // Ends the thread and drops what the output still holds: silence at once.
  ~SamplePump();
  SamplePump(const SamplePump&) = delete;
  SamplePump& operator=(const SamplePump&) = delete;

 private:
  void run();
  // Pushes ticks until the output holds the lead; returns what it then holds.
  std::int64_t fill(std::int64_t unplayed);
  void park();

  SharedPlayer& shared_;
  SampleOutput& output_;
  const std::int64_t lead_;
  // Starts out parked: nothing sounds yet.
  std::int64_t quietSamples_ = kQuietBeforeParking;
  bool running_ = false;
  std::thread thread_;
};

// An output with no device behind it that plays at exactly 48000 samples a second of the
// steady clock, continuously rather than in blocks. It keeps what a listener would notice:
// the times it ran dry while playing, and when the first sound after arm() was heard.
class RealTimeOutput : public SampleOutput {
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

}  // namespace krv::host
