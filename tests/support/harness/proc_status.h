#pragma once

// What the kernel says of a running process in /proc/PID/status, for the tests and the bench
// that watch the game from outside.

#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

namespace krv::e2e {

// A field of /proc/PID/status, in its own unit (kB for memory, a count for context switches),
// if the process and the field are there.
inline std::optional<long> statusField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

}  // namespace krv::e2e
