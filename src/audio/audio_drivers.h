#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "audio/sample_output.h"
#include "audio/sample_pump.h"
#include "console/result.h"

namespace krv::host {

// An output opened on a device, with the pacing the pump feeds it at and the way the sound
// goes, in words.
struct OpenedOutput {
  std::unique_ptr<SampleOutput> output;
  SamplePump::Pacing pacing;
  std::string route;
};

// The ways to a device, tried in the order of the table: PulseAudio's own API, then SDL2's
// audio output. KRV_AUDIO names the one to use alone ("pulse" or "sdl"), or "none" for no
// device at all.
struct AudioDriver {
  std::string_view name;
  // SDL's output starts on the thread that drew the window, when there is one; PulseAudio's
  // opens on any thread.
  bool anyThread;
  console::Result<OpenedOutput> (*open)();
};

[[nodiscard]] std::span<const AudioDriver> audioDrivers();

enum class DriverThreads {
  all,        // every driver, on this thread
  anyThread,  // those any thread may open
  ownThread,  // the others: on the thread that started the window's video
};

// Opens the first of `threads`' drivers that finds a device, KRV_AUDIO allowing; the failure
// says why there is none (the last driver's reason).
[[nodiscard]] console::Result<OpenedOutput> openOutput(DriverThreads threads = DriverThreads::all);

}  // namespace krv::host
