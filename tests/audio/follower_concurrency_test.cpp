// A recorded game's sound as the device plays it: the game's player keeps the demo's time and
// writes the record (--wav) from it, and the device engine, its pump on a thread of its own,
// follows it. Checked in virtual time against an output that plays what it holds at 48000
// samples a second and silence when it holds nothing, so every sample the device would put
// out, holes included, is in what it "heard".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/device_sound_engine.h"
#include "audio/pulse_output.h"
#include "console/console.h"
#include "demo/demo_file.h"
#include "demo/demo_host.h"
#include "support/harness/sound_match.h"
#include "support/virtual_time.h"
#include "synth/square_synth.h"

namespace krv::host {
namespace {

using console::Nanos;
using e2e::describe;
using e2e::matchSounds;
using e2e::SoundMatch;
using e2e::soundsOf;

constexpr Nanos kMs = 1'000'000;

// A device: what it is given plays at 48000 samples a second from resume() on; once it
// holds nothing it plays silence. A gap it is told to leave is silence in its queue.
class HeardOutput : public SampleOutput {
 public:
  explicit HeardOutput(SoundClock& clock) : clock_(clock) {}
  std::int64_t unplayedSamples() override {
    const std::lock_guard lock(mutex_);
    settle();
    return static_cast<std::int64_t>(queue_.size());
  }
  void push(std::span<const std::int16_t> samples) override {
    const std::lock_guard lock(mutex_);
    settle();
    queue_.insert(queue_.end(), samples.begin(), samples.end());
  }
  // As a sound server leaves it: after the end of what it holds, on its own count, so that a
  // gap it has already played through since it ran dry is not played again; none while paused.
  void skip(std::int64_t samples) override {
    const std::lock_guard lock(mutex_);
    settle();
    if (!playing_) return;
    const std::int64_t gone = queue_.empty() ? played_ - dryFrom_ : 0;
    queue_.insert(queue_.end(), static_cast<std::size_t>(std::max<std::int64_t>(0, samples - gone)),
                  0);
  }
  void pause() override {
    const std::lock_guard lock(mutex_);
    settle();
    playing_ = false;
  }
  void resume() override {
    const std::lock_guard lock(mutex_);
    if (playing_) return;
    playing_ = true;
    since_ = clock_.now();
    played_ = 0;
    dryFrom_ = 0;
  }
  void clear() override {
    const std::lock_guard lock(mutex_);
    settle();
    queue_.clear();
  }
  std::vector<std::int16_t> heard() {
    const std::lock_guard lock(mutex_);
    settle();
    return heard_;
  }

 private:
  void settle() {
    if (!playing_) return;
    const std::int64_t due = (clock_.now() - since_) * kSampleRate / 1'000'000'000;
    for (; played_ < due; ++played_) {
      if (queue_.empty()) {
        heard_.push_back(0);
        continue;
      }
      heard_.push_back(queue_.front());
      queue_.pop_front();
      if (queue_.empty()) dryFrom_ = played_ + 1;
    }
  }

  SoundClock& clock_;
  std::mutex mutex_;
  bool playing_ = false;
  Nanos since_ = 0;
  std::int64_t played_ = 0;
  std::int64_t dryFrom_ = 0;
  std::deque<std::int16_t> queue_;
  std::vector<std::int16_t> heard_;
};

// The record of the game's player, rendered as --wav renders it: ticks counted from its first.
class Record : public console::SoundRecorder {
 public:
  void segment(const console::Player::Segment& s) override {
    const std::int64_t start = tickBoundarySample(tick_);
    tick_ += s.ticks;
    std::vector<std::int16_t> block(static_cast<std::size_t>(tickBoundarySample(tick_) - start));
    synth_.render(s.frequency, block);
    samples.insert(samples.end(), block.begin(), block.end());
  }
  void bell() override { synth_.bell(); }
  std::vector<std::int16_t> samples;

