/*
 * Checks the synth and the sample clock that drives it against figures worked out separately: tick
 * boundaries from one wide product, pitches from the timer's divider, and spectra measured from
 * the samples. Most tunes go through renderTune(), which keeps a Player's queue filled, lets a
 * SampleClock render it block by block and records the sample on which each entry starts. Those
 * starts are compared with startTicks() put through referenceBoundary(). Tests that need finer
 * control drive the player, clock or synth directly.
 */
#include "synth/square_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "console/music.h"
#include "console/player.h"
#include "synth/sample_clock.h"

namespace krv::host {
namespace {

using console::EntryKind;
using console::Player;
using console::SoundEntry;

// __extension__ keeps GCC and Clang from warning about the non-standard 128-bit type in pedantic
// builds.
__extension__ using Wide = __int128;

// The boundary worked out independently, in one wide product.
std::int64_t referenceBoundary(std::int64_t tick) {
  // Rounds down. A tick is 98304000 / 1193182, about 82.39 samples, so ticks 1, 2 and 3 begin on
  // samples 82, 164 and 247: a tick lasts 82 or 83 samples, never a fixed number.
  return static_cast<std::int64_t>(Wide{tick} * 48000 * 2048 / 1193182);
}

double timerFrequency(int f) {
  // For 440 Hz, 1193180 / 440 floors to 2711, and 1193182 / 2711 is 440.13 Hz, the pitch really
  // heard.
  const int divider = 1193180 / f;  // the timer takes whole dividers only
  return 1193182.0 / divider;
}

struct Placed {
  Player::Segment segment;
  std::int64_t start;
};

struct Rendered {
  std::vector<std::int16_t> samples;
  std::vector<Placed> segments;
  std::vector<std::int64_t> entryStarts;  // first sample of each entry taken
  std::int64_t totalSamples = 0;
};

// Plays `entries` through a SampleClock in blocks of `block` samples, refilling the queue
// before each block as a game thread would, then renders `tail` samples more.
Rendered renderTune(const std::vector<SoundEntry>& entries, std::size_t block,
                    std::int64_t tail = 4800, bool keepSamples = true) {
  Rendered r;
  Player player;
  SampleClock clock;
  std::vector<std::int16_t> buffer(block);
  std::size_t next = 0;
  auto sink = [&](const Player::Segment& s, std::int64_t start) {
    // Without keepSamples only the entry starts and the total are kept, so a long tune doesn't
    // fill memory with samples.
    if (keepSamples) r.segments.push_back({s, start});
    if (s.startsEntry) r.entryStarts.push_back(start);
  };
  auto renderBlock = [&] {
    clock.render(player, buffer, sink);
    if (keepSamples) r.samples.insert(r.samples.end(), buffer.begin(), buffer.end());
  };
  // Runs until every entry is handed over and the player is idle, so the last block usually
  // reaches past the end of the tune.
  while (next < entries.size() || !player.idle()) {
    while (next < entries.size() && player.hasRoom()) player.append(entries[next++]);
    player.start();
    renderBlock();
  }
  // The tail is rounded up to whole blocks: 4800 samples in blocks of 512 take ten blocks, 5120
  // samples.
  for (std::int64_t done = 0; done < tail; done += static_cast<std::int64_t>(block)) renderBlock();
  r.totalSamples = clock.samples();
  return r;
}

// Entry i begins on this tick: the player's empty first entry takes tick 0.
std::vector<std::int64_t> startTicks(const std::vector<SoundEntry>& entries) {
  std::vector<std::int64_t> ticks;
  // Entries of 262 and 37 ticks start on ticks 1 and 263, and the one after them on tick 300.
  std::int64_t t = 1;
  for (const SoundEntry& e : entries) {
    ticks.push_back(t);
    t += e.ticks;
  }
  return ticks;
}

// The frequency of a steady tone from its rising zero crossings, located between samples.
double measuredFrequency(std::span<const std::int16_t> s) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // A straight line between the two samples gives the fraction: from -100 to 300 the crossing
      // lies 100 / 400, a quarter of the way on.
      const double t = static_cast<double>(i - 1) +
                       static_cast<double>(-s[i - 1]) / static_cast<double>(s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // The crossings enclose one period fewer than their number. At least two are needed, or the
  // division is by zero.
  return (crossings - 1) * static_cast<double>(kSampleRate) / (last - first);
}

// Magnitude of one frequency in `s`, under a Hann window, relative to full scale.
double magnitudeAt(std::span<const std::int16_t> s, double frequency) {
  double re = 0.0;
  double im = 0.0;
  const double n = static_cast<double>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The window fades both ends to zero, so a tone that doesn't fit a whole number of cycles into
    // `s` spreads little into distant frequencies.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
    const double x = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kSampleRate;
    re += w * s[i] * std::cos(x);
    im += w * s[i] * std::sin(x);
  }
  // The window averages one half and matching a sine against itself gives another half, so a sine
  // of amplitude A sums to A * n * 0.25. Dividing that out leaves A as a share of full scale.
  return std::hypot(re, im) / (n * 0.25 * 32768.0);
}

SoundEntry note(int frequency, int ticks) {
  return {EntryKind::note, frequency, ticks};
}
SoundEntry gap(int ticks) {
  return {EntryKind::gap, 0, ticks};
}

TEST(TickBoundary, MatchesTheExactRatioFromStartToYearsAhead) {
  for (std::int64_t tick :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{583}, std::int64_t{1193181},
        std::int64_t{1193182}, std::int64_t{349535}, std::int64_t{18'000'000'000}}) {
    EXPECT_EQ(tickBoundarySample(tick), referenceBoundary(tick)) << tick;
  }
  // Here the divisor cancels, 48000 * 2048 samples exactly, so the value can be written out
  // without relying on the reference formula.
  EXPECT_EQ(tickBoundarySample(1193182), 98304000);  // 2048 seconds of sound
}

TEST(TickBoundary, FirstTickAtOrAfterIsTheInverse) {
  // The third range runs across sample 98304000, where a boundary falls on a whole sample without
  // rounding.
  for (std::int64_t base : {std::int64_t{0}, std::int64_t{28'800'000}, std::int64_t{98'303'000},
                            std::int64_t{5'000'000'000'000}}) {
    for (std::int64_t s = base; s < base + 2000; ++s) {
      const std::int64_t t = firstTickAtOrAfter(s);
      // The two checks together pin the smallest tick that starts at or after `s`: samples 1 to 82
      // give tick 1, and sample 83 gives tick 2. Sample 0 gives tick 0, which has no tick before
      // it to compare.
      ASSERT_GE(tickBoundarySample(t), s) << s;
      if (t > 0) {
        ASSERT_LT(tickBoundarySample(t - 1), s) << s;
      }
    }
  }
}

TEST(SampleClock, EntriesStartOnTheFirstSampleOfTheirTickWhateverTheBlockSize) {
  const std::vector<SoundEntry> tune = {note(1760, 262), gap(37),       note(440, 3),
                                        note(0, 50),     note(1047, 1), note(111, 3),
                                        gap(1),          note(7902, 99)};
  const std::vector<std::int64_t> ticks = startTicks(tune);
  // 512 and 317 share no factor, so their blocks end at different places within the ticks, and
  // blocks of one sample split every tick.
  const Rendered a = renderTune(tune, 512);
  const Rendered b = renderTune(tune, 317);
  const Rendered c = renderTune(tune, 1);

  ASSERT_EQ(a.entryStarts.size(), tune.size());
  for (std::size_t i = 0; i < tune.size(); ++i) {
    EXPECT_EQ(a.entryStarts[i], referenceBoundary(ticks[i])) << "entry " << i;
  }
  EXPECT_EQ(b.entryStarts, a.entryStarts);
  EXPECT_EQ(c.entryStarts, a.entryStarts);
  // The sound itself does not depend on how the device slices time either.
  const std::size_t common = std::min({a.samples.size(), b.samples.size(), c.samples.size()});
  // Each run ends on a multiple of its own block size, so only the stretch that all three have is
  // compared.
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + common, b.samples.begin()));
  EXPECT_TRUE(std::equal(a.samples.begin(), a.samples.begin() + common, c.samples.begin()));
}

