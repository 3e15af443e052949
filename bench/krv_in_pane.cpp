/*
 * Leads krv from its menu into play by waiting for text on its pane and pressing keys, and turns
 * two CPU samples of a pane's process into rates; startPlay types straight into the menu, so
 * waitForMenu has to succeed first.
 */
#include "krv_in_pane.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"

namespace krv::bench {

namespace {

bool playShown(const std::vector<std::string>& s) {
  return e2e::screenHas(s, "Nvl") || e2e::screenHas(s, "vida") || e2e::screenHas(s, "Puntos");
}

}  // namespace

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<Usage> measureUsage(TimedPane& pane, int seconds,
                                  const std::function<void()>& keepGoing) {
  const auto from = sampleCpu(pane.pid());
  const std::size_t bytesFrom = pane.output().size();
  // Four naps of 250 ms to a second: 5 seconds make 20 rounds. The rates divide by the wall time
  // actually sampled, so time spent in keepGoing does not skew them.
  for (int i = 0; i < seconds * 4; ++i) {
    sleepMs(250);
    if (keepGoing) keepGoing();
  }
  const auto to = sampleCpu(pane.pid());
  const std::size_t bytesTo = pane.output().size();
  if (!from || !to) return std::nullopt;
  Usage u;
  u.cpuPercent = cpuPercent(*from, *to);
  u.tickCpuPercent = cpuPercentFromTicks(*from, *to);
  u.bytesPerSecond = static_cast<double>(bytesTo - bytesFrom) * 1e9 /
                     static_cast<double>(to->wallNanos - from->wallNanos);
  return u;
}

bool waitForMenu(TimedPane& pane) {
  if (pane.waitForText("ZEM SOFTWARE 2006", 30 * kSecond, 20 * kMs) < 0) return false;
  sleepMs(2500);
  return true;
}

bool startPlay(TimedPane& pane) {
  pane.press("j");
  if (pane.waitForText("Saltar intro", 10 * kSecond, 5 * kMs) < 0) return false;
  pane.press("s");
  return pane.waitFor(playShown, 10 * kSecond, 5 * kMs) >= 0;
}

}  // namespace krv::bench
