#pragma once

#include <cstdint>
#include <span>

namespace krv::host {

inline constexpr int kSampleRate = 48000;

// The sample at which sound tick `tick` begins: floor(tick * 48000 * 2048 / 1193182), exact
// for any tick count, so a long tune never drifts against its own ticks.
[[nodiscard]] std::int64_t tickBoundarySample(std::int64_t tick);
// The first tick that begins at or after `sample`.
[[nodiscard]] std::int64_t firstTickAtOrAfter(std::int64_t sample);

// The frequency the PC timer really produces for a requested `frequency`: 1193182 / k Hz with
// the divider k = floor(1193180 / frequency). 0 (silence) stays 0.
[[nodiscard]] double dividerFrequency(int frequency);

// Square waves and the bell as 16-bit mono samples at 48000 Hz. The wave is built from its odd
// harmonics below the Nyquist frequency (read from precomputed tables), so high notes do not
// alias. The phase runs on across calls and frequency changes, and the level fades over a
// fraction of a millisecond when a tone starts or stops, so entries join without clicks.
class SquareSynth {
 public:
  // Peak level of a square wave, about a quarter of full scale.
  static constexpr float kLevel = 8192.0F;
  // The bell: a decaying tone near 800 Hz, about 150 ms long.
  static constexpr int kBellSamples = kSampleRate * 150 / 1000;

  // The wave tables and the bell are built on first use, so that a synth costs a program
  // that never sounds nothing; prepare() builds them ahead, on a thread that can wait.
  static void prepare();

  // Fills `out` with `frequency` (0: silence), the bell mixed in while it rings.
  void render(int frequency, std::span<std::int16_t> out);
  // The bell starts ringing from the next sample rendered (again from its start if it rings).
  void bell() { bellPosition_ = 0; }
  [[nodiscard]] bool bellRinging() const { return bellPosition_ < kBellSamples; }
  [[nodiscard]] int bellSamplesLeft() const { return kBellSamples - bellPosition_; }
  // Nothing sounds: no tone, no fade still under way, no bell.
  [[nodiscard]] bool silent() const { return gain_ == 0.0F && !bellRinging(); }
  // Silence at once: no fade, no bell.
  void silence();

 private:
  int frequency_ = 0;
  const float* table_ = nullptr;
  std::uint32_t phase_ = 0;
  std::uint32_t increment_ = 0;
  float gain_ = 0.0F;
  int bellPosition_ = kBellSamples;
};

}  // namespace krv::host
