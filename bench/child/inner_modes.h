#pragma once

#include <string>

namespace krv::bench {

// Measurements that need the real terminal host, run by the benchmark inside a tmux pane as
// `krv_bench --inner MODE OUT`; each writes its figures to OUT, one "name value" per line,
// and "done" last.
//   pauses N      N one-second pauses and N counted waits of 20000 units
//   play          the play loop at level 1 for ten seconds, until Escape
int runInner(const std::string& mode, const std::string& outPath, int count);

}  // namespace krv::bench
