#include "audio/sample_output.h"

#include <algorithm>
#include <array>
#include <utility>

#include "synth/square_synth.h"

namespace krv::host {

namespace {

std::int64_t samplesIn(console::Nanos duration) {
  return duration * kSampleRate / 1'000'000'000;
}

}  // namespace

void RealTimeOutput::anchor(console::Nanos now) {
  anchorTime_ = now;
  anchorPlayed_ = played_;
}

// Needs `mutex_` held. Counting from the anchor keeps rounding from adding up: 10 ms after it, 480
// more samples have played, or 300 if only 300 were waiting.
void RealTimeOutput::settle(console::Nanos now) {
  if (!playing_) return;
  played_ = std::min(pushed_, anchorPlayed_ + samplesIn(now - anchorTime_));
}

std::int64_t RealTimeOutput::unplayedSamples() {
  const std::lock_guard lock(mutex_);
  settle(clock_.now());
  return pushed_ - played_;
}

// Takes no lock itself, as each call it makes locks `mutex_`. A `held` of 1200 goes in as 512, 512
// and 176.
std::int64_t RealTimeOutput::takeOver(std::int64_t held) {
  resume();
  std::array<std::int16_t, 512> silence{};
  for (std::int64_t left = held; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(silence.size())));
    push(std::span<const std::int16_t>(silence.data(), n));
    left -= static_cast<std::int64_t>(n);
  }
  return unplayedSamples();
}

void RealTimeOutput::push(std::span<const std::int16_t> samples) {
  const std::lock_guard lock(mutex_);
  const console::Nanos now = clock_.now();
  settle(now);
  // Dry: the device played silence of its own since the last sample ran out.
  if (playing_ && played_ == pushed_) anchor(now);
  pushed_ += static_cast<std::int64_t>(samples.size());
}

void RealTimeOutput::pause() {
  const std::lock_guard lock(mutex_);
  // Settled while `playing_` is still true, or the time since the anchor would be lost.
  settle(clock_.now());
  playing_ = false;
}

void RealTimeOutput::resume() {
  const std::lock_guard lock(mutex_);
  if (playing_) return;
  playing_ = true;
  anchor(clock_.now());
}

void RealTimeOutput::clear() {
  const std::lock_guard lock(mutex_);
  const console::Nanos now = clock_.now();
  settle(now);
  played_ = pushed_;
  anchor(now);
}

FallbackOutput::FallbackOutput(std::unique_ptr<SampleOutput> device, SoundClock& clock)
    : device_(std::move(device)), standIn_(clock), current_(device_.get()) {}

std::int64_t FallbackOutput::unplayedSamples() {
  if (current_ == device_.get()) {
    if (auto there = device_->stillThere(); !there) {
      // What the device still held plays on in the stand-in.
      const std::int64_t held = device_->unplayedSamples();
      device_->close();
      // Written before the release store, so a thread that sees `lost_` set reads a complete
      // `loss_`.
      loss_ = there.failure();
      lost_.store(true, std::memory_order_release);
      current_ = &standIn_;
      return standIn_.takeOver(held);
    }
  }
  return current_->unplayedSamples();
}

console::Result<void> FallbackOutput::stillThere() {
  if (lost_.load(std::memory_order_acquire)) return loss_;
  return {};
}

void FallbackOutput::close() {
  if (current_ == device_.get()) device_->close();
}

}  // namespace krv::host
