#include "audio/shared_player.h"

#include <algorithm>
#include <utility>

#include "synth/square_synth.h"

namespace krv::host {

namespace {

// Enough for every segment between two visits of the game thread: each entry taken adds at
// most one, and continuations and idle time merge into the last.
constexpr std::size_t kSegmentReserve = 4 * console::Player::kCapacity;

// A follower this many ticks further behind its model than its pre-roll (100 ms) no longer
// keeps up with it: the model runs faster than real time, or the renderer was held up.
constexpr std::int64_t kFarBehind = 59;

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
  bool following = false;
  {
    const std::lock_guard lock(mutex_);
    following = following_;
    if (following && samples_.samples() == tickBoundarySample(samples_.ticks())) {
      applyDueChanges();
    }
    n = std::min(out.size(), static_cast<std::size_t>(samples_.samplesToNextTick()));
    progress = samples_.render(
        player_, out.first(n),
        [this](const console::Player::Segment& segment, std::int64_t) { record(segment); });
    if (after != nullptr) {
      after->quiet = samples_.quiet(player_) && !changesPending();
      after->busy = player_.busy();
      after->idle = player_.idle();
      after->ticksUntilIdle = player_.ticksUntilIdle();
      after->bellLeft = samples_.bellSamplesLeft();
    }
  }
  // A follower's player is no game's to look at.
  if (progress.changed && !following) host_.wake();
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
  if (!parked_ || !(samples_.sounding(player_) || changesPending())) return;
  parked_ = false;
  if (following_) {
    clock_.wake(sleeper_);
    return;
  }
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
  if (!samples_.quiet(player_) || changesPending()) return false;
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
  return samples_.samples() - renumbered_;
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

void SharedPlayer::followFrom(std::int64_t origin, std::int64_t preRoll) {
  const std::lock_guard lock(mutex_);
  following_ = true;
  origin_ = origin;
  preRoll_ = preRoll;
  timed_.reserve(4 * console::Player::kCapacity);
}

bool SharedPlayer::following() {
  const std::lock_guard lock(mutex_);
  return following_;
}

std::int64_t SharedPlayer::clockTick() {
  return console::soundTickAt(clock_.now()) - origin_;
}

void SharedPlayer::follow(std::span<const console::FollowedChange> changes, std::int64_t tick,
                          const console::Player& model) {
  const std::lock_guard lock(mutex_);
  if (!changesPending()) {
    timed_.clear();
    nextTimed_ = 0;
  }
  // Renumbered so that the renderer's own count runs on without a gap, or (`gap`) with the
  // silence between two sounds.
  auto renumber = [this](std::int64_t to, bool gap) {
    const std::int64_t before = samples_.samples();
    samples_.restartAt(to);
    if (!gap) renumbered_ += samples_.samples() - before;
  };
  bool taken = false;
  if (!changes.empty()) {
    const bool quiet = samples_.quiet(player_) && !changesPending();
    const std::int64_t from = tick - preRoll_;
    if (!numbered_) {
      renumber(from, false);
      numbered_ = true;
    } else if (parked_ && quiet) {
      // After a quiet spell the pre-roll comes first, unless the last sound ended within it.
      if (from > samples_.ticks()) renumber(from, true);
    } else if (tick - samples_.ticks() > preRoll_ + kFarBehind) {
      // The model runs faster than the device plays (a replay sped up): the device takes it up
      // where it stands, and what lay between is not heard.
      renumber(tick, false);
      timed_.clear();
      nextTimed_ = 0;
      player_ = model;
      player_.setListener(nullptr);
      for (const console::FollowedChange& c : changes) {
        if (c.kind == console::FollowedChange::Kind::bell) samples_.bell();
      }
      taken = true;
    }
  }
  if (!taken) {
    for (const console::FollowedChange& c : changes) timed_.push_back(Timed{tick, c});
  }
  settled_ = std::max(settled_, tick);
  unparkIfSounding();
  if (rendererWaits_) clock_.wake(sleeper_);
}

void SharedPlayer::settleUntil(std::int64_t tick, bool byTheClock) {
  const std::lock_guard lock(mutex_);
  if (byTheClock) {
    byTheClock_ = true;
    clockSettles_ = tick;
  } else {
    settled_ = std::max(settled_, tick);
  }
  if (rendererWaits_) clock_.wake(sleeper_);
}

void SharedPlayer::stopSettlingByTheClock() {
  const std::lock_guard lock(mutex_);
  if (!byTheClock_) return;
  // What the clock had settled stays settled: a key read after this comes no sooner.
  settled_ = std::max(settled_, std::min(clockSettles_, clockTick()));
  byTheClock_ = false;
}

bool SharedPlayer::nextTickSettled(console::Nanos* settlesAt) {
  const std::lock_guard lock(mutex_);
  if (!following_ || samples_.samples() < tickBoundarySample(samples_.ticks())) return true;
  const std::int64_t next = samples_.ticks();
  bool settled = next < settled_;
  *settlesAt = SoundClock::kForever;
  if (!settled && byTheClock_ && next < clockSettles_) {
    settled = next < clockTick();
    if (!settled) *settlesAt = console::soundTickStart(origin_ + next + 1);
  }
  rendererWaits_ = !settled;
  return settled;
}

void SharedPlayer::applyDueChanges() {
  while (changesPending() && timed_[nextTimed_].tick <= samples_.ticks()) {
    const console::FollowedChange& c = timed_[nextTimed_].change;
    ++nextTimed_;
    if (c.kind == console::FollowedChange::Kind::bell) {
      samples_.bell();
    } else {
      console::makeChange(c, player_);
    }
  }
}

bool SharedPlayer::closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace krv::host
