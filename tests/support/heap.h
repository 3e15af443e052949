#pragma once

#include <cstddef>

#include "support/sim_host.h"

namespace krv::testing {

// Live heap bytes that a simulated game holds, as the allocator in use counts them (the
// address sanitizer keeps its own books), less the host's log of bell times, which grows by
// design with every bell: that is the test's memory, not the game's.
[[nodiscard]] std::size_t gameHeapInUse(const host::SimHost& host);

}  // namespace krv::testing
