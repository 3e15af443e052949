#pragma once

#include <memory>
#include <string>

#include "console/clock_sound_engine.h"
#include "console/sound_engine.h"
#include "host/host.h"

namespace krv::host {

// Sound through SDL2's audio subsystem: the device's callback owns sound time, advancing the
// player by the samples it renders and synthesising its square waves. No window is opened.
class SdlSoundEngine : public console::SoundEngine {
 public:
  // Opens the default output device; nullptr when there is none, with the reason in `why`.
  // Everything sounded also goes to `recorder` when one is given.
  static std::unique_ptr<SdlSoundEngine> open(Host& host, console::SoundRecorder* recorder,
                                              std::string* why);
  ~SdlSoundEngine() override = default;
};

}  // namespace krv::host
