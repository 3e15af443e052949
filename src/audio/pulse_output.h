#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "audio/sample_pump.h"
#include "plugin/krv_pulse.h"

namespace krv::host {

// A PulseAudio stream as the pump sees it, through the PulseAudio module. The buffer lives in
// the server, so while sound plays the pump keeps a long lead there and wakes seldom; a late
// wake-up of ours then finds the server still holding tens of milliseconds.
//
// The server reads at 48000 samples a second from when the stream is uncorked, silence
// included once it runs dry, so how far it has read is counted on the clock from the
// last time it was known (a write placed at its read index). A sound after a quiet spell goes
// where it falls on that count, after what the server still holds, and at the read index once
// the server has read past that place: no sample waits behind silence queued before it.
// When the stream fails (the sound server ended), stillThere() says so.
class PulseOutput : public SampleOutput {
 public:
  // The lead the pump keeps in the server and the steps it refills it in: 64 and 24 ms. It
  // refills once the server holds less than 40 ms, about 40 times a second.
  static constexpr std::int64_t kBufferSamples = 3072;
  static constexpr std::int64_t kRequestSamples = 1152;
  // The buffer and the steps the stream is opened with. The pump writes on its own clock and
  // never waits for the server to ask for samples, but every ask wakes the module's thread:
  // asked for in 24 ms steps, a bell cost it a dozen wake-ups, in 200 ms steps one a bell. In
  // 5 s steps the server asks once in some thirty bells, and a buffer of 2 steps and 16 ms
  // leaves the sink the latency the server gives it for 64 and 24 (an eighth of the rest,
  // 8 ms).
  static constexpr std::int64_t kServerRequestSamples = 240000;
  static constexpr std::int64_t kServerBufferSamples = 2 * kServerRequestSamples + 768;

  // How the pump feeds it. The lead is the server's buffer, refilled a request at a time; once
  // the player is no longer busy it keeps 48 ms, then 40 ms for the last tick, so that a game
  // queueing one tone after another (an explosion) has its next one in before the player
  // runs dry, and the server never does. The pump parks as soon as all is quiet, and the
  // stream is corked once the server has read everything: left running dry, it cost this
  // process a wake-up at every step the server asks for.
  [[nodiscard]] static SamplePump::Pacing pacing();

  PulseOutput(const krv_pulse_interface_table& pulse, krv_pulse_stream* stream,
              SoundClock& clock = steadySoundClock());
  ~PulseOutput() override;
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  std::int64_t unplayedSamples() override;
  // What the server itself says it has not yet read: asked before the stream is corked, so
  // that a sound held up in the server is never cut off.
  std::int64_t untakenSamples() override;
  // The same question, the stream corked with the answer when it is 0.
  std::int64_t pauseOnceTaken() override;
  // The module corks the stream once the server reports it has read everything: the end of
  // a sound costs the pump no wake-up and the server no question of its own.
  bool pauseWhenDrained() override;
  std::int64_t unsentSamples() override { return 0; }
  [[nodiscard]] bool serverCounts() const override { return true; }
  void push(std::span<const std::int16_t> samples) override;
  void skip(std::int64_t samples) override;
  void pause() override;
  void resume() override;
  void clear() override;
  void finish() override;
  console::Result<void> stillThere() override;
  void close() override;

 private:
  // How far the server has read, in samples since the last write placed at its read index.
  [[nodiscard]] std::int64_t readAt(console::Nanos now) const;
  // The stream has been corked.
  void paused();
  // Takes into account a cork the module may have made since pauseWhenDrained().
  void takeCorkWhenRead();

  const krv_pulse_interface_table& pulse_;
  krv_pulse_stream* stream_;
  SoundClock& clock_;
  bool playing_ = false;
  // pauseWhenDrained() has asked the module to cork the stream once it has been read.
  bool corkAsked_ = false;
  // The next write goes to the server's read index (the stream is new, was corked or
  // flushed); otherwise `skip_` samples after the end of the last.
  bool fromRead_ = true;
  std::int64_t skip_ = 0;
  // Where the last write ended, and where the server's reading stood at `readSince_` (or
  // stands, while corked), in samples since the last write placed at the read index.
  std::int64_t end_ = 0;
  std::int64_t readBase_ = 0;
  console::Nanos readSince_ = 0;
};

}  // namespace krv::host
