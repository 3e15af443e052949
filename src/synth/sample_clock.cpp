/*
 * Keeps two counters in step: the sample reached and the tick the player has been advanced to. A
 * block first finishes the tone left from the tick before, then advances the player, whose
 * segments are rendered as they are reported. Ticks last a fractional number of samples, so both
 * ends of a segment come from tickBoundarySample rather than from adding up lengths.
 */
#include "synth/sample_clock.h"

#include <algorithm>

namespace krv::host {

void SampleClock::play(int frequency, std::int64_t until, std::span<std::int16_t> block,
                       std::int64_t blockStart) {
  const std::int64_t end = std::min(until, blockStart + static_cast<std::int64_t>(block.size()));
  // Also covers nothing pending; a negative count would become a huge size_t in subspan.
  if (end <= sample_) return;
  synth_.render(frequency, block.subspan(static_cast<std::size_t>(sample_ - blockStart),
                                         static_cast<std::size_t>(end - sample_)));
  sample_ = end;
}

SampleClock::Progress SampleClock::render(console::Player& player, std::span<std::int16_t> out,
                                          const SegmentSink& sink) {
  const std::int64_t blockStart = sample_;
  const std::int64_t blockEnd = blockStart + static_cast<std::int64_t>(out.size());
  play(pendingFrequency_, pendingEnd_, out, blockStart);
  if (sample_ == blockEnd) return {};

  const bool wasBusy = player.busy();
  const bool wasIdle = player.idle();
  bool tookEntry = false;
  // Tick 2 begins at sample 164, so a first block of 100 samples takes two ticks and leaves 64
  // samples pending.
  const std::int64_t target = firstTickAtOrAfter(blockEnd);
  struct Context {
    SampleClock* clock;
    std::span<std::int16_t> out;
    const SegmentSink* sink;
    std::int64_t tick;
    std::int64_t blockStart;
    std::int64_t blockEnd;
    bool* tookEntry;
  } context{this, out, &sink, tick_, blockStart, blockEnd, &tookEntry};

  player.advance(target - tick_, [ctx = &context](const console::Player::Segment& segment) {
    const std::int64_t start = tickBoundarySample(ctx->tick);
    ctx->tick += segment.ticks;
    const std::int64_t end = tickBoundarySample(ctx->tick);
    if (segment.startsEntry) *ctx->tookEntry = true;
    if (*ctx->sink) (*ctx->sink)(segment, start);
    ctx->clock->play(segment.frequency, end, ctx->out, ctx->blockStart);
    // Only the last tick taken can cross the block's end, so one pending tone is enough.
    if (end > ctx->blockEnd) {
      ctx->clock->pendingFrequency_ = segment.frequency;
      ctx->clock->pendingEnd_ = end;
    }
  });
  tick_ = target;
  return {tookEntry || wasBusy != player.busy() || wasIdle != player.idle()};
}

std::int64_t SampleClock::samplesToNextTick() const {
  const std::int64_t begun = tickBoundarySample(tick_);
  // At sample 100 with tick_ 2 this gives 64; at 164 it gives 83, the whole next tick.
  return (sample_ < begun ? begun : tickBoundarySample(tick_ + 1)) - sample_;
}

void SampleClock::rest(console::Player& player, std::int64_t ticks, const SegmentSink& sink) {
  if (ticks <= 0) return;
  const std::int64_t start = std::max(sample_, tickBoundarySample(tick_));
  player.advance(ticks, [&](const console::Player::Segment& segment) {
    if (sink) sink(segment, start);
  });
  tick_ += ticks;
  sample_ = tickBoundarySample(tick_);
  pendingFrequency_ = 0;
  pendingEnd_ = sample_;
}

void SampleClock::restartAt(std::int64_t tick) {
  tick_ = tick;
  sample_ = tickBoundarySample(tick);
  pendingFrequency_ = 0;
  pendingEnd_ = sample_;
}

void SampleClock::silence() {
  synth_.silence();
  // pendingEnd_ stays, so the tick's remainder is still counted, rendered as silence.
  pendingFrequency_ = 0;
}

}  // namespace krv::host
