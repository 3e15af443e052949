#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "support/harness/tmux.h"

// A program in a tmux pane of the bench, krv or a peer: what it uses over a few seconds, and
// krv led through its menus.
namespace krv::bench {

using e2e::TimedPane;
using e2e::TmuxServer;

inline constexpr std::int64_t kMs = 1'000'000;
inline constexpr std::int64_t kSecond = 1'000'000'000;

void sleepMs(int ms);

struct Usage {
  double cpuPercent = 0;
  double tickCpuPercent = 0;
  double bytesPerSecond = 0;
};

// Over `seconds`, `keepGoing` called every 250 ms; none when the process could not be read.
std::optional<Usage> measureUsage(TimedPane& pane, int seconds,
                                  const std::function<void()>& keepGoing = {});

// The menu is finished when its maker line stands and its tune is down to its last note.
bool waitForMenu(TimedPane& pane);

// From the finished menu into play at level 1, the intro skipped.
bool startPlay(TimedPane& pane);

}  // namespace krv::bench