TEST(SampleClock, StepsOfOneTickAdvanceOneTickAndSoundAsOneBlock) {
  const std::vector<SoundEntry> tune = {note(440, 3), note(111, 3), gap(1), note(1760, 7),
                                        note(0, 2)};
  const Rendered whole = renderTune(tune, 512, 0);
  Player player;
  SampleClock clock;
  for (const SoundEntry& e : tune) player.append(e);
  player.start();
  // Begin off the grid, as after a block that ended inside a tick.
  std::vector<std::int16_t> samples(317);
  clock.render(player, samples);
  const std::int64_t ticksBegun = clock.ticks();
  // A tick lasts 83 samples at most, so 96 hold any step.
  std::vector<std::int16_t> step(96);
  // Sample 317 lies in the tick that runs from 247 to 329, which leaves 12 samples to finish it.
  const std::int64_t finish = clock.samplesToNextTick();
  clock.render(player, std::span(step).first(static_cast<std::size_t>(finish)));
  EXPECT_EQ(clock.ticks(), ticksBegun) << "finishing a begun tick takes no new one";
  samples.insert(samples.end(), step.begin(), step.begin() + finish);
  while (!player.idle()) {
    const std::int64_t before = clock.ticks();
    const std::int64_t n = clock.samplesToNextTick();
    // From here on the clock stands on a boundary, so what is left to the next one is a whole tick
    // of 82 or 83 samples.
    ASSERT_EQ(n, referenceBoundary(before + 1) - referenceBoundary(before));
    clock.render(player, std::span(step).first(static_cast<std::size_t>(n)));
    ASSERT_EQ(clock.ticks(), before + 1);
    samples.insert(samples.end(), step.begin(), step.begin() + n);
  }
  // The steps stop as soon as the player is idle, while the run in blocks goes on to the end of
  // its last block.
  ASSERT_LE(samples.size(), whole.samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), whole.samples.begin()));
}

