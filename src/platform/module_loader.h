#pragma once

#include "console/result.h"
#include "plugin/krv_pulse.h"
#include "plugin/krv_sdl.h"

// The game binary does not link SDL: loading SDL2 and the fifty-odd libraries behind it takes
// longer than drawing the first screen. The calls into SDL live in a module, loaded when the
// window or the audio device is first needed: the audio device on the thread that opens it
// while the first screen draws, the window before the game starts.
namespace krv::host {

// The module's table, loaded once and kept until the program ends. It is looked for beside
// the program (the build tree), then in the directory the build was configured to install
// it in; the failure names every place tried and why each would not do.
console::Result<const krv_sdl_interface_table*> sdlModule();
// The PulseAudio module's, found and kept in the same way: loaded only when the sound opens.
console::Result<const krv_pulse_interface_table*> pulseModule();

}  // namespace krv::host
