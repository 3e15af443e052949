#include "audio/audio_drivers.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "audio/pulse_output.h"
#include "audio/sdl_output.h"
#include "platform/module_loader.h"
#include "synth/square_synth.h"

namespace krv::host {

namespace {

// Against SDL's audio output through PulseAudio, SDL's audio thread answers the server every
// 5 ms while sound plays, and what the server holds is set by SDL's block: in play with the
// bells the process ran 80 to 120 times a second (0.5 to 0.75 % of a core, 0.12 % muted).
// Through the server's own API the server holds 64 ms and asks for 24 ms at a time.
console::Result<OpenedOutput> openPulse() {
  // SDL_AUDIODRIVER naming another of SDL's drivers is a wish for that one.
  if (const char* driver = std::getenv("SDL_AUDIODRIVER");
      driver != nullptr && *driver != '\0' && std::string_view(driver) != "pulseaudio" &&
      std::string_view(driver) != "pipewire" && std::getenv("KRV_AUDIO") == nullptr) {
    return console::Failure{"SDL_AUDIODRIVER names another driver"};
  }
  KRV_TRY_ASSIGN(const krv_pulse_interface_table* const pulse, pulseModule());
  std::array<char, 512> error{};
  krv_pulse_stream* stream =
      pulse->open(kSampleRate, static_cast<int>(PulseOutput::kServerBufferSamples),
                  static_cast<int>(PulseOutput::kServerRequestSamples), error.data(), error.size());
  if (stream == nullptr) return console::Failure{error.data()};
  return OpenedOutput{std::make_unique<PulseOutput>(*pulse, stream), PulseOutput::pacing(),
                      "pulseaudio, the server's own API"};
}

console::Result<OpenedOutput> openSdl() {
  KRV_TRY_ASSIGN(const krv_sdl_interface_table* const sdl, sdlModule());
  std::array<char, 512> error{};
  int block = 0;
  const std::uint32_t device =
      sdl->audio_open(kSampleRate, SdlOutput::kBlockSamples, &block, error.data(), error.size());
  if (device == 0) return console::Failure{error.data()};
  // A new stream takes most of a second to start against PulseAudio's null sink: SDL hands
  // over its first block and then waits for the server that long. So it starts here, on a
  // little silence, while the first screen draws; the pump's first park waits for that to
  // play before it stops the device, and the first note does not wait.
  auto output = std::make_unique<SdlOutput>(*sdl, device, block);
  const std::array<std::int16_t, 2 * SdlOutput::kBlockSamples> silence{};
  output->push(silence);
  sdl->audio_pause(device, 0);
  return OpenedOutput{std::move(output), SdlOutput::pacing(block), "SDL's audio output"};
}

constexpr std::array kDrivers = {
    AudioDriver{"pulse", true, openPulse},
    AudioDriver{"sdl", false, openSdl},
};

}  // namespace

std::span<const AudioDriver> audioDrivers() {
  return kDrivers;
}

console::Result<OpenedOutput> openOutput(DriverThreads threads) {
  const char* chosen = std::getenv("KRV_AUDIO");
  const std::string only = chosen != nullptr ? chosen : "";
  if (only == "none") return console::Failure{"KRV_AUDIO=none"};
  if (!only.empty() && std::none_of(kDrivers.begin(), kDrivers.end(),
                                    [&](const AudioDriver& d) { return d.name == only; })) {
    return console::Failure{"KRV_AUDIO names no audio driver: " + only + " (pulse, sdl or none)"};
  }
  console::Failure last{"KRV_AUDIO=" + only + " leaves no driver to try here"};
  for (const AudioDriver& driver : kDrivers) {
    if (!only.empty() && driver.name != only) continue;
    if (threads == DriverThreads::anyThread && !driver.anyThread) continue;
    if (threads == DriverThreads::ownThread && driver.anyThread) continue;
    auto opened = driver.open();
    if (opened) return opened;
    last = opened.failure();
  }
  return last;
}

}  // namespace krv::host
