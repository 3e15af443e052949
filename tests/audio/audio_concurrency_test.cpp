#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "audio/audio_pulse.h"
#include "audio/audio_sdl.h"
#include "audio/sample_pump.h"
#include "console/console.h"
#include "console/player.h"
#include "support/realtime_host.h"
#include "synth/square_synth.h"

namespace krv::host {
namespace {

using console::EntryKind;
using console::Nanos;
using console::Player;
using console::SoundEntry;
using console::TimeOfDay;

// A host whose waits end at the deadline or when woken from another thread; a wake-up that
// comes before the wait is kept, as a real host's must be.
class WakeableHost : public Host {
 public:
  void present(const console::Screen&) override {}
  void pollInput(console::KeyBuffer&) override {}
  void waitUntil(Nanos deadline, console::KeyBuffer&) override {
    std::unique_lock lock(mutex_);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    if (!cv_.wait_until(lock, until, [this] { return woken_; })) ++timeouts_;
    woken_ = false;
  }
  Nanos now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TimeOfDay timeOfDay() override { return {}; }
  void ringBell() override {}
  void wake() override {
    {
      const std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  int timeouts() {
    const std::lock_guard lock(mutex_);
    return timeouts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  int timeouts_ = 0;
};

// Rebuilds the entries a player sounded from the segments it reported.
class EntryRecorder : public console::SoundRecorder {
 public:
  void segment(const Player::Segment& s) override {
    if (s.idle) return;
    if (s.startsEntry) {
      played.push_back({s.kind, s.frequency, static_cast<int>(s.ticks)});
    } else if (played.empty() || played.back().frequency != s.frequency ||
               played.back().kind != s.kind) {
      // The one silent tick a player starts with, before it takes its first entry; anything
      // else is sound that belongs to no entry taken.
      const bool emptyEntry = s.frequency == 0 && s.kind == EntryKind::note && s.ticks == 1;
      if (!emptyEntry) ++stray;
    } else {
      played.back().ticks += static_cast<int>(s.ticks);
    }
  }
  void bell() override {}

  std::vector<SoundEntry> played;
  int stray = 0;
};

// Plays the audio callback: renders blocks as fast as it can until told to stop.
class CallbackThread {
 public:
  explicit CallbackThread(SharedPlayer& shared, std::chrono::microseconds pace = {})
      : thread_([this, &shared, pace] {
          std::vector<std::int16_t> block(512);
          while (!stop_.load()) {
            shared.render(block);
            if (pace.count() > 0) {
              std::this_thread::sleep_for(pace);
            } else {
              std::this_thread::yield();
            }
          }
        }) {}
  ~CallbackThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr Nanos kMillisecond = 1'000'000;

TEST(AudioConcurrency, EveryEntryPlaysOnceInOrderAndWhole) {
  WakeableHost host;
  SharedPlayer shared(host);
  EntryRecorder recorder;
  console::KeyBuffer keys;
  std::vector<SoundEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    const bool isGap = i % 5 == 4;
    entries.push_back(
        {isGap ? EntryKind::gap : EntryKind::note, isGap ? 0 : 37 + i, 1 + i * 7 % 4});
  }

  {
    CallbackThread callback(shared, std::chrono::microseconds(100));
    for (const SoundEntry& entry : entries) {
      for (;;) {
        bool queued = false;
        shared.withPlayer([&](Player& player) {
          if (player.hasRoom()) {
            player.append(entry);
            queued = true;
          }
          player.start();
        });
        shared.drainTo(&recorder);
        if (queued) break;
        host.waitUntil(host.now() + 5 * kMillisecond, keys);
      }
    }
    for (bool idle = false; !idle;) {
      shared.withPlayer([&](Player& player) { idle = player.idle(); });
      if (!idle) host.waitUntil(host.now() + 5 * kMillisecond, keys);
    }
  }
  shared.drainTo(&recorder);

  EXPECT_EQ(recorder.stray, 0);
  ASSERT_EQ(recorder.played.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(recorder.played[i], entries[i]) << "entry " << i;
  }
}

TEST(AudioConcurrency, AWaitForTheMusicEndsOnTheCallbacksWake) {
  // The game waits with a far deadline, as a foreground string does; only the callback's
  // wake-up can end each wait in time.
  WakeableHost host;
  SharedPlayer shared(host);
  console::KeyBuffer keys;
  shared.withPlayer([](Player& player) {
    for (int i = 0; i < 6; ++i) player.append({EntryKind::note, 440 + 100 * i, 10});
    player.start();
  });
  const Nanos started = host.now();
  {
    CallbackThread callback(shared, std::chrono::microseconds(2000));
    for (bool busy = true; busy;) {
      shared.withPlayer([&](Player& player) { busy = player.busy(); });
      if (busy) host.waitUntil(host.now() + 10'000 * kMillisecond, keys);
    }
  }
  EXPECT_EQ(host.timeouts(), 0);
  EXPECT_LT(host.now() - started, 5'000 * kMillisecond);
}

// Every segment the player reported, idle time included.
class SegmentLog : public console::SoundRecorder {
 public:
  void segment(const Player::Segment& s) override { segments.push_back(s); }
  void bell() override {}
  std::vector<Player::Segment> segments;
};

// What a run of tones sounded like, from the first tone's start to the end of the last.
struct ToneRun {
  int tones = 0;
  int gaps = 0;  // silent or idle segments between two tones
  std::int64_t ticks = 0;
};

ToneRun toneRun(const std::vector<Player::Segment>& segments, int expectedTones) {
  ToneRun run;
  for (const Player::Segment& s : segments) {
    if (s.frequency != 0 && s.startsEntry) ++run.tones;
    if (run.tones == 0) continue;
    if (run.tones >= expectedTones && (s.frequency == 0 || s.idle)) break;
    if (s.frequency == 0 || s.idle) ++run.gaps;
    run.ticks += s.ticks;
  }
  return run;
}

// An output that counts how often the pump looks at it, so a test can see it sleep.
class WatchedOutput : public RealTimeOutput {
 public:
  std::int64_t unplayedSamples() override {
    looks.fetch_add(1);
    return RealTimeOutput::unplayedSamples();
  }
  void pause() override {
    paused.store(true);
    RealTimeOutput::pause();
  }
  void resume() override {
    paused.store(false);
    RealTimeOutput::resume();
  }
  std::atomic<std::int64_t> looks{0};
  std::atomic<bool> paused{true};
};

std::chrono::steady_clock::time_point steadyAt(Nanos t) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

// An output that also keeps, sample by sample, where everything it was given falls on its
// timeline: the gaps it was told to leave are silence there.
class TimelineOutput : public RealTimeOutput {
 public:
  void push(std::span<const std::int16_t> samples) override {
    {
      const std::lock_guard lock(mutex_);
      timeline_.insert(timeline_.end(), samples.begin(), samples.end());
    }
    RealTimeOutput::push(samples);
  }
  void skip(std::int64_t samples) override {
    const std::lock_guard lock(mutex_);
    timeline_.insert(timeline_.end(), static_cast<std::size_t>(samples), 0);
  }
  // Where each sound begins after at least a tick of silence, in samples.
  std::vector<std::int64_t> soundStarts() {
    const std::lock_guard lock(mutex_);
    std::vector<std::int64_t> starts;
    std::int64_t quiet = 1'000'000;
    for (std::size_t i = 0; i < timeline_.size(); ++i) {
      if (std::abs(timeline_[i]) < 256) {
        ++quiet;
        continue;
      }
      if (quiet > 82) starts.push_back(static_cast<std::int64_t>(i));
      quiet = 0;
    }
    return starts;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> timeline_;
};

// The pump as the SDL device is fed (a few ticks of lead, re-filled tick by tick), and as a
// PulseAudio stream is (a long lead, re-filled in large steps, parked at once when quiet).
const SamplePump::Pacing kSdlPacing{SamplePump::kSafetySamples};
const SamplePump::Pacing kPulsePacing = PulseOutput::pacing();

// A pump, the player it shares and a console playing through them, in real time.
template <typename Output>
struct PumpRig {
  explicit PumpRig(const SamplePump::Pacing& pacing)
      : pump(std::make_unique<SamplePump>(shared, output, pacing)) {}
  // Ends the pump (silence at once) and hands the log what the player did up to here.
  void stopPump() {
    pump.reset();
    sound.withPlayer([](Player&) {});
  }

  testing::RealtimeHost host;
  SharedPlayer shared{host};
  Output output;
  SegmentLog log;
  testing::SharedPlayerSound sound{host, shared, &log};
  console::Console con{host, sound};
  std::unique_ptr<SamplePump> pump;
};

// The explosion of a hit in the foreground: the game may be only one tone ahead of the player,
// so each tone must be appended within about a tick of the player taking the last. Whether the
// pump keeps a short lead or a long one, the 615 tones of 3 ticks follow each other with no
// gap, the device never runs dry, and the whole lasts its 1845 ticks of real time.
TEST(AudioConcurrency, AForegroundExplosionThroughThePumpHasNoGap) {
  const std::pair<const char*, SamplePump::Pacing> pacings[] = {{"short lead", kSdlPacing},
                                                                {"long lead", kPulsePacing}};
  for (const auto& [name, pacing] : pacings) {
    PumpRig<RealTimeOutput> rig(pacing);
    constexpr int kTones = 615;
    const Nanos began = rig.host.now();
    for (int i = 0; i < kTones; ++i) rig.con.tone(111 + i * 37 % 105, 0.1F);
    rig.con.beep();  // returns once the last tone has ended
    const Nanos ended = rig.host.now();
    const int underruns = rig.output.underruns();
    rig.stopPump();

    const ToneRun run = toneRun(rig.log.segments, kTones);
    EXPECT_EQ(run.tones, kTones) << name;
    if (!testing::kKeepsRealTime) continue;
    EXPECT_EQ(run.gaps, 0) << name;
    EXPECT_EQ(run.ticks, kTones * 3) << name;
    EXPECT_EQ(underruns, 0) << name;
    // The player's one empty tick, then the tones, less the lead the pump starts with.
    const double expected = static_cast<double>(console::soundTickStart(kTones * 3 + 1));
    EXPECT_NEAR(static_cast<double>(ended - began), expected, 0.02 * expected) << name;
  }
}

// While a long note plays, a pump with the long lead looks at the output a few dozen times a
// second, not once a tick (about 580 times): each wake-up of a thread costs more than all the
// rendering it does.
TEST(AudioConcurrency, WithTheLongLeadThePumpWakesSeldomWhileSoundPlays) {
  PumpRig<WatchedOutput> rig(kPulsePacing);
  rig.shared.withPlayer([](Player& player) {
    player.append({EntryKind::note, 440, 2000});
    player.start();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::int64_t looks = rig.output.looks.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::int64_t perSecond = rig.output.looks.load() - looks;
  EXPECT_GT(perSecond, 20);  // it does keep the output fed
  EXPECT_LT(perSecond, 100);
  EXPECT_EQ(rig.output.underruns(), 0);
}

// The menu's one-note string: heard within a few milliseconds whether the pump was parked
// with the device paused, or still awake in the silence after a sound.
TEST(AudioConcurrency, ANoteIsHeardSoonAfterPlayMusicParkedOrAwake) {
  struct Case {
    const char* name;
    std::chrono::milliseconds quietBefore;
  };
  const Case cases[] = {{"parked", std::chrono::milliseconds(400)},
                        {"awake", std::chrono::milliseconds(20)}};
  PumpRig<WatchedOutput> rig(kSdlPacing);
  for (const Case& c : cases) {
    rig.con.playMusic("MBO2L64C");
    rig.con.beep();
    std::this_thread::sleep_for(c.quietBefore);
    ASSERT_EQ(rig.output.paused.load(), c.quietBefore > std::chrono::milliseconds(200)) << c.name;
    rig.output.arm();
    const Nanos asked = rig.host.now();
    rig.con.playMusic("O4L64C");
    std::chrono::steady_clock::time_point heard;
    while (!rig.output.firstSoundHeard(&heard) && rig.host.now() - asked < 1000 * kMillisecond) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(rig.output.firstSoundHeard(&heard)) << c.name;
    if (testing::kKeepsRealTime) {
      EXPECT_LT(heard - steadyAt(asked), std::chrono::milliseconds(15)) << c.name;
    }
    rig.con.beep();
  }
}

// After the sound ends the pump drains the device, pauses it and sleeps until the game has
// something to sound: no looks at the device, no CPU. The silence still counts in a recording.
TEST(AudioConcurrency, WhenAllIsQuietThePumpPausesTheDeviceAndSleeps) {
  PumpRig<WatchedOutput> rig(kSdlPacing);
  rig.con.playMusic("O3L16CDE");
  rig.con.beep();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(rig.output.paused.load());
  EXPECT_EQ(rig.output.unplayedSamples(), 0);
  const std::int64_t looks = rig.output.looks.load();
  const Nanos quietFrom = rig.host.now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(rig.output.looks.load() - looks, 1);  // the one look of this test

  rig.log.segments.clear();
  rig.con.playMusic("O3L16C");
  const Nanos quietTo = rig.host.now();
  rig.con.beep();
  EXPECT_FALSE(rig.output.paused.load());
  std::int64_t idleTicks = 0;
  for (const Player::Segment& s : rig.log.segments) {
    if (s.idle) idleTicks += s.ticks;
  }
  EXPECT_GE(idleTicks, console::soundTickAt(quietTo - quietFrom));
}

// Sound time across a stop and start of the output: a note queued a while after another
// starts as many ticks after it as the game waited, whether the output parked in between or
// still ran. Counting the silence the output still held at parking twice would put every
// later note late against the game's pauses.
TEST(AudioConcurrency, NotesKeepTheGamesSpacingAcrossAPark) {
  struct Case {
    const char* name;
    SamplePump::Pacing pacing;
    std::chrono::milliseconds apart;
    // A note queued while the output runs on silence follows what is already rendered: the
    // short lead. With the long lead nothing silent is rendered ahead.
    double lateTicks;
    // The output is told of the idle time between the notes, and its timeline holds them
    // as far apart as the player does.
    bool gapsOnTheTimeline;
  };
  const double lead = static_cast<double>(SamplePump::kSafetySamples) / 82.0;
  // Each "O3L64C" sounds 15 ticks and a gap of 1, 27 ms; with the short lead the output parks
  // 25 ms of silence after that, with the long one at once.
  const Case cases[] = {
      {"short lead, parked between", kSdlPacing, std::chrono::milliseconds(300), 0, false},
      {"short lead, running between", kSdlPacing, std::chrono::milliseconds(36), lead, false},
      {"long lead, corked between", kPulsePacing, std::chrono::milliseconds(400), 0, true},
      {"long lead, the sound still held", kPulsePacing, std::chrono::milliseconds(36), 0, true},
  };
  for (const Case& c : cases) {
    PumpRig<TimelineOutput> rig(c.pacing);
    // When each note was queued lies between these two readings.
    std::vector<Nanos> before;
    std::vector<Nanos> after;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) std::this_thread::sleep_for(c.apart);
      before.push_back(rig.host.now());
      rig.con.playMusic("O3L64C");
      after.push_back(rig.host.now());
    }
    rig.con.beep();
    rig.stopPump();
    std::vector<double> starts;
    std::int64_t tick = 0;
    for (const Player::Segment& s : rig.log.segments) {
      if (s.startsEntry && s.frequency != 0) starts.push_back(static_cast<double>(tick));
      tick += s.ticks;
    }
    ASSERT_EQ(starts.size(), 3U) << c.name;
    std::vector<double> heard;
    for (const std::int64_t sample : rig.output.soundStarts()) {
      heard.push_back(static_cast<double>(firstTickAtOrAfter(sample)));
    }
    if (c.gapsOnTheTimeline) {
      ASSERT_EQ(heard.size(), 3U) << c.name;
    }
    if (!testing::kKeepsRealTime) continue;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      // Each note starts on the tick after it was queued, or after the lead.
      const double earliest = static_cast<double>(console::soundTickAt(before[i] - after[0]));
      const double latest = static_cast<double>(console::soundTickAt(after[i] - before[0]));
      EXPECT_GT(starts[i] - starts[0], earliest - 1.5) << c.name << ", note " << i;
      EXPECT_LT(starts[i] - starts[0], latest + c.lateTicks + 1.5) << c.name << ", note " << i;
      if (!c.gapsOnTheTimeline) continue;
      EXPECT_NEAR(heard[i] - heard[0], starts[i] - starts[0], 1.0) << c.name << ", note " << i;
    }
  }
}

// shutdown(): the sound stops at once, with nothing left in the device to play out.
TEST(AudioConcurrency, StoppingThePumpMidNoteSilencesAtOnce) {
  PumpRig<RealTimeOutput> rig(kSdlPacing);
  rig.shared.withPlayer([](Player& player) {
    player.append({EntryKind::note, 440, 5000});
    player.start();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(rig.output.unplayedSamples(), 0);
  rig.shared.stop();
  const auto asked = std::chrono::steady_clock::now();
  rig.pump.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(50));
  EXPECT_EQ(rig.output.unplayedSamples(), 0);
  bool idle = false;
  rig.shared.withPlayer([&](Player& player) { idle = player.idle(); });
  EXPECT_TRUE(idle);
}

// An output that keeps the size of every push that holds sound.
class PushLog : public RealTimeOutput {
 public:
  void push(std::span<const std::int16_t> samples) override {
    if (std::any_of(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; })) {
      const std::lock_guard lock(mutex_);
      sizes_.push_back(samples.size());
    }
    RealTimeOutput::push(samples);
  }
  std::vector<std::size_t> sizes() {
    const std::lock_guard lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::size_t> sizes_;
};

// A bell with nothing queued is rendered to its end and handed over in one piece with the
// long lead: a piece at a time, it took some forty wake-ups, and each late one was a hole in
// it. With the short lead it goes tick by tick, so that a note queued meanwhile joins it.
TEST(AudioConcurrency, ABellAloneGoesToTheOutputInOnePieceWithTheLongLead) {
  const std::pair<const char*, SamplePump::Pacing> pacings[] = {{"short lead", kSdlPacing},
                                                                {"long lead", kPulsePacing}};
  for (const auto& [name, pacing] : pacings) {
    SCOPED_TRACE(name);
    PumpRig<PushLog> rig(pacing);
    rig.con.beep();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rig.stopPump();
    const std::vector<std::size_t> sizes = rig.output.sizes();
    if (!pacing.bellInOnePiece) {
      EXPECT_GT(sizes.size(), 10U);
      continue;
    }
    ASSERT_EQ(sizes.size(), 1U);
    EXPECT_GE(sizes[0], static_cast<std::size_t>(SquareSynth::kBellSamples));
  }
}

TEST(DeviceSoundEngine, SdlsDummyDriverCountsAsNoDevice) {
  // Nobody hears the dummy driver: the game must run silent with its clock instead.
  const char* saved = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  WakeableHost host;
  auto engine = DeviceSoundEngine::open(host, nullptr);
  if (saved != nullptr) {
    setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
  } else {
    unsetenv("SDL_AUDIODRIVER");
  }
  ASSERT_FALSE(engine);
  EXPECT_NE(engine.why().find("dummy"), std::string::npos) << engine.why();
}

}  // namespace
}  // namespace krv::host
