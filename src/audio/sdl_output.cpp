#include "audio/sdl_output.h"

#include <algorithm>

#include "synth/square_synth.h"

namespace krv::host {

SdlOutput::SdlOutput(const krv_sdl_interface_table& sdl, std::uint32_t device, int blockSamples,
                     SoundClock& clock)
    : sdl_(sdl), device_(device), block_(blockSamples), clock_(clock) {}

// SDL's audio is left on the thread that drops the engine (the game's), as it was entered:
// SDL counts its subsystems without a lock, and the pump's thread may close a device that
// went away while the window's thread works with its video.
SdlOutput::~SdlOutput() {
  SdlOutput::close();
  sdl_.audio_leave();
}

std::int64_t SdlOutput::unplayedSamples() {
  const std::int64_t queued = untakenSamples();
  const std::int64_t taken = pushed_ - queued;
  const console::Nanos now = clock_.now();
  if (taken != taken_) {
    taken_ = taken;
    takenAt_ = now;
  }
  if (stalled_ || taken == 0) return queued;
  const std::int64_t played = (now - takenAt_) * kSampleRate / 1'000'000'000;
  return queued + std::max<std::int64_t>(0, block_ - played);
}

std::int64_t SdlOutput::untakenSamples() {
  return sdl_.audio_queued_bytes(device_) / sizeof(std::int16_t);
}

void SdlOutput::push(std::span<const std::int16_t> samples) {
  if (sdl_.audio_queue(device_, samples.data(), static_cast<std::uint32_t>(samples.size_bytes())) !=
      0) {
    pushed_ += static_cast<std::int64_t>(samples.size());
  }
}

void SdlOutput::pause() {
  if (stalled_) return;
  sdl_.audio_lock(device_);
  stalled_ = true;
}

void SdlOutput::resume() {
  release();
}

void SdlOutput::clear() {
  sdl_.audio_clear(device_);
  pushed_ = 0;
  taken_ = 0;
}

void SdlOutput::finish() {
  clear();
  sdl_.audio_pause(device_, 1);
  release();
  sdl_.thread_done();
}

console::Result<void> SdlOutput::stillThere() {
  if (sdl_.audio_stopped(device_) != 0) return console::Failure{"the audio device went away"};
  return {};
}

void SdlOutput::close() {
  if (device_ == 0) return;
  release();
  sdl_.audio_close(device_);
  device_ = 0;
}

void SdlOutput::release() {
  if (!stalled_) return;
  stalled_ = false;
  sdl_.audio_unlock(device_);
}

}  // namespace krv::host
