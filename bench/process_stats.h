#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "support/harness/tmux.h"

namespace krv::bench {

// CPU time a process has used so far, read from /proc. `runNanos` sums the scheduler's
// nanosecond count over the live threads; `tickNanos` is utime + stime, exact to the clock
// tick (10 ms) but counting threads that have ended.
struct CpuSample {
  std::int64_t wallNanos = 0;
  std::int64_t runNanos = 0;
  std::int64_t tickNanos = 0;
};

[[nodiscard]] std::optional<CpuSample> sampleCpu(pid_t pid);
// Share of one core used between two samples, in percent: from the nanosecond counts, or
// from the ticks when those are missing.
[[nodiscard]] double cpuPercent(const CpuSample& from, const CpuSample& to);
[[nodiscard]] double cpuPercentFromTicks(const CpuSample& from, const CpuSample& to);
// The peak resident set size (VmHWM) in kB.
[[nodiscard]] std::optional<long> peakResidentKb(pid_t pid);

using e2e::monotonicNanos;

}  // namespace krv::bench
