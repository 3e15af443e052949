#pragma once

#include <memory>
#include <string>

#include "console/clock_sound_engine.h"
#include "console/host.h"
#include "console/sound_engine.h"

// The game binary does not link SDL: loading SDL2 and the fifty-odd libraries behind it takes
// longer than drawing the first screen. The SDL parts (audio output and the window) live in a
// module beside the binary, loaded when they are first needed: the audio device on the thread
// that opens it while the first screen draws, the window before the game starts.
namespace krv::host::sdl_plugin {

using console::Host;

// Opens the audio device through the module; nullptr, with the reason in `why`, when there is
// no device or no module. Frees SDL's state for the calling thread before returning.
std::unique_ptr<console::SoundEngine> openSound(Host& host, console::SoundRecorder* recorder,
                                                std::string* why);
// Opens the game's window through the module; nullptr with the reason in `why`.
std::unique_ptr<Host> openWindow(std::string* why);

}  // namespace krv::host::sdl_plugin

// The module's entry points. Objects cross the boundary as raw pointers that the caller owns.
extern "C" {
krv::console::SoundEngine* krvSdlOpenSound(krv::console::Host* host,
                                           krv::console::SoundRecorder* recorder, std::string* why);
krv::console::Host* krvSdlOpenWindow(std::string* why);
}
