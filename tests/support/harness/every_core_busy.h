#pragma once

// Load for the tests whose claims must hold on a loaded machine: one process spinning on each
// core while this lives, each started here and ended by its process id.

#include <sys/types.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/harness/pulse_server.h"

namespace krv::e2e {

class EveryCoreBusy {
 public:
  EveryCoreBusy() {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      pids_.push_back(detail::spawnWith({"sh", "-c", "while :; do :; done"}, {}, "/dev/null"));
    }
  }
  ~EveryCoreBusy() {
    for (const pid_t pid : pids_) detail::endProcess(pid);
  }
  EveryCoreBusy(const EveryCoreBusy&) = delete;
  EveryCoreBusy& operator=(const EveryCoreBusy&) = delete;

 private:
  std::vector<pid_t> pids_;
};

}  // namespace krv::e2e
