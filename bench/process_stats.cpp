/*
 * Reads a process's CPU time from /proc on two scales, scheduler nanoseconds summed over its
 * threads and clock ticks for the whole process. A caller takes one sample before and one after a
 * stretch of work, and the percentage is CPU time gained over wall time gained. When either sample
 * lacks the nanoseconds, the ticks stand in.
 */
#include "process_stats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/harness/proc_status.h"

namespace krv::bench {

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::int64_t> threadRunNanos(const std::string& taskDir) {
  const auto text = readFile(taskDir + "/schedstat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::int64_t nanos = 0;
  if (!(in >> nanos)) return std::nullopt;
  return nanos;
}

std::optional<std::int64_t> processTickNanos(pid_t pid) {
  const auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold blanks; the fields after it are counted from its closing ")".
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the ")" and the blank after it: in "7 (a b) S 1" reading starts at "S", field 3.
  std::istringstream in(text->substr(close + 2));
  std::string field;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int i = 3; i <= 13; ++i) in >> field;
  if (!(in >> utime >> stime)) return std::nullopt;
  // At 100 ticks a second a tick is 10,000,000 ns, so 250 ticks give 2.5 s.
  return (utime + stime) * (1'000'000'000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<CpuSample> sampleCpu(pid_t pid) {
  CpuSample sample;
  sample.wallNanos = monotonicNanos();
  const auto ticks = processTickNanos(pid);
  if (!ticks) return std::nullopt;
  sample.tickNanos = *ticks;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread may end between the listing and this read; it is left out and the others still
    // count.
    if (const auto nanos = threadRunNanos(tasks + "/" + entry->d_name)) {
      sample.runNanos += *nanos;
      any = true;
    }
  }
  closedir(dir);
  // Marks the count as missing; a plain 0 would read as an idle process.
  if (!any) sample.runNanos = -1;
  return sample;
}

double cpuPercent(const CpuSample& from, const CpuSample& to) {
  if (from.runNanos < 0 || to.runNanos < 0) return cpuPercentFromTicks(from, to);
  const double wall = static_cast<double>(to.wallNanos - from.wallNanos);
  // 500 ms of running over 2 s of wall time gives 25; several busy threads can pass 100.
  return wall > 0 ? 100.0 * static_cast<double>(to.runNanos - from.runNanos) / wall : 0.0;
}

double cpuPercentFromTicks(const CpuSample& from, const CpuSample& to) {
  const double wall = static_cast<double>(to.wallNanos - from.wallNanos);
  return wall > 0 ? 100.0 * static_cast<double>(to.tickNanos - from.tickNanos) / wall : 0.0;
}

std::optional<long> peakResidentKb(pid_t pid) {
  return e2e::statusField(pid, "VmHWM");
}

}  // namespace krv::bench
