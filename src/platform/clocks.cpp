/*
 * Reads the system clocks through clock_gettime, keeping the conversion to a time of day apart
 * from the reading.
 */
#include "platform/clocks.h"

#include <algorithm>

namespace krv::host {

Nanos monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

TimeOfDay localTimeOfDay() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  return timeOfDayFrom(local, ts.tv_nsec);
}

TimeOfDay timeOfDayFrom(const std::tm& local, long nanoseconds) {
  // Nanoseconds become hundredths, rounded down: 999'999'999 gives 99, never 100.
  return {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
          static_cast<int>(nanoseconds / 10'000'000)};
}

}  // namespace krv::host
