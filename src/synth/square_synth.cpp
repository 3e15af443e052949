#include "synth/square_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "console/timing.h"

namespace krv::host {

namespace {

// Samples per tick is kSamplesPerTickNum / kTimerHz.
constexpr std::int64_t kSamplesPerTickNum = std::int64_t{kSampleRate} * console::kSoundTickPeriods;

constexpr int kTableBits = 11;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kFractionBits = 32 - kTableBits;
constexpr float kFractionScale = 1.0F / static_cast<float>(1U << kFractionBits);

// Harmonics stop short of the Nyquist frequency, leaving room for the table's interpolation.
constexpr double kHarmonicCeiling = 22000.0;
// Beyond this many harmonics a low note gains nothing audible.
constexpr int kMaxHarmonic = 255;

// A fade of about two thirds of a millisecond: too short to hear as a fade, long enough that
// starting or stopping a tone makes no click.
constexpr int kFadeSamples = 32;
constexpr float kFadeStep = 1.0F / kFadeSamples;

// One cycle of a square wave summed from its odd harmonics up to `highest`, with a guard
// entry so interpolation never wraps.
struct WaveTable {
  int highest = 1;
  std::array<float, kTableSize + 1> samples{};
};

// Tables of ever more harmonics, spaced so that a note always gets one whose top harmonic is
// within a few per cent of the highest it can carry.
class WaveTables {
 public:
  WaveTables() {
    std::vector<int> counts;
    for (int h = 1; h <= kMaxHarmonic;) {
      counts.push_back(h);
      int next = static_cast<int>(h * 1.12) | 1;
      h = std::max(h + 2, next);
    }
    tables_.resize(counts.size());
    std::vector<double> sum(kTableSize, 0.0);
    int added = -1;
    for (std::size_t t = 0; t < counts.size(); ++t) {
      for (int h = added + 2; h <= counts[t]; h += 2) {
        const double amplitude = 4.0 / (std::numbers::pi * h);
        for (int i = 0; i < kTableSize; ++i) {
          const double x = 2.0 * std::numbers::pi * h * i / kTableSize;
          sum[static_cast<std::size_t>(i)] += amplitude * std::sin(x);
        }
        added = h;
      }
      WaveTable& table = tables_[t];
      table.highest = counts[t];
      for (int i = 0; i < kTableSize; ++i) {
        table.samples[static_cast<std::size_t>(i)] =
            static_cast<float>(sum[static_cast<std::size_t>(i)]);
      }
      table.samples[kTableSize] = table.samples[0];
    }
  }

  // The richest table whose harmonics all stay below the ceiling at `frequency`.
  [[nodiscard]] const float* forFrequency(double frequency) const {
    const double allowed = kHarmonicCeiling / frequency;
    const WaveTable* best = &tables_.front();
    for (const WaveTable& table : tables_) {
      if (table.highest > allowed) break;
      best = &table;
    }
    return best->samples.data();
  }

 private:
  std::vector<WaveTable> tables_;
};

const WaveTables& waveTables() {
  static const WaveTables tables;
  return tables;
}

// A short ding: 800 Hz with a faster-fading octave above it, a soft attack, and a taper at the
// end so the cut-off is silent.
class BellSound {
 public:
  BellSound() {
    constexpr double kAttack = 48;
    constexpr double kTaper = kSampleRate / 100.0;
    for (int i = 0; i < SquareSynth::kBellSamples; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      const double attack = std::min(1.0, i / kAttack);
      const double taper = std::min(1.0, (SquareSynth::kBellSamples - i) / kTaper);
      const double wave = std::exp(-t / 0.045) * std::sin(2.0 * std::numbers::pi * 800.0 * t) +
                          0.3 * std::exp(-t / 0.02) * std::sin(2.0 * std::numbers::pi * 1600.0 * t);
      samples_[static_cast<std::size_t>(i)] =
          static_cast<float>(SquareSynth::kLevel * attack * taper * wave);
    }
  }
  [[nodiscard]] float at(int i) const { return samples_[static_cast<std::size_t>(i)]; }

 private:
  std::array<float, SquareSynth::kBellSamples> samples_{};
};

const BellSound& bellSound() {
  static const BellSound bell;
  return bell;
}

std::int16_t toSample(float value) {
  return static_cast<std::int16_t>(std::clamp(std::lrint(value), -32768L, 32767L));
}

}  // namespace

std::int64_t tickBoundarySample(std::int64_t tick) {
  // Split so the product stays in range for any tick count.
  const std::int64_t whole = tick / console::kTimerHz;
  const std::int64_t part = tick % console::kTimerHz;
  return whole * kSamplesPerTickNum + part * kSamplesPerTickNum / console::kTimerHz;
}

std::int64_t firstTickAtOrAfter(std::int64_t sample) {
  // floor(t * N / D) >= s exactly when t >= s * D / N.
  const std::int64_t whole = sample / kSamplesPerTickNum;
  const std::int64_t part = sample % kSamplesPerTickNum;
  return whole * console::kTimerHz +
         (part * console::kTimerHz + kSamplesPerTickNum - 1) / kSamplesPerTickNum;
}

double dividerFrequency(int frequency) {
  if (frequency <= 0) return 0.0;
  const std::int64_t divider = (console::kTimerHz - 2) / frequency;
  if (divider == 0) return static_cast<double>(console::kTimerHz);
  return static_cast<double>(console::kTimerHz) / static_cast<double>(divider);
}

void SquareSynth::prepare() {
  (void)waveTables();
  (void)bellSound();
}

void SquareSynth::silence() {
  frequency_ = 0;
  gain_ = 0.0F;
  bellPosition_ = kBellSamples;
}

void SquareSynth::render(int frequency, std::span<std::int16_t> out) {
  if (frequency != frequency_) {
    const double actual = dividerFrequency(frequency);
    // A pitch the sample rate cannot carry (an ultrasonic request) is as silent as a speaker
    // playing it would sound.
    if (actual > 0.0 && actual < kHarmonicCeiling) {
      if (gain_ == 0.0F) phase_ = 1U << 30;  // start at the crest, never on an edge
      table_ = waveTables().forFrequency(actual);
      increment_ = static_cast<std::uint32_t>(std::llround(actual / kSampleRate * 4294967296.0));
    }
    frequency_ = frequency;
  }
  const bool sounding = frequency_ != 0 && dividerFrequency(frequency_) < kHarmonicCeiling;
  const float target = sounding ? 1.0F : 0.0F;
  const BellSound& bell = bellSound();

  for (std::int16_t& sample : out) {
    float value = 0.0F;
    if (gain_ != target) {
      gain_ = target > gain_ ? std::min(target, gain_ + kFadeStep)
                             : std::max(target, gain_ - kFadeStep);
    }
    if (gain_ > 0.0F) {
      const std::uint32_t index = phase_ >> kFractionBits;
      const float fraction =
          static_cast<float>(phase_ & ((1U << kFractionBits) - 1)) * kFractionScale;
      const float a = table_[index];
      const float b = table_[index + 1];
      value = (a + (b - a) * fraction) * gain_ * kLevel;
      phase_ += increment_;
    }
    if (bellPosition_ < kBellSamples) value += bell.at(bellPosition_++);
    sample = toSample(value);
  }
}

}  // namespace krv::host
