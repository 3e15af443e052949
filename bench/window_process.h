#pragma once

#include <string>
#include <vector>

#include "table.h"

namespace krv::bench {

// What `krv --window` costs the machine, on an X server of its own (Xvfb): its resident
// memory and threads once the main menu stands, its CPU while the menu idles with its title
// blinking, and the time from its start to its first picture in the window.
struct WindowProcessFigures {
  Figure resident, threads, idleCpu, launch;
};

// `soundEnvironment` points krv at a sound server (a private PulseAudio); empty, krv runs
// with --mute.
WindowProcessFigures measureWindowProcess(const std::string& workDir, const std::string& krvBinary,
                                          const std::vector<std::string>& soundEnvironment,
                                          bool quick);

}  // namespace krv::bench
