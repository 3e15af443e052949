/*
 * Models a sound device by arithmetic on the steady clock: no thread runs, and the count of played
 * samples moves on only when a method settles it. While playing, that count is the anchor's plus
 * what the time since then is worth, capped at what was pushed. The public methods take the mutex;
 * settle and anchor expect it held.
 */
#include "support/realtime_output.h"

#include <algorithm>
#include <cstdlib>

#include "host/square_synth.h"

namespace krv::testing {

namespace {

// Below this a sample is at most the faint tail of a fade: not yet a sound one hears.
constexpr int kAudible = 256;

std::chrono::nanoseconds samplesDuration(std::int64_t samples) {
  return std::chrono::nanoseconds(samples * 1'000'000'000 / host::kSampleRate);
}

std::int64_t samplesIn(std::chrono::nanoseconds duration) {
  return duration.count() * host::kSampleRate / 1'000'000'000;
}

}  // namespace

void RealTimeOutput::anchor(SteadyTime now) {
  anchorTime_ = now;
  anchorPlayed_ = played_;
}

void RealTimeOutput::settle(SteadyTime now) {
  if (!playing_) return;
  const std::int64_t drained = samplesIn(now - anchorTime_);
  played_ = std::min(pushed_, anchorPlayed_ + drained);
  // Indexes count from 0, so sample 100 has begun only once more than 100 are played. The time
  // comes from the anchor, not from `now`, so a late call still reports the right moment.
  if (soundIndex_ >= 0 && !heard_ && played_ > soundIndex_) {
    heard_ = true;
    heardAt_ = anchorTime_ + samplesDuration(soundIndex_ - anchorPlayed_);
  }
}

std::int64_t RealTimeOutput::unplayedSamples() {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  return pushed_ - played_;
}

void RealTimeOutput::push(std::span<const std::int16_t> samples) {
  const std::lock_guard lock(mutex_);
  const SteadyTime now = std::chrono::steady_clock::now();
  settle(now);
  if (playing_ && played_ == pushed_) {
    // Dry: the device played silence of its own since the last sample ran out.
    if (pushed_ > 0) ++underruns_;
    // Without a new anchor the dry time would count against the samples about to be added.
    anchor(now);
  }
  if (armed_ && soundIndex_ < 0) {
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [](std::int16_t s) { return std::abs(s) >= kAudible; });
    if (loud != samples.end()) soundIndex_ = pushed_ + (loud - samples.begin());
  }
  pushed_ += static_cast<std::int64_t>(samples.size());
}

void RealTimeOutput::pause() {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  playing_ = false;
}

void RealTimeOutput::resume() {
  const std::lock_guard lock(mutex_);
  if (playing_) return;
  playing_ = true;
  anchor(std::chrono::steady_clock::now());
}

void RealTimeOutput::clear() {
  const std::lock_guard lock(mutex_);
  const SteadyTime now = std::chrono::steady_clock::now();
  settle(now);
  // Dropped samples count as played, so both totals only grow and stay comparable with
  // soundIndex_.
  played_ = pushed_;
  anchor(now);
  // The marked sound was dropped before it was heard, so a later push may mark another.
  if (!heard_) soundIndex_ = -1;
}

int RealTimeOutput::underruns() {
  const std::lock_guard lock(mutex_);
  return underruns_;
}

void RealTimeOutput::arm() {
  const std::lock_guard lock(mutex_);
  armed_ = true;
  soundIndex_ = -1;
  heard_ = false;
}

bool RealTimeOutput::firstSoundHeard(SteadyTime* at) {
  const std::lock_guard lock(mutex_);
  settle(std::chrono::steady_clock::now());
  if (heard_ && at != nullptr) *at = heardAt_;
  return heard_;
}

}  // namespace krv::testing
