#include "web_sound_engine.h"

#include <algorithm>
#include <array>

namespace krv::host {

namespace {

// Samples rendered at a time: about 43 ms, beyond any gap between two pumps.
constexpr std::size_t kBlockSamples = 2048;

}  // namespace

WebSoundEngine::WebSoundEngine(Host& host, Output output, SampleClock::SegmentSink trace)
    : host_(host),
      output_(std::move(output)),
      trace_(std::move(trace)),
      epochTick_(console::soundTickAt(host.now())) {}

void WebSoundEngine::catchUp() {
  const std::int64_t target = console::soundTickAt(host_.now()) - epochTick_;
  if (target <= clock_.ticks()) return;
  if (clock_.quiet(player_)) {
    // Nothing sounds: the idle ticks are counted, not rendered.
    clock_.rest(player_, target - clock_.ticks(), trace_);
    return;
  }
  std::array<std::int16_t, kBlockSamples> block{};
  const std::int64_t end = tickBoundarySample(target);
  while (clock_.samples() < end) {
    // The player may fall quiet within the stretch; from then on it rests.
    if (clock_.quiet(player_) && clock_.samples() == tickBoundarySample(clock_.ticks())) break;
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(end - clock_.samples(), static_cast<std::int64_t>(block.size())));
    const std::span<std::int16_t> out(block.data(), n);
    const std::int64_t first = clock_.samples();
    clock_.render(player_, out, trace_);
    rendered_ += static_cast<std::int64_t>(n);
    if (output_) output_(out, first);
  }
  if (clock_.ticks() < target) clock_.rest(player_, target - clock_.ticks(), trace_);
}

void WebSoundEngine::withPlayer(const std::function<void(console::Player&)>& fn) {
  catchUp();
  fn(player_);
}

Nanos WebSoundEngine::deadlineAfterTicks(std::int64_t ticks) {
  catchUp();
  return console::soundTickStart(epochTick_ + clock_.ticks() + ticks);
}

void WebSoundEngine::bell() {
  catchUp();
  clock_.bell();
}

void WebSoundEngine::shutdown() {
  catchUp();
  player_.stop();
  clock_.silence();
}

}  // namespace krv::host
