// The entry points of the SDL module that the game binary loads when it needs sound or a
// window.
#include "host/audio_sdl.h"
#include "host/sdl_plugin.h"
#include "host/window_host.h"

extern "C" {

krv::console::SoundEngine* krvSdlOpenSound(krv::console::Host* host,
                                           krv::console::SoundRecorder* recorder,
                                           std::string* why) {
  auto engine = krv::host::SdlSoundEngine::open(*host, recorder, why);
  krv::host::releaseSdlThreadState();
  return engine.release();
}

krv::console::Host* krvSdlOpenWindow(std::string* why) {
  return krv::host::WindowHost::open(why).release();
}

}  // extern "C"