TEST(SampleClock, RestAccountsIdleTimeAndKeepsTheTickGrid) {
  Player player;
  SampleClock clock;
  std::vector<Placed> placed;
  auto sink = [&](const Player::Segment& s, std::int64_t start) { placed.push_back({s, start}); };
  std::vector<std::int16_t> block(300);
  clock.render(player, block, sink);
  placed.clear();
  // The 300 samples before this end inside a tick. The rest is reported as a single idle segment
  // of 1000 ticks, and the clock must come out of it on a tick boundary.
  clock.rest(player, 1000, sink);
  ASSERT_EQ(placed.size(), 1U);
  EXPECT_TRUE(placed[0].segment.idle);
  EXPECT_EQ(placed[0].segment.ticks, 1000);
  const std::int64_t restedTo = clock.ticks();
  EXPECT_EQ(clock.samples(), referenceBoundary(restedTo));
  player.append(note(440, 5));
  player.start();
  placed.clear();
  std::vector<std::int16_t> after(1000);
  clock.render(player, after, sink);
  const auto first = std::find_if(placed.begin(), placed.end(),
                                  [](const Placed& p) { return p.segment.startsEntry; });
  ASSERT_NE(first, placed.end());
  // The empty first entry's tick, then the note on the grid.
  EXPECT_EQ(first->start, referenceBoundary(restedTo + 1));
  // `after` begins at the sample where the rest ended, so that position is subtracted to turn a
  // clock position into an index.
  EXPECT_NE(after[static_cast<std::size_t>(first->start - referenceBoundary(restedTo))], 0);
}

TEST(SampleClock, SoundBeginsOnTheEntrysFirstSampleAfterSilence) {
  const std::vector<SoundEntry> tune = {note(0, 40), note(440, 40), gap(40), note(1568, 40)};
  const Rendered r = renderTune(tune, 512);
  // Entry 1 follows a rest and entry 3 a gap, both long enough for any fade to be over, so the
  // sample before each must be zero.
  for (std::size_t i : {std::size_t{1}, std::size_t{3}}) {
    const auto start = static_cast<std::size_t>(r.entryStarts[i]);
    EXPECT_EQ(r.samples[start - 1], 0) << "entry " << i;
    EXPECT_NE(r.samples[start], 0) << "entry " << i;
  }
}

