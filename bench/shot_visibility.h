#pragma once

#include <string>
#include <vector>

#include "support/harness/tmux.h"
#include "table.h"

namespace krv::bench {

using e2e::TimedPane;
using e2e::TmuxServer;

// How long each shot's column stands on the screen of the terminal, per difficulty, as tmux
// holds it: krv plays in a pane captured every 2 ms or so, the player firing once a second
// and the enemy whenever it does.
struct ShotVisibility {
  Figure easy, normal, hard;
};

ShotVisibility measureShotVisibility(const TmuxServer& server, const std::string& self,
                                     const std::string& workDir, const std::string& krvBinary,
                                     bool quick);

// The same in krv's window (--window), on an X server of its own (Xvfb): the window's
// picture read back every millisecond or so (MIT-SHM), keys sent with XTest.
ShotVisibility measureWindowShotVisibility(const std::string& workDir, const std::string& krvBinary,
                                           bool quick);

// CPU of krv --window in play at level 1 with the enemy's shots ringing the bell, sound
// through the server `soundEnvironment` points at, beside --mute in the same run.
Figure measureWindowPlayCpu(const std::string& workDir, const std::string& krvBinary,
                            const std::vector<std::string>& soundEnvironment, bool quick);

}  // namespace krv::bench
