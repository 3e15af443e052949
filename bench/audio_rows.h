#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "process_stats.h"
#include "table.h"

namespace krv::bench {

// CPU time to render one second of square waves at 48000 Hz, in ms: the worst of a held
// low note, a held high note and an explosion's 3-tick tones.
Figure synthesisCost();

struct AudioFigures {
  // playMusic to the note's first sample reaching the sound server (with a device) or leaving
  // the stand-in's queue (without), ms: with the output parked, and still running.
  Figure latencyParked;
  Figure latencyRunning;
  Figure underruns;  // gaps between the 615 tones of an explosion, and device underruns
};
// Through the audio device when there is one; without one, through the same shared player and
// pump feeding a stand-in device that plays 48000 samples a second, which the notes say.
AudioFigures audioFigures(int latencyTrials);

// A process in play, sampled every few milliseconds: its CPU, and the context switches of all
// its threads (each one a wake-up, or a wait for a lock or a reply); the same for the threads
// beside its first one, which in the terminal are the sound's (the pump, PulseAudio's).
struct PlaySample {
  CpuSample cpu;
  std::int64_t switches = 0;
  std::int64_t soundSwitches = 0;
  std::int64_t soundRunNanos = 0;
};
[[nodiscard]] std::optional<PlaySample> samplePlay(pid_t pid);

// CPU in play at level 1 with the shots' bells, from samples of the process taken beside a
// recording of the sink whose last sample was played at `lastHeardAt`. Each run is another
// game, with its own bells (and, when the enemy hits, an explosion and the lost life's
// sounds), so the figure is made comparable: the CPU of play while nothing sounds plus what
// each bell costs beyond it, at the level's own rate of one bell every 2 s. The stretches
// around any longer sound are left out. The note gives the CPU and context switches per bell,
// the sound threads' among them, the run's own bells, and the whole run as it came.
Figure playWithBellsCpu(const std::vector<PlaySample>& samples,
                        const std::vector<std::int16_t>& heard, std::int64_t lastHeardAt);

}  // namespace krv::bench