TEST(SampleClock, AHeldNoteSoundsAtTheTimerDividersFrequency) {
  // 173 Hz, an explosion tone, is one where the divider is one below 1193182 / f.
  for (int f : {111, 173, 440, 1047, 5274, 7902}) {
    // 1200 ticks are about 98900 samples, enough for the 9600 skipped and the 48000 measured.
    const Rendered r = renderTune({note(f, 1200)}, 512);
    const auto start = static_cast<std::size_t>(r.entryStarts[0]);
    // One second from the middle of the note, away from its fades.
    const std::span<const std::int16_t> steady(r.samples.data() + start + 9600, 48000);
    const double expected = timerFrequency(f);
    // A divider wrong by one moves the pitch by about one part in the divider. The largest here is
    // 10749, for 111 Hz, a shift of 9.3e-5, so a tolerance of 2e-5 still tells the two apart.
    EXPECT_NEAR(measuredFrequency(steady), expected, expected * 2e-5) << f << " Hz";
  }
}

// The timer divides 1193182 Hz by k = floor(1193180 / f). The cases are the ends of the
// range a tone may ask for and every frequency where the 2 below the timer's rate decides k
// (f divides 1193181 or 1193182), among them three of the explosion's tones.
TEST(DividerFrequency, IsTheTimerRateOverTheFlooredDivider) {
  struct Case {
    int frequency;
    int divider;
  };
  for (const Case& c :
       {Case{37, 32248}, Case{41, 29101}, Case{57, 20932}, Case{82, 14550}, Case{121, 9860},
        Case{173, 6896}, Case{209, 5708}, Case{363, 3286}, Case{519, 2298}, Case{627, 1902},
        Case{1903, 626}, Case{2299, 518}, Case{3287, 362}, Case{5709, 208}, Case{6897, 172},
        Case{9861, 120}, Case{14551, 81}, Case{20933, 56}, Case{29102, 40}, Case{32767, 36}}) {
    // For 173 Hz, 173 * 6897 is 1193181, so 1193180 / 173 floors to 6896 where 1193182 / 173 would
    // floor to 6897.
    EXPECT_EQ(dividerFrequency(c.frequency), 1193182.0 / c.divider) << c.frequency << " Hz";
  }
  // Frequency 0 is a rest and must give 0 rather than a division by zero.
  EXPECT_EQ(dividerFrequency(0), 0.0);
}

TEST(SampleClock, RestsGapsAndIdleTimeAreSilent) {
  const std::vector<SoundEntry> tune = {note(440, 100), note(0, 100), note(880, 100), gap(100)};
  const Rendered r = renderTune(tune, 512);
  const auto silentFrom = [&](std::size_t entry) {
    // Sound may last up to 48 samples into a silent entry, as the fade test below allows, so 64
    // skips it.
    return static_cast<std::size_t>(r.entryStarts[entry]) + 64;  // past the fade-out
  };
  const auto restEnd = static_cast<std::size_t>(r.entryStarts[2]);
  for (std::size_t i = silentFrom(1); i < restEnd; ++i) ASSERT_EQ(r.samples[i], 0) << i;
  for (std::size_t i = silentFrom(3); i < r.samples.size(); ++i) ASSERT_EQ(r.samples[i], 0) << i;
}

TEST(SampleClock, NoDriftOverATenMinuteTune) {
  // A quarter note with its gap at tempo 120, again and again for over ten minutes.
  std::vector<SoundEntry> tune;
  // Each round adds a note and a gap, so the size is a multiple of 4 at every other note and the
  // two pitches alternate.
  while (tune.size() < 2400) {
    tune.push_back(note(tune.size() % 4 == 0 ? 1760 : 1319, 262));
    tune.push_back(gap(37));
  }
  const std::vector<std::int64_t> ticks = startTicks(tune);
  ASSERT_GT(ticks.back(), 600 * 1193182 / 2048);
  const Rendered r = renderTune(tune, 512, 0, false);
  ASSERT_EQ(r.entryStarts.size(), tune.size());
  for (std::size_t i = 0; i < tune.size(); ++i) {
    // Rounding each tick to 82 samples would lose 0.39 of a sample a tick, nearly three seconds
    // over these 358800 ticks. Exact equality on every entry rules out even one sample of drift.
    ASSERT_EQ(r.entryStarts[i], referenceBoundary(ticks[i])) << "entry " << i;
  }
  const std::int64_t end = ticks.back() + tune.back().ticks;
  EXPECT_GE(r.totalSamples, referenceBoundary(end));
}