 private:
  SquareSynth synth_;
  std::int64_t tick_ = 0;
};

const SamplePump::Pacing kSdlPacing{SamplePump::kSafetySamples};
const SamplePump::Pacing kPulsePacing = PulseOutput::pacing();

// Records a game on the virtual host, the device following its sound; returns the record's
// sounds as the device played them.
std::vector<SoundMatch> recordAndHear(
    const SamplePump::Pacing& pacing,
    const std::function<void(console::Console&, const std::function<void(Nanos)>&)>& game,
    std::size_t* recordSounds) {
  testing::VirtualClock clock;
  DemoBuffer file;
  DemoRecorder host(std::make_unique<testing::VirtualHost>(clock), file, DemoHeader{});
  auto output = std::make_unique<HeardOutput>(clock);
  HeardOutput& device = *output;
  Record record;
  std::vector<std::int16_t> heard;
  {
    auto engine = std::make_unique<DeviceSoundEngine>(
        host, nullptr, OpenedOutput{std::move(output), pacing, "a virtual device"}, clock);
    MirroredSoundEngine sound(host, &record, std::move(engine), &host.waits());
    console::Console con(host, sound);
    auto rest = [&host](Nanos length) {
      console::KeyBuffer keys;
      host.waitUntil(host.now() + length, keys);
    };
    rest(100 * kMs);
    game(con, rest);
    // Everything played out before the device is shut.
    rest(1000 * kMs);
    heard = device.heard();
    sound.shutdown();
  }
  *recordSounds = soundsOf(record.samples).size();
  return matchSounds(record.samples, heard);
}

std::string damaged(const std::vector<SoundMatch>& matches) {
  std::string text;
  for (const SoundMatch& m : matches) {
    if (!m.whole()) text += describe(m) + "\n";
  }
  return text;
}

// Sounds whose next part the game queues only as the part before it ends (a foreground
// explosion's tones), or at once (a tune), or after a bell: each is heard sample for sample as
// the record holds it, with the device's lead long or short.
TEST(FollowedSound, TheDeviceSoundsEverySoundOfTheRecordWhole) {
  struct Case {
    const char* name;
    std::function<void(console::Console&, const std::function<void(Nanos)>&)> game;
  };
  const Case cases[] = {
      {"an explosion, tone after tone",
       [](console::Console& con, const std::function<void(Nanos)>&) {
         for (int i = 0; i < 24; ++i) con.tone(150 + 41 * i, 0.1F);
       }},
      {"a tune in the background, a pause inside it",
       [](console::Console& con, const std::function<void(Nanos)>& rest) {
         con.playMusic("MB T200 L16 O3 CDE P16 FGA MN L32 >CDEFGAB");
         rest(600 * kMs);
       }},
      {"bells, a note right after one, one rung again while it rings",
       [](console::Console& con, const std::function<void(Nanos)>& rest) {
         con.beep();
         con.tone(440, 0.2F);
         rest(500 * kMs);
         con.beep();
         rest(30 * kMs);
         con.beep();
       }},
      {"notes a frame apart, each rung in silence",
       [](console::Console& con, const std::function<void(Nanos)>& rest) {
         for (int i = 0; i < 6; ++i) {
           con.tone(300 + 50 * i, 1.0F);
           rest(37 * kMs + i * kMs);
         }
       }},
  };
  for (const auto& [pacingName, pacing] :
       {std::pair{"short lead", kSdlPacing}, std::pair{"long lead", kPulsePacing}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(pacingName) + ": " + c.name);
      std::size_t sounds = 0;
      const std::vector<SoundMatch> matches = recordAndHear(pacing, c.game, &sounds);
      ASSERT_GT(sounds, 0U);
      EXPECT_EQ(matches.size(), sounds);
      EXPECT_EQ(damaged(matches), "");
    }
  }
}

}  // namespace
}  // namespace krv::host
