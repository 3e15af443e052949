#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "audio/sample_output.h"
#include "audio/shared_player.h"

namespace krv::host {

// The thread that owns sound time. It renders the shared player one tick at a time and keeps
// the output `lead` samples ahead of what has been heard, sleeping until it holds less than
// `lead - refill`; the device's own consumption sets the pace, so our tick count cannot drift
// from its clock. After `quietBeforeParking` samples of silence it parks: sound time follows
// the clock, the output plays out what it holds, and `holdBeforePause` later it is
// paused; the thread sleeps until the game has something to sound. Time is the shared
// player's clock.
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
    // When the tick that ends the last entry is due, the lead kept until it is rendered. The
    // game has as long to queue what follows as the ticks rendered beyond it, so a longer one
    // costs it nothing and keeps more in a device that reads ahead. 0: two ticks.
    std::int64_t leadAtTheLastTick = 0;
    // A bell rung with nothing queued is rendered to its end at once and handed over in one
    // piece. A sound queued while it rings then follows it rather than joining it.
    bool bellInOnePiece = false;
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
  // The last tick of what is queued waits for the game a moment, while `unplayed` allows.
  [[nodiscard]] bool waitingForGame(std::int64_t unplayed) const;

  SharedPlayer& shared_;
  SampleOutput& output_;
  const Pacing pacing_;
  SoundClock& clock_;
  // Starts out parked: nothing sounds yet.
  std::int64_t quietSamples_ = kQuietBeforeParking;
  bool running_ = false;
  // The sample after the last one pushed, on the shared player's count, and whether the
  // pump has been parked since (sound time may have run on without it).
  std::int64_t nextSample_ = 0;
  bool wasParked_ = true;
  // The player as the last tick rendered left it, and whether the last fill began on a bell
  // rung while it was idle.
  AfterTick after_;
  bool bellAlone_ = false;
  // Until when the game may still be queueing what follows the last entry.
  console::Nanos gameDue_ = 0;
  // Following a model: the last fill stopped at a tick the model has not yet settled, which
  // the clock settles at `settlesAt_`. It waits while the output holds `holdFloor_` or more.
  bool following_ = false;
  bool heldForModel_ = false;
  console::Nanos settlesAt_ = 0;
  std::int64_t holdFloor_ = 0;
  // Holds what one fill renders.
  std::vector<std::int16_t> batch_;
  std::thread thread_;
};

}  // namespace krv::host