TEST(SampleClock, EqualNotesBackToBackSoundAsOneNote) {
  const Rendered split = renderTune({note(440, 100), note(440, 57), note(440, 43)}, 512);
  const Rendered whole = renderTune({note(440, 200)}, 512);
  // Both tunes last 200 ticks and so fill the same number of blocks. Equal samples mean that the
  // wave's phase and level carry on across an entry that keeps the pitch.
  EXPECT_EQ(split.samples, whole.samples);
}

TEST(SampleClock, ChangingPitchOrStoppingMakesNoJump) {
  // The biggest step between neighbouring samples inside a steady tone bounds every step,
  // entry changes included.
  const std::vector<SoundEntry> tune = {note(440, 60), note(660, 60), note(1568, 60), gap(60)};
  const Rendered r = renderTune(tune, 512);
  auto maxStep = [&](std::size_t from, std::size_t to) {
    int step = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
      step = std::max(step, std::abs(r.samples[i] - r.samples[i - 1]));
    }
    return step;
  };
  const auto at = [&](std::size_t entry) { return static_cast<std::size_t>(r.entryStarts[entry]); };
  // Leaving out 100 samples at either end of each note keeps fades and pitch changes out of the
  // bound they are then measured against.
  const int steady = std::max({maxStep(at(0) + 100, at(1) - 100), maxStep(at(1) + 100, at(2) - 100),
                               maxStep(at(2) + 100, at(3) - 100)});
  EXPECT_LE(maxStep(0, r.samples.size()), steady);
}

TEST(SampleClock, ToneStartsAndStopsFadeInUnderAMillisecond) {
  // A square wave cut on the beat would click: its level ramps instead, quickly.
  const Rendered r = renderTune({note(0, 20), note(440, 100), gap(40)}, 512);
  const auto on = static_cast<std::size_t>(r.entryStarts[1]);
  const auto off = static_cast<std::size_t>(r.entryStarts[2]);
  EXPECT_NE(r.samples[on], 0);
  // The first sample must already sound, but far below the full level of about 8192. 40 samples
  // later, after 0.83 ms, the level must be nearly reached.
  EXPECT_LT(std::abs(r.samples[on]), 1000);
  EXPECT_GT(std::abs(r.samples[on + 40]), 6000);
  // Starts at `off`, so a tone that is cut dead fails the lower bound. The fade may end 16 to 47
  // samples in, and 48 samples are one millisecond.
  std::size_t lastSound = off;
  for (std::size_t i = off; i < off + 1000; ++i) {
    if (r.samples[i] != 0) lastSound = i;
  }
  EXPECT_GE(lastSound, off + 16);
  EXPECT_LT(lastSound, off + 48);
}

TEST(SquareSynth, HighNotesDoNotAlias) {
  // 8000 Hz asks for a divider of 149: 8007.9 Hz, whose 3rd and 5th harmonics lie beyond
  // 24000 Hz and would fold back to 23976 Hz and 7960 Hz.
  const double f = timerFrequency(8000);
  const double folded3 = 48000.0 - 3 * f;
  // This comes out negative, about -7960 Hz. magnitudeAt() gives the same result for either sign,
  // as only the sign of the sine sum changes.
  const double folded5 = 5 * f - 48000.0;

  SquareSynth synth;
  std::vector<std::int16_t> band(48000 + 4800);
  synth.render(8000, band);
  // The first 4800 samples, a tenth of a second, hold the fade-in and are left out. The 48000 that
  // remain separate frequencies a few hertz apart, so the fold at 7960 Hz stays clear of the tone
  // at 8008 Hz.
  const std::span<const std::int16_t> steady(band.data() + 4800, 48000);

  std::vector<std::int16_t> naive(48000);
  for (std::size_t i = 0; i < naive.size(); ++i) {
    const double cycles = f * static_cast<double>(i) / kSampleRate;
    naive[i] = cycles - std::floor(cycles) < 0.5 ? 8192 : -8192;
  }

  const double fundamental = magnitudeAt(steady, f);
  // An ideal square wave at a quarter of full scale has a fundamental of 4 / pi * 0.25, about
  // 0.32.
  EXPECT_GT(fundamental, 0.2);
  EXPECT_LT(magnitudeAt(steady, folded3), fundamental * 1e-3);
  EXPECT_LT(magnitudeAt(steady, folded5), fundamental * 1e-3);
  // The same measure finds the folding in a square wave built naively.
  EXPECT_GT(magnitudeAt(naive, folded5), magnitudeAt(naive, f) * 0.1);
}

