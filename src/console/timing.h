#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace krv::console {

// Host time: nanoseconds on a monotonic clock.
using Nanos = std::int64_t;
inline constexpr Nanos kNever = std::numeric_limits<Nanos>::max();

// The PC timer runs at 1193182 Hz. A pause tick is 65536 timer periods (18.2 per second), a
// sound tick 2048 periods (about 582.6 per second). Ticks count from the host's clock epoch,
// so they run on whatever the program does.
inline constexpr std::int64_t kTimerHz = 1193182;
inline constexpr std::int64_t kPauseTickPeriods = 65536;
inline constexpr std::int64_t kSoundTickPeriods = 2048;

// One delay unit of waitUnits: 20000 units make a 0.2 s frame at the first level.
inline constexpr Nanos kDelayUnit = 10'000;

// The least time a shot's column stays on the screen: two refreshes of a 60 Hz display, so
// that it is drawn at least once whatever the phase of the refresh. At 10 µs a unit the hard
// enemy shot's 1585 units (15.85 ms) would often fall between two refreshes and never be seen.
inline constexpr Nanos kShortestShown = 1'000'000'000 * 2 / 60 + 1;

// Exact conversions between ticks and nanoseconds: the start of tick k, and the tick that a
// moment lies in.
[[nodiscard]] Nanos pauseTickStart(std::int64_t tick);
[[nodiscard]] std::int64_t pauseTickAt(Nanos t);
[[nodiscard]] Nanos soundTickStart(std::int64_t tick);
[[nodiscard]] std::int64_t soundTickAt(Nanos t);

// The length in pause ticks of sleepSeconds(n): 18 n plus n/5 rounded, for n from 1 to
// 131071; none (an untimed pause that only a key ends) for 0 and for 131072 or more, a
// negative n counting as a large unsigned number.
[[nodiscard]] std::optional<std::int64_t> pauseLengthTicks(std::int32_t n);

// The longest counted wait: far beyond anything the game counts, yet a deadline this many
// units ahead of any clock reading still fits in Nanos.
inline constexpr std::int64_t kMaxDelayUnits = kNever / kDelayUnit / 4;

// How many delay units waitUnits(n) counts: floor(n) for n of 1 or more, none below 1 or for
// NaN, at most kMaxDelayUnits (an infinite n included).
[[nodiscard]] std::int64_t delayUnitCount(float n);

}  // namespace krv::console
