#pragma once

#include "table.h"

namespace krv::bench {

struct DemoFigures {
  Figure checkCost;       // ms of CPU for --check per recorded minute of the longest demo
  Figure recordOverhead;  // % of a core that recording adds while playing
  Figure bytesPerMinute;  // demo size per minute of play
};

// From the demos in tests/demos, replayed in this process in virtual time, as --check runs
// them: the longest for the cost of a check and the size, and each replayed once with and once
// without a recorder in front of it (writing a real file in `workDir`) for the overhead.
DemoFigures demoFigures(const std::string& workDir, bool quick);

}  // namespace krv::bench
