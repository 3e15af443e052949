#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace krv::host {

class SharedPlayer;

// The player as a tick rendered left it.
struct AfterTick {
  bool quiet = false;  // nothing sounds, nor will until something is queued
  bool busy = false;
  std::int64_t ticksUntilIdle = 0;
};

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
};

// An output with a real device behind it, which the engine closes once the pump is gone.
class DeviceOutput : public SampleOutput {
 public:
  // Closes the device; nothing more is heard.
  virtual void close() = 0;
#ifdef KRV_TEST_HOOKS
  // For the benchmark, from any thread: watch for the first audible sample pushed after
  // arm(), and see whether it has reached the sound server yet.
  virtual void arm() = 0;
  [[nodiscard]] virtual bool firstSoundTaken() = 0;
  // Once taken: how many samples the server then still had to read before it, when the
  // output can tell (-1 when it cannot).
  [[nodiscard]] virtual std::int64_t firstSoundAhead() {
    return -1;
  }
#endif
};

// The thread that owns sound time. It renders the shared player one tick at a time and keeps
// the output `lead` samples ahead of what has been heard, sleeping until it holds less than
// `lead - refill`; the device's own consumption sets the pace, so our tick count cannot drift
// from its clock. After `quietBeforeParking` samples of silence it parks: sound time follows
// the steady clock, the output plays out what it holds, and `holdBeforePause` later it is
// paused; the thread sleeps until the game has something to sound.
class SamplePump {
 public:
  // Silence rendered before parking: 25 ms, longer than the gaps inside a tune, so those do
  // not stop and start a device that plays whatever it is given at once.
  static constexpr std::int64_t kQuietBeforeParking = 48000 / 40;
  // The lead beyond what the device takes at a time: four ticks, so that a late wake-up of
  // the pump (or a device's pull it noticed late) still finds samples waiting.
  static constexpr std::int64_t kSafetySamples = 4 * 83;

  struct Pacing {
    std::int64_t lead = 0;
    // 1: up again as soon as the output holds less than the lead.
    std::int64_t refill = 1;
    // Once the player is no longer busy (the game may be about to queue what follows), the
    // lead kept instead, so that it is queued before the player runs dry. 0: the lead.
    std::int64_t leadNearTheEnd = 0;
    std::int64_t quietBeforeParking = kQuietBeforeParking;
    std::chrono::nanoseconds holdBeforePause{0};
  };

  SamplePump(SharedPlayer& shared, SampleOutput& output, std::int64_t leadSamples);
  SamplePump(SharedPlayer& shared, SampleOutput& output, const Pacing& pacing);
  // Ends the thread and drops what the output still holds: silence at once.
  ~SamplePump();
  SamplePump(const SamplePump&) = delete;
  SamplePump& operator=(const SamplePump&) = delete;

 private:
  void run();
  // Pushes ticks until the output holds the lead; returns what it then holds.
  std::int64_t fill(std::int64_t unplayed);
  void park();
  // The lead to keep now.
  [[nodiscard]] std::int64_t leadNow() const;

  SharedPlayer& shared_;
  SampleOutput& output_;
  const Pacing pacing_;
  // Starts out parked: nothing sounds yet.
  std::int64_t quietSamples_ = kQuietBeforeParking;
  bool running_ = false;
  // The sample after the last one pushed, on the shared player's count, and whether the
  // pump has been parked since (sound time may have run on without it).
  std::int64_t nextSample_ = 0;
  bool wasParked_ = true;
  // The player as the last tick rendered left it.
  AfterTick after_;
  // Holds what one fill renders.
  std::vector<std::int16_t> batch_;
  std::thread thread_;
};

// An output with no device behind it that plays at exactly 48000 samples a second of the
// steady clock, continuously rather than in blocks: the stand-in for a device that went away.
// With the test hooks it keeps what a listener would notice: the times it ran dry while
// playing, and when the first sound after arm() was heard.
class RealTimeOutput : public SampleOutput {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  [[nodiscard]] std::int64_t unplayedSamples() override;
  void push(std::span<const std::int16_t> samples) override;
  void pause() override;
  void resume() override;
  void clear() override;

  // Takes over from a device that went away holding `held` samples not yet heard: it plays
  // on at once with that much silence, so sound time does not jump. Returns what it holds.
  std::int64_t takeOver(std::int64_t held);

#ifdef KRV_TEST_HOOKS
  // Underruns so far: each time it ran dry while playing and was then given more.
  [[nodiscard]] int underruns();
  // Forgets the first sound heard; the next sample above the faintest fade will count.
  void arm();
  // When the first sound after arm() was heard, if it has been.
  [[nodiscard]] bool firstSoundHeard(SteadyTime* at);
#endif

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
#ifdef KRV_TEST_HOOKS
  int underruns_ = 0;
  bool armed_ = false;
  std::int64_t soundIndex_ = -1;
  bool heard_ = false;
  SteadyTime heardAt_{};
#endif
};

}  // namespace krv::host
