// krv_bench_child: what the benchmark runs inside its tmux panes.
//   krv_bench_child --launch FIFO STAMP -- PROGRAM ARGS...
//       waits on FIFO, writes the moment it hands over to STAMP, then becomes PROGRAM
//   krv_bench_child --inner MODE OUT [N]
//       a measurement on the real terminal host (inner_modes.h), its figures written to OUT
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "inner_modes.h"
#include "support/harness/tmux.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--launch" && argc > 5) return krv::e2e::runLauncher(argv[2], argv[3], argv + 5);
  if (mode == "--inner" && argc > 3) {
    return krv::bench::runInner(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 0);
  }
  std::fputs(
      "usage: krv_bench_child --launch FIFO STAMP -- PROGRAM ARGS...\n"
      "       krv_bench_child --inner MODE OUT [N]\n",
      stderr);
  return 2;
}
