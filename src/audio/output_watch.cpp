/*
 * Passes calls on to the wrapped output while counting the samples pushed, so that a sample can be
 * named by its index in that count. The first loud sample after arming is remembered this way, and
 * the wrapped output's backlog then tells how far it has got. One lock covers both the counters
 * and the wrapped output, so the two agree.
 */
#include "audio/output_watch.h"

#include <algorithm>
#include <cstdlib>

#include "synth/square_synth.h"

namespace krv::host {

// Takes no lock: callers hold mutex_, which cannot be locked twice. With the sound at index 1000
// and 1500 pushed, this gives 500.
std::int64_t OutputWatch::fromFirstSound() const {
  return soundIndex_ < 0 ? 0 : pushed_ - soundIndex_;
}

std::int64_t OutputWatch::unplayedSamples() {
  const std::lock_guard lock(mutex_);
  return inner_->unplayedSamples();
}

std::int64_t OutputWatch::untakenSamples() {
  const std::lock_guard lock(mutex_);
  return inner_->untakenSamples();
}

std::int64_t OutputWatch::pauseOnceTaken() {
  const std::lock_guard lock(mutex_);
  const std::int64_t held = inner_->pauseOnceTaken();
  // A positive count leaves the output playing, so running dry still counts.
  if (held <= 0) playing_ = false;
  return held;
}

bool OutputWatch::pauseWhenDrained() {
  const std::lock_guard lock(mutex_);
  if (!inner_->pauseWhenDrained()) return false;
  // Pausing itself, it is not playing dry from here on.
  playing_ = false;
  return true;
}

std::int64_t OutputWatch::unsentSamples() {
  const std::lock_guard lock(mutex_);
  return inner_->unsentSamples();
}

void OutputWatch::push(std::span<const std::int16_t> samples) {
  const std::lock_guard lock(mutex_);
  // Must be asked before the new samples go in, which would hide the empty output. The first push
  // ever is no underrun.
  if (playing_ && pushed_ > 0 && inner_->unplayedSamples() == 0) ++underruns_;
  if (armed_ && soundIndex_ < 0) {
    const auto loud = std::find_if(samples.begin(), samples.end(),
                                   [](std::int16_t v) { return std::abs(v) >= kAudible; });
    // Needs pushed_ before it grows: 800 pushed and a loud sample at offset 20 give index 820.
    if (loud != samples.end()) soundIndex_ = pushed_ + (loud - samples.begin());
  }
  pushed_ += static_cast<std::int64_t>(samples.size());
  inner_->push(samples);
}

void OutputWatch::skip(std::int64_t samples) {
  const std::lock_guard lock(mutex_);
  inner_->skip(samples);
}

void OutputWatch::pause() {
  const std::lock_guard lock(mutex_);
  playing_ = false;
  inner_->pause();
}

void OutputWatch::resume() {
  const std::lock_guard lock(mutex_);
  playing_ = true;
  inner_->resume();
}

void OutputWatch::clear() {
  const std::lock_guard lock(mutex_);
  inner_->clear();
}

void OutputWatch::finish() {
  const std::lock_guard lock(mutex_);
  playing_ = false;
  inner_->finish();
}

console::Result<void> OutputWatch::stillThere() {
  const std::lock_guard lock(mutex_);
  return inner_->stillThere();
}

void OutputWatch::close() {
  const std::lock_guard lock(mutex_);
  inner_->close();
}

int OutputWatch::underruns() {
  const std::lock_guard lock(mutex_);
  return underruns_;
}

void OutputWatch::arm() {
  const std::lock_guard lock(mutex_);
  armed_ = true;
  soundIndex_ = -1;
}

bool OutputWatch::firstSoundTaken() {
  const std::lock_guard lock(mutex_);
  const std::int64_t after = fromFirstSound();
  // With 500 samples from the sound on, 500 unsent still include its first; 499 do not.
  return after > 0 && inner_->unsentSamples() < after;
}

std::int64_t OutputWatch::firstSoundAhead() {
  const std::lock_guard lock(mutex_);
  const std::int64_t after = fromFirstSound();
  if (after == 0 || !inner_->serverCounts()) return -1;
  // With 700 untaken and 500 from the sound on, 200 lie ahead of it; once it is taken the
  // difference would drop below zero.
  return std::max<std::int64_t>(0, inner_->untakenSamples() - after);
}

bool OutputWatch::firstSoundHeard(console::Nanos* at) {
  const std::lock_guard lock(mutex_);
  const std::int64_t after = fromFirstSound();
  const std::int64_t unplayed = inner_->unplayedSamples();
  if (after == 0 || unplayed >= after) return false;
  // The output drains steadily: the sound's first sample went as many samples ago as have
  // been played since.
  if (at != nullptr) *at = clock_.now() - (after - unplayed) * 1'000'000'000 / kSampleRate;
  return true;
}

}  // namespace krv::host
