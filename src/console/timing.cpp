#include "console/timing.h"

#include <cmath>

namespace krv::console {

namespace {

__extension__ using Wide = __int128;

constexpr Wide kNanosPerSecond = 1'000'000'000;

Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Wide ceilDiv(Wide a, Wide b) {
  return -floorDiv(-a, b);
}

Nanos saturate(Wide t) {
  if (t > kNever) return kNever;
  if (t < -kNever) return -kNever;
  return static_cast<Nanos>(t);
}

// A tick begins at the first whole nanosecond at or after its exact start, and a moment lies
// in the tick whose exact start it has reached. The two agree, so the start of tick k lies in
// tick k: a nanosecond is far shorter than either tick.
Nanos tickStart(std::int64_t tick, std::int64_t periods) {
  return saturate(ceilDiv(Wide{tick} * periods * kNanosPerSecond, kTimerHz));
}

std::int64_t tickAt(Nanos t, std::int64_t periods) {
  return static_cast<std::int64_t>(floorDiv(Wide{t} * kTimerHz, Wide{periods} * kNanosPerSecond));
}

}  // namespace

Nanos pauseTickStart(std::int64_t tick) {
  return tickStart(tick, kPauseTickPeriods);
}
std::int64_t pauseTickAt(Nanos t) {
  return tickAt(t, kPauseTickPeriods);
}
Nanos soundTickStart(std::int64_t tick) {
  return tickStart(tick, kSoundTickPeriods);
}
std::int64_t soundTickAt(Nanos t) {
  return tickAt(t, kSoundTickPeriods);
}

std::optional<std::int64_t> pauseLengthTicks(std::int32_t n) {
  // The count is taken unsigned: a negative n is a huge pause, which is an untimed one.
  const auto count = static_cast<std::uint32_t>(n);
  if (count == 0 || count >= 131072) return std::nullopt;
  const std::uint32_t remainder = count % 5;
  return std::int64_t{18} * count + count / 5 + (remainder >= 3 ? 1 : 0);
}

std::int64_t delayUnitCount(float n) {
  // Written so that NaN, which compares false with everything, counts nothing.
  if (!(n >= 1.0F)) return 0;
  if (n >= static_cast<float>(kMaxDelayUnits)) return kMaxDelayUnits;
  return static_cast<std::int64_t>(std::floor(n));
}

}  // namespace krv::console
