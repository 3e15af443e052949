#pragma once

#include <ctime>

#include "console/host.h"

namespace krv::host {

using console::Nanos;
using console::TimeOfDay;

// The clocks every real host reads: one place, so the terminal, the window and the tools
// that stand in for them can never disagree on what the time is.

// The monotonic clock, in nanoseconds.
[[nodiscard]] Nanos monotonicNow();

// The local time of day, now.
[[nodiscard]] TimeOfDay localTimeOfDay();

// The time of day that a broken-down local time and the nanoseconds into its second stand
// for. A leap second (second 60) reads as second 59, so the seconds since midnight never
// reach a day's length.
[[nodiscard]] TimeOfDay timeOfDayFrom(const std::tm& local, long nanoseconds);

}  // namespace krv::host
