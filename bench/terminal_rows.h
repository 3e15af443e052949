#pragma once

#include <string>

#include "table.h"

namespace krv::bench {

// krv_bench --launches: the launch row alone, printed, with `earlier` (another build of krv,
// an earlier one or the Debian package's; none when empty) started with --mute in the same
// rounds.
void printLaunches(const e2e::TmuxServer& server, const Setup& setup, const std::string& binary,
                   const std::string& earlier);

}  // namespace krv::bench
