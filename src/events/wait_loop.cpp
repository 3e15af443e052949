/*
 * Repeats gathering, tending and handing over, sleeping between rounds until the wait ends.
 */
#include "events/wait_loop.h"

#include <algorithm>

namespace krv::host {

void waitLoop(WaitingMachine& machine, Nanos deadline, console::KeyBuffer& keys) {
  for (;;) {
    machine.gather(keys);
    const Nanos t = machine.now();
    const Nanos next = machine.tend(t);
    if (machine.handOver(keys)) return;
    if (t >= deadline) return;
    // A `next` already past gives a negative length, which becomes 0.
    machine.sleepFor(std::clamp<Nanos>(std::min(deadline, next) - t, 0, kLongestSleep));
  }
}

}  // namespace krv::host
