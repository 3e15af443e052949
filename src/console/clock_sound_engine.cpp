/*
 * Brings the player up to the host's clock on demand, by the ticks passed since tick_, the tick
 * the player has reached.
 */
#include "console/clock_sound_engine.h"

#include <utility>

namespace krv::console {

ClockSoundEngine::ClockSoundEngine(Host& host, SoundRecorder* recorder, BellOutput bell,
                                   std::string silentBecause)
    : host_(host),
      recorder_(recorder),
      bell_(bell),
      audible_(Failure{std::move(silentBecause)}),
      tick_(soundTickAt(host.now())) {}

void ClockSoundEngine::catchUp() {
  const std::int64_t now = soundTickAt(host_.now());
  // A second look within the same tick leaves the player alone.
  if (now <= tick_) return;
  if (recorder_ != nullptr) {
    player_.advance(now - tick_, [this](const Player::Segment& s) { recorder_->segment(s); });
  } else {
    player_.advance(now - tick_);
  }
  tick_ = now;
}

void ClockSoundEngine::withPlayer(const std::function<void(Player&)>& fn) {
  // Catching up first lets fn see the player as of the present tick.
  catchUp();
  fn(player_);
}

Nanos ClockSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  catchUp();
  // Counted from the tick grid, not the moment of the call, so the deadline falls on a tick
  // boundary.
  return soundTickStart(tick_ + ticks);
}

void ClockSoundEngine::bell() {
  // A recording keeps the bell either way: it holds what the game sounds, heard or not.
  if (recorder_ != nullptr) recorder_->bell();
  if (bell_ == BellOutput::console) host_.ringBell();
}

void ClockSoundEngine::shutdown() {
  catchUp();
  player_.stop();
}

}  // namespace krv::console
