#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device_sound_engine.h"
#include "audio/output_watch.h"
#include "console/console.h"
#include "console/music.h"
#include "play/game_state.h"
#include "story/intro.h"
#include "support/intro_tune.h"
#include "support/virtual_time.h"
#include "synth/square_synth.h"

namespace krv::host {
namespace {

using console::Nanos;
using console::SoundEntry;

constexpr Nanos kMillisecond = 1'000'000;
constexpr int kBlockSamples = 480;  // 10 ms at 48000 Hz

// An entry as it sounded, with the sound tick it began on.
struct PlayedEntry {
  SoundEntry entry;
  std::int64_t startTick = 0;
};

// Every segment the player reported, placed on the tick it began: the render thread's clock
// starts at tick 0 with its first sample, and the segments cover every tick after it. Time in
// which no entry sounded after the first (the player idle, or the empty entry it starts
// with) is kept apart, as the entry it came before.
class Timeline : public console::SoundRecorder {
 public:
  void segment(const console::Player::Segment& s) override {
    if (s.startsEntry) {
      if (!played.empty() && tick_ != playedEnd()) lateEntries.push_back(played.size());
      played.push_back({{s.kind, s.frequency, static_cast<int>(s.ticks)}, tick_});
    } else if (!s.idle && !played.empty() && tick_ == playedEnd() &&
               s.frequency == played.back().entry.frequency && s.kind == played.back().entry.kind) {
      played.back().entry.ticks += static_cast<int>(s.ticks);
    }
    tick_ += s.ticks;
  }
  void bell() override {}

  [[nodiscard]] std::int64_t playedEnd() const {
    return played.empty() ? 0 : played.back().startTick + played.back().entry.ticks;
  }

  std::vector<PlayedEntry> played;
  std::vector<std::size_t> lateEntries;
  // Every tick accounted for, parked time included.
  [[nodiscard]] std::int64_t ticks() const { return tick_; }

