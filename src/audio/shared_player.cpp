#include "audio/shared_player.h"

#include <algorithm>
#include <utility>

namespace krv::host {

namespace {

// Enough for every segment between two visits of the game thread: each entry taken adds at
// most one, and continuations and idle time merge into the last.
constexpr std::size_t kSegmentReserve = 4 * console::Player::kCapacity;

}  // namespace

SharedPlayer::SharedPlayer(Host& host, SoundClock& clock)
    : host_(host), clock_(clock), runningFrom_(clock.now()) {
  pending_.reserve(kSegmentReserve);
  draining_.reserve(kSegmentReserve);
  pendingBells_.reserve(kSegmentReserve);
  drainingBells_.reserve(kSegmentReserve);
}

void SharedPlayer::record(const console::Player::Segment& segment) {
  const bool bellBefore = !pendingBells_.empty() && pendingBells_.back() == pending_.size();
  if (!pending_.empty() && !segment.startsEntry && !bellBefore) {
    console::Player::Segment& last = pending_.back();
    if (last.frequency == segment.frequency && last.kind == segment.kind &&
        last.idle == segment.idle) {
      last.ticks += segment.ticks;
      return;
    }
  }
  pending_.push_back(segment);
}

std::size_t SharedPlayer::renderTick(std::span<std::int16_t> out, AfterTick* after) {
  std::size_t n = 0;
  SampleClock::Progress progress;
  {
    const std::lock_guard lock(mutex_);
    n = std::min(out.size(), static_cast<std::size_t>(samples_.samplesToNextTick()));
    progress = samples_.render(
        player_, out.first(n),
        [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
    if (after != nullptr) {
      after->quiet = samples_.quiet(player_);
      after->busy = player_.busy();
      after->idle = player_.idle();
      after->ticksUntilIdle = player_.ticksUntilIdle();
      after->bellLeft = samples_.bellSamplesLeft();
    }
  }
  if (progress.changed) host_.wake();
  return n;
}

void SharedPlayer::catchUpParked() {
  const console::Nanos parkedFor = clock_.now() - parkedAt_;
  if (parkedFor <= 0) return;
  const std::int64_t due = parkedTick_ + console::soundTickAt(parkedFor);
  samples_.rest(player_, due - samples_.ticks(),
                [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
}

void SharedPlayer::unparkIfSounding() {
  if (!parked_ || !samples_.sounding(player_)) return;
  parked_ = false;
  // Sound resumes on the tick the idle time was brought up to, not at the moment asked, so no
  // part of a tick is lost at each start.
  runningFrom_ = parkedAt_ + console::soundTickStart(samples_.ticks() - parkedTick_);
  runningFromTick_ = samples_.ticks();
  clock_.wake(sleeper_);
}

void SharedPlayer::withPlayer(const std::function<void(console::Player&)>& fn) {
  const std::lock_guard lock(mutex_);
  if (parked_) catchUpParked();
  fn(player_);
  unparkIfSounding();
}

void SharedPlayer::bell() {
  const std::lock_guard lock(mutex_);
  if (parked_) catchUpParked();
  samples_.bell();
  pendingBells_.push_back(pending_.size());
  unparkIfSounding();
}

void SharedPlayer::stop() {
  const std::lock_guard lock(mutex_);
  // The silence since the last sound belongs to the run too (a recording covers all of it).
  if (parked_) catchUpParked();
  player_.stop();
  samples_.silence();
}

void SharedPlayer::drainTo(console::SoundRecorder* recorder) {
  {
    const std::lock_guard lock(mutex_);
    std::swap(pending_, draining_);
    std::swap(pendingBells_, drainingBells_);
  }
  if (recorder != nullptr) {
    std::size_t bell = 0;
    for (std::size_t i = 0; i <= draining_.size(); ++i) {
      for (; bell < drainingBells_.size() && drainingBells_[bell] == i; ++bell) recorder->bell();
      if (i < draining_.size()) recorder->segment(draining_[i]);
    }
  }
  draining_.clear();
  drainingBells_.clear();
}

bool SharedPlayer::parkIfQuiet() {
  const std::lock_guard lock(mutex_);
  if (!samples_.quiet(player_)) return false;
  parked_ = true;
  // Idle time counts on from where the rendering stands, on the clock as it was when
  // the sound began: a device takes what it is given at its own pace (a stream starting up
  // takes a few blocks at once), and counting from when it has taken the last would move
  // every later sound against the game's pauses by that much.
  parkedTick_ = samples_.ticks();
  parkedAt_ = runningFrom_ + console::soundTickStart(parkedTick_ - runningFromTick_);
  return true;
}

bool SharedPlayer::parked() {
  const std::lock_guard lock(mutex_);
  return parked_;
}

std::int64_t SharedPlayer::samplePosition() {
  const std::lock_guard lock(mutex_);
  return samples_.samples();
}

void SharedPlayer::sleepUntil(console::Nanos deadline) {
  clock_.sleepUntil(sleeper_, deadline);
}

void SharedPlayer::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  clock_.wake(sleeper_);
}

bool SharedPlayer::closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace krv::host