TEST(SquareSynth, ALowNoteIsASquareWaveAtAQuarterOfFullScale) {
  SquareSynth synth;
  std::vector<std::int16_t> s(48000);
  synth.render(440, s);
  const std::span<const std::int16_t> steady(s.data() + 4800, 43200);
  const double f = timerFrequency(440);
  const double first = magnitudeAt(steady, f);
  // Odd harmonics in 1/n, no even ones.
  EXPECT_NEAR(magnitudeAt(steady, 3 * f) / first, 1.0 / 3.0, 0.02);
  EXPECT_NEAR(magnitudeAt(steady, 5 * f) / first, 1.0 / 5.0, 0.02);
  EXPECT_LT(magnitudeAt(steady, 2 * f) / first, 1e-3);
  const auto [lo, hi] = std::minmax_element(steady.begin(), steady.end());
  EXPECT_GT(*hi, 0.2 * 32767);
  // A band-limited edge can overshoot by about 9% of its jump, here to 0.25 + 0.045 of full scale,
  // so the upper bound leaves room for that.
  EXPECT_LT(*hi, 0.33 * 32767);
  EXPECT_LT(*lo, -0.2 * 32767);
}

TEST(SquareSynth, PitchesBeyondWhatTheSampleRateCarriesAreSilent) {
  SquareSynth synth;
  // Filled with ones, so the zeros below prove that render() wrote every sample. 32767 Hz gives
  // divider 36 and 33144 Hz, above the 24000 Hz that 48000 samples a second can carry.
  std::vector<std::int16_t> s(4800, 1);
  synth.render(32767, s);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(SquareSynth, TheBellIsAShortDingNear800Hz) {
  SquareSynth synth;
  synth.bell();
  std::vector<std::int16_t> s(SquareSynth::kBellSamples + 4800);
  // Frequency 0 keeps the tone silent, so what is heard is the bell alone.
  synth.render(0, s);
  const std::span<const std::int16_t> ring(s.data(), 4800);
  EXPECT_GT(magnitudeAt(ring, 800), 10 * magnitudeAt(ring, 400));
  EXPECT_GT(magnitudeAt(ring, 800), 10 * magnitudeAt(ring, 1200));
  EXPECT_GT(*std::max_element(ring.begin(), ring.end()), 0.1 * 32767);
  EXPECT_FALSE(synth.bellRinging());
  EXPECT_TRUE(std::all_of(s.begin() + SquareSynth::kBellSamples, s.end(),
                          [](std::int16_t v) { return v == 0; }));
}

TEST(SampleClock, ReportsWhenTheGameHasSomethingNewToSee) {
  Player player;
  SampleClock clock;
  std::vector<std::int16_t> block(512);
  player.append(note(440, 100));
  player.append(note(660, 100));
  player.append(note(880, 100));
  player.start();
  EXPECT_TRUE(clock.render(player, block).changed);   // the first entry taken
  EXPECT_FALSE(clock.render(player, block).changed);  // the middle of it
  // In the loop below the render call stands before the ||. The other way round, the first change
  // seen would stop the rendering and the player would never become idle.
  bool sawChange = false;
  while (!player.idle()) sawChange = clock.render(player, block).changed || sawChange;
  EXPECT_TRUE(sawChange);
  EXPECT_FALSE(clock.render(player, block).changed);  // idle, and still idle
}

TEST(SampleClock, SilenceCutsANoteOffAtOnce) {
  Player player;
  SampleClock clock;
  std::vector<std::int16_t> block(512);
  player.append(note(440, 1000));
  player.start();
  clock.render(player, block);
  clock.render(player, block);
  // Makes sure there is sound to cut, or the silence checked below would prove nothing.
  ASSERT_TRUE(std::any_of(block.begin(), block.end(), [](std::int16_t v) { return v != 0; }));
  player.stop();
  clock.silence();
  clock.render(player, block);
  // The whole block must be zero, its first sample included, so the usual fade-out is skipped too.
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::int16_t v) { return v == 0; }));
}

}  // namespace
}  // namespace krv::host