 private:
  std::int64_t tick_ = 0;
};

// The audio device: an output that plays 48000 samples a second of the virtual clock, keeping
// every sample it is given so the test can listen to them.
class RecordingOutput : public RealTimeOutput {
 public:
  RecordingOutput(SoundClock& clock, std::size_t reserveSamples) : RealTimeOutput(clock) {
    samples_.reserve(reserveSamples);
  }
  void push(std::span<const std::int16_t> samples) override {
    {
      const std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    RealTimeOutput::push(samples);
  }
  // Once the pump has stopped.
  [[nodiscard]] const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
};

// A block is silent when nothing in it rises above the faintest trace of a fade.
bool silent(const std::vector<std::int16_t>& samples, std::size_t block) {
  const auto first = samples.begin() + static_cast<std::ptrdiff_t>(block * kBlockSamples);
  return std::all_of(first, first + kBlockSamples,
                     [](std::int16_t s) { return std::abs(s) < kAudible; });
}

// The whole intro tune through the sound engine, on a virtual clock: the game thread plays the
// story's fourteen strings in the foreground while the engine's pump renders the audio tick by
// tick. The strings must follow each other with no gap, every note must be heard, the output
// must never run dry, the intro must return as the last note begins, and ThreadSanitizer must
// find nothing.
TEST(AudioConcurrency, IntroTuneThroughTheEngine) {
  console::MusicState state;
  std::vector<SoundEntry> tune;
  std::vector<std::size_t> stringOfEntry;
  for (std::size_t part = 0; part < testing::kIntroTune.size(); ++part) {
    const std::vector<SoundEntry> entries = console::parseMusic(testing::kIntroTune[part], state);
    tune.insert(tune.end(), entries.begin(), entries.end());
    stringOfEntry.insert(stringOfEntry.end(), entries.size(), part + 1);
  }
  const auto lastNote = std::find_if(tune.rbegin(), tune.rend(), [](const SoundEntry& e) {
    return e.kind == console::EntryKind::note;
  });
  std::int64_t ticksBeforeLastNote = 0;
  std::int64_t tuneTicks = 0;
  for (auto it = tune.begin(); it != tune.end(); ++it) {
    if (it < lastNote.base() - 1) ticksBeforeLastNote += it->ticks;
    tuneTicks += it->ticks;
  }

  testing::VirtualClock clock;
  testing::VirtualHost host(clock, {{0, "n"}});
  Timeline timeline;
  const auto tuneSamples = static_cast<std::size_t>(tickBoundarySample(tuneTicks));
  auto recording = std::make_unique<RecordingOutput>(clock, tuneSamples + 10 * kSampleRate);
  RecordingOutput& device = *recording;
  auto watched = std::make_unique<OutputWatch>(std::move(recording), clock);
  OutputWatch& watch = *watched;
  DeviceSoundEngine sound(host, &timeline,
                          {std::move(watched), {SamplePump::kSafetySamples}, "a virtual device"},
                          clock);
  console::Console con(host, sound);
  game::Game game{con, {}};

  const Nanos began = host.now();
  game::runIntro(game.con);
  const Nanos returned = host.now();
  // The last note and its gap sound after the intro has returned.
  console::KeyBuffer unread;
  for (bool idle = false; !idle;) {
    sound.withPlayer([&](console::Player& player) { idle = player.idle(); });
    ASSERT_LT(host.now() - returned, 10'000 * kMillisecond) << "the tune never ended";
    if (!idle) host.waitUntil(host.now() + 20 * kMillisecond, unread);
  }
  // A block of the silence after it, so the last note's fade is rendered too, and less than
  // the pump renders before it parks: every tick accounted for then has its samples.
  host.sleepFor(10 * kMillisecond);
  EXPECT_EQ(watch.underruns(), 0);
  sound.shutdown();

  // Every entry of the fourteen strings, in order, whole, back to back: no silence crept in
  // between two strings while the game thread queued the next.
  ASSERT_EQ(timeline.played.size(), tune.size());
  int wrong = 0;
  std::size_t firstWrong = 0;
  for (std::size_t i = 0; i < tune.size(); ++i) {
    if (timeline.played[i].entry != tune[i] && wrong++ == 0) firstWrong = i;
  }
  EXPECT_EQ(wrong, 0) << "first at entry " << firstWrong << " of string "
                      << stringOfEntry[firstWrong] << ": "
                      << timeline.played[firstWrong].entry.ticks << " ticks of "
                      << timeline.played[firstWrong].entry.frequency << " Hz instead of "
                      << tune[firstWrong].ticks << " of " << tune[firstWrong].frequency;
  std::string lateStrings;
  for (std::size_t entry : timeline.lateEntries) {
    lateStrings += " " + std::to_string(stringOfEntry[entry]);
  }
  EXPECT_TRUE(timeline.lateEntries.empty()) << "silence before strings" << lateStrings;
  const std::int64_t firstTick = timeline.played.front().startTick;
  EXPECT_EQ(timeline.playedEnd() - firstTick, tuneTicks) << "ticks from the first entry's start to "
                                                            "the last one's end";

  // The intro returns one tick before its last note begins, some 50 s in, give or take a few
  // ticks and the lead the pump renders ahead.
  const Nanos expected = console::soundTickStart(ticksBeforeLastNote);
  EXPECT_NEAR(static_cast<double>(returned - began), static_cast<double>(expected),
              30.0 * kMillisecond);

  // The rendered audio, block by block: sound wherever a note sounds for 2 ms or more of the
  // block, silence where no note sounds at all nor fades out (rests, gaps, before and after).
  constexpr std::int64_t kFade = kSampleRate / 500;
  const std::vector<std::int16_t>& samples = device.samples();
  const std::size_t blocks = samples.size() / kBlockSamples;
  std::vector<std::int64_t> sounding(blocks, 0);
  std::vector<std::int64_t> nearSound(blocks, 0);
  auto addOverlap = [&](std::vector<std::int64_t>& per, std::int64_t from, std::int64_t to) {
    for (std::int64_t b = from / kBlockSamples; b < static_cast<std::int64_t>(blocks); ++b) {
      const std::int64_t start = std::max(from, b * kBlockSamples);
      const std::int64_t end = std::min(to, (b + 1) * kBlockSamples);
      if (end <= start) break;
      per[static_cast<std::size_t>(b)] += end - start;
    }
  };
  // The device was given every tick rendered, whole, in order, up to the last one accounted
  // for; the time the pump spent parked before the tune has no samples. So the first sample
  // kept lies as far before the end of the last tick as there are samples.
  const std::int64_t sampleZero =
      tickBoundarySample(timeline.ticks()) - static_cast<std::int64_t>(device.samples().size());
  ASSERT_GE(sampleZero, 0);
  auto sampleAt = [&](std::int64_t tick) { return tickBoundarySample(tick) - sampleZero; };
  for (const PlayedEntry& p : timeline.played) {
    if (p.entry.frequency == 0) continue;
    const std::int64_t from = sampleAt(p.startTick);
    const std::int64_t to = sampleAt(p.startTick + p.entry.ticks);
    addOverlap(sounding, from, to);
    addOverlap(nearSound, from, to + kFade);
  }
  int gaps = 0;
  int stray = 0;
  int silentInTune = 0;
  std::size_t firstGap = 0;
  const std::size_t tuneFirstBlock = static_cast<std::size_t>(sampleAt(firstTick) / kBlockSamples);
  const std::size_t tuneLastBlock =
      static_cast<std::size_t>((sampleAt(timeline.playedEnd()) - 1) / kBlockSamples);
  ASSERT_LT(tuneLastBlock, blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const bool quiet = silent(samples, b);
    if (quiet && sounding[b] >= kFade) {
      if (gaps++ == 0) firstGap = b;
    }
    if (!quiet && nearSound[b] == 0) ++stray;
    if (quiet && b >= tuneFirstBlock && b <= tuneLastBlock) ++silentInTune;
  }
  EXPECT_EQ(gaps, 0) << "first silent block where a note sounds: " << firstGap << " ("
                     << firstGap * 10 << " ms)";
  EXPECT_EQ(stray, 0);

  std::printf(
      "[ virtual time ] intro returned after %.3f s (expected %.3f s); %zu entries; %zu blocks "
      "rendered, %d silent within the tune (rests and gaps)\n",
      static_cast<double>(returned - began) / 1e9, static_cast<double>(expected) / 1e9,
      timeline.played.size(), blocks, silentInTune);
}

}  // namespace
}  // namespace krv::host
