#pragma once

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

}  // namespace krv::bench
