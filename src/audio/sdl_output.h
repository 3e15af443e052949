#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio/sample_output.h"
#include "audio/sample_pump.h"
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
  // The blocks the device takes from its queue at a time: about 43 ms at 48000 Hz. SDL's
  // PulseAudio driver asks the server to hold one block, which the server cuts to three
  // quarters of it and refills a quarter at a time. With every core busy, a server that is
  // not scheduled ahead of other work waits up to 25 ms for a core now and then, and SDL's
  // thread up to 18 (the better nice value it asks for counts only among the processes of
  // the game's own session): the stream runs dry unless the server holds more than that.
  // 1024-sample blocks let it hold 16 ms, asked for 5 ms at a time, and one sound in twenty
  // had a hole; 2048 let it hold 32 ms.
  static constexpr int kBlockSamples = 2048;
  // What the pump keeps ahead. Coming back from a stall the server asks for what it holds and
  // up to as much again, so SDL takes two blocks at once, and the queue must still hold a
  // third for the block after: two blocks and a margin, refilled half a block at a time.
  // With the rest of the device's block and the server's share that is about 120 ms from
  // the game to the ear. A bell goes over in one piece: SDL's queue takes any length, and
  // the pump sleeps through it instead of waking for every half block.
  [[nodiscard]] static SamplePump::Pacing pacing(int blockSamples);
  // Silence put before the first samples pushed after a stall. The stream ran dry meanwhile,
  // and the server starts what comes next where its own step stands now, not where the
  // stream stopped: without this, up to 4 ms were lost at the start of a sound after a quiet
  // spell with 1024-sample blocks (1 ms with 256). Half a block covers the server's step.
  static constexpr int kLeadInSamples = kBlockSamples / 2;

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
