#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio/sample_output.h"
#include "plugin/krv_sdl.h"

namespace krv::host {

// SDL2's audio queue as the pump sees it, through the SDL module. SDL takes a whole block
// from the queue when the device needs one and plays it over the next block's time; counting
// the part of that block not yet played as queued makes the count drain smoothly, as the
// sound does.
//
// SDL keeps its audio thread writing blocks to the device even while the device is paused,
// silence included: about a core's 1 % against a sound server. So a parked pump holds the
// device's lock instead, which stops that thread before its next block and lets the stream
// run dry on silence (the pump parks only once what it pushed has played out). Releasing
// the lock lets the thread take the next block at once, well under a millisecond. Closing
// the device when parked would cost as little to reopen, but SDL's close waits for the
// server to drain the stream, over a second against PulseAudio's null sink.
class SdlOutput : public SampleOutput {
 public:
  // The blocks the device takes from its queue at a time: about 5 ms at 48000 Hz. The queue
  // must hold one whole block whenever the device comes for it, so this bounds the latency.
  static constexpr int kBlockSamples = 256;

  // Takes `device`, open and started, with SDL's audio entered for it: dropping the output
  // leaves it.
  SdlOutput(const krv_sdl_interface_table& sdl, std::uint32_t device, int blockSamples,
            SoundClock& clock = steadySoundClock());
  ~SdlOutput() override;
  SdlOutput(const SdlOutput&) = delete;
  SdlOutput& operator=(const SdlOutput&) = delete;

  std::int64_t unplayedSamples() override;
  std::int64_t untakenSamples() override;
  void push(std::span<const std::int16_t> samples) override;
  void pause() override;
  void resume() override;
  void clear() override;
  // The pump thread ends: the lock is its to give back, and the device closes when the engine
  // is done with it.
  void finish() override;
  console::Result<void> stillThere() override;
  void close() override;

 private:
  void release();

  const krv_sdl_interface_table& sdl_;
  std::uint32_t device_;
  std::int64_t block_;
  SoundClock& clock_;
  bool stalled_ = false;
  std::int64_t pushed_ = 0;
  std::int64_t taken_ = 0;
  console::Nanos takenAt_ = 0;
};

}  // namespace krv::host
