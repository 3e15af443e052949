#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "audio/sound_clock.h"
#include "console/host.h"
#include "console/player.h"
#include "console/sound_follower.h"
#include "console/sound_recorder.h"
#include "synth/sample_clock.h"

namespace krv::host {

using console::Host;

// The player as a tick rendered left it.
struct AfterTick {
  bool quiet = false;  // nothing sounds, nor will until something is queued
  bool busy = false;
  bool idle = false;
  std::int64_t ticksUntilIdle = 0;
  // The bell's samples still to come.
  std::int64_t bellLeft = 0;
};

// The player, its sample clock and the segments waiting for a recorder, behind one lock. The
// thread that owns sound time renders through it; the game thread reaches the player through
// it. Kept apart from SDL so the sharing can be exercised without a device.
class SharedPlayer {
 public:
  explicit SharedPlayer(Host& host, SoundClock& clock = steadySoundClock());

  // Renders the samples up to the next tick boundary into the front of `out` (which holds a
  // tick) and returns how many; says in `after` how that left the player. Wakes the host
  // when the player changed in a way a waiting game thread looks for.
  std::size_t renderTick(std::span<std::int16_t> out, AfterTick* after = nullptr);
  // While parked, idle time is brought up to the present first; sound that becomes due
  // unparks the renderer.
  void withPlayer(const std::function<void(console::Player&)>& fn);
  void bell();
  // Stops the player and silences the output at once.
  void stop();
  // Hands the segments played since the last call to `recorder`, with the bell where it
  // rang among them, outside the lock, so file writes never hold up the renderer.
  void drainTo(console::SoundRecorder* recorder);

  // For the renderer. Parks when nothing sounds: from then on sound time follows the clock
  // without rendering, until the game appends or rings the bell. True when parked.
  bool parkIfQuiet();
  [[nodiscard]] bool parked();
  // The sample the next one rendered will be, counting idle time brought up to date.
  [[nodiscard]] std::int64_t samplePosition();
  // The renderer's thread begins and ends (for a clock in virtual time).
  void beginRendering() { clock_.begin(sleeper_); }
  void endRendering() { clock_.end(sleeper_); }
  // The renderer sleeps until `deadline` (SoundClock::kForever: none), unpark or close().
  void sleepUntil(console::Nanos deadline);
  // Ends every sleep, for good.
  void close();
  [[nodiscard]] bool closed();
  [[nodiscard]] SoundClock& clock() { return clock_; }

  // Following a model's player (a demo's): the model's changes are made here on the ticks it
  // made them, numbered as the model numbers them, and a tick is rendered only once the
  // model has settled it. A sound that begins in silence begins `preRoll` ticks after the
  // renderer does, so that with the lead it keeps the renderer reaches each tick as the
  // model's clock does, and no sooner. Once, before the rest.
  void followFrom(std::int64_t origin, std::int64_t preRoll);
  // See console::SoundFollower.
  void follow(std::span<const console::FollowedChange> changes, std::int64_t tick,
              const console::Player& model);
  void settleUntil(std::int64_t tick, bool byTheClock);
  void stopSettlingByTheClock();
  // For the renderer: whether the next tick may be rendered. When it may not, `settlesAt` is
  // the moment the clock settles it (SoundClock::kForever: only the model can), and the
  // model's next change or wait wakes the renderer.
  bool nextTickSettled(console::Nanos* settlesAt);
  [[nodiscard]] bool following();

 private:
  void record(const console::Player::Segment& segment);
  // Brings a parked player's idle time up to the present.
  void catchUpParked();
  // A followed change that is due at the tick about to be rendered; the caller holds the lock.
  void applyDueChanges();
  [[nodiscard]] bool changesPending() const { return nextTimed_ < timed_.size(); }
  // The model's tick that the host's clock has reached.
  [[nodiscard]] std::int64_t clockTick();
  // Lifts the park when there is something to render; the caller holds the lock.
  void unparkIfSounding();

  Host& host_;
  SoundClock& clock_;
  SoundClock::Sleeper sleeper_;
  std::mutex mutex_;
  console::Player player_;
  SampleClock samples_;
  bool parked_ = false;
  bool closed_ = false;
  console::Nanos parkedAt_ = 0;
  std::int64_t parkedTick_ = 0;
  // The time at which tick runningFromTick_ began, when the renderer last started.
  console::Nanos runningFrom_;
  std::int64_t runningFromTick_ = 0;
  // Filled by the renderer and swapped out by the game thread; both keep their capacity, so
  // the renderer does not allocate.
  std::vector<console::Player::Segment> pending_;
  std::vector<console::Player::Segment> draining_;
  // Where the bell rang among them: before the segment of each index. A recorder rings it
  // there, on the sample the output rang it, not where the game thread happened to look.
  std::vector<std::size_t> pendingBells_;
  std::vector<std::size_t> drainingBells_;

  // Following: see followFrom().
  struct Timed {
    std::int64_t tick;
    console::FollowedChange change;
  };
  bool following_ = false;
  bool numbered_ = false;
  std::int64_t origin_ = 0;
  std::int64_t preRoll_ = 0;
  // The model's changes still to be made, from nextTimed_ on.
  std::vector<Timed> timed_;
  std::size_t nextTimed_ = 0;
  // Ticks before settled_ are the model's for good; while the game waits on a clock a key
  // may cut short, so are those the clock has passed, up to clockSettles_.
  std::int64_t settled_ = 0;
  bool byTheClock_ = false;
  std::int64_t clockSettles_ = 0;
  bool rendererWaits_ = false;
  // What renumbering added to the sample count, so that the renderer's count runs on.
  std::int64_t renumbered_ = 0;
};

}  // namespace krv::host
