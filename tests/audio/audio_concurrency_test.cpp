#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/device_sound_engine.h"
#include "audio/output_watch.h"
#include "audio/pulse_output.h"
#include "console/console.h"
#include "console/player.h"
#include "support/result_text.h"
#include "support/virtual_time.h"
#include "synth/square_synth.h"

// The sound engine as the game runs it (the shared player, the pump on its own thread, the
// fallback to a stand-in), fed to an output that plays 48000 samples a second of a virtual
// clock. Everything is checked in virtual time: what the pump does on a loaded machine is the
// same as on an idle one, so order, wholeness, gaps, underruns and timing hold to the tick.
namespace krv::host {
namespace {

using console::EntryKind;
using console::Nanos;
using console::Player;
using console::SoundEntry;

constexpr Nanos kMillisecond = 1'000'000;

Nanos samplesDuration(std::int64_t samples) {
  return samples * 1'000'000'000 / kSampleRate;
}

// Every segment the player reported, idle time included.
class SegmentLog : public console::SoundRecorder {
 public:
  void segment(const Player::Segment& s) override { segments.push_back(s); }
  void bell() override {}
  std::vector<Player::Segment> segments;
};

// The entries a player sounded, rebuilt from its segments; `stray` counts sound that belongs
// to no entry taken.
struct Entries {
  std::vector<SoundEntry> played;
  int stray = 0;
};

Entries entriesIn(const std::vector<Player::Segment>& segments) {
  Entries e;
  for (const Player::Segment& s : segments) {
    if (s.idle) continue;
    if (s.startsEntry) {
      e.played.push_back({s.kind, s.frequency, static_cast<int>(s.ticks)});
    } else if (!e.played.empty() && e.played.back().frequency == s.frequency &&
               e.played.back().kind == s.kind) {
      e.played.back().ticks += static_cast<int>(s.ticks);
    } else if (!(s.frequency == 0 && s.kind == EntryKind::note && s.ticks == 1)) {
      // Only the one silent tick a player starts with, before its first entry, is allowed.
      ++e.stray;
    }
  }
  return e;
}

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
class LookedAtOutput : public RealTimeOutput {
 public:
  using RealTimeOutput::RealTimeOutput;
  std::int64_t unplayedSamples() override {
    looks.fetch_add(1);
    return RealTimeOutput::unplayedSamples();
  }
  // What a sound server's stream answers by asking the server.
  std::int64_t untakenSamples() override {
    questions.fetch_add(1);
    return RealTimeOutput::untakenSamples();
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
  std::atomic<std::int64_t> questions{0};
  std::atomic<bool> paused{true};
};

// An output that also keeps, sample by sample, where everything it was given falls on its
// timeline (the gaps it was told to leave are silence there), and the size of every push
// that holds sound.
class TimelineOutput : public RealTimeOutput {
 public:
  using RealTimeOutput::RealTimeOutput;
  void push(std::span<const std::int16_t> samples) override {
    {
      const std::lock_guard lock(mutex_);
      timeline_.insert(timeline_.end(), samples.begin(), samples.end());
      if (std::any_of(samples.begin(), samples.end(), [](std::int16_t v) { return v != 0; })) {
        sizes_.push_back(samples.size());
      }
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
      if (std::abs(timeline_[i]) < kAudible) {
        ++quiet;
        continue;
      }
      if (quiet > 82) starts.push_back(static_cast<std::int64_t>(i));
      quiet = 0;
    }
    return starts;
  }
  std::vector<std::size_t> sizes() {
    const std::lock_guard lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> timeline_;
  std::vector<std::size_t> sizes_;
};

// The pump as the SDL device is fed (a few ticks of lead, re-filled tick by tick), and as a
// PulseAudio stream is (a long lead, re-filled in large steps, parked at once when quiet).
const SamplePump::Pacing kSdlPacing{SamplePump::kSafetySamples};
const SamplePump::Pacing kPulsePacing = PulseOutput::pacing();
const std::pair<const char*, SamplePump::Pacing> kPacings[] = {{"short lead", kSdlPacing},
                                                               {"long lead", kPulsePacing}};

// The production engine on a virtual clock, its output watched, and a console playing
// through it.
template <typename Output = RealTimeOutput>
struct EngineRig {
  explicit EngineRig(const SamplePump::Pacing& pacing) {
    auto bare = std::make_unique<Output>(clock);
    output = bare.get();
    auto watched = std::make_unique<OutputWatch>(std::move(bare), clock);
    watch = watched.get();
    engine = std::make_unique<DeviceSoundEngine>(
        host, &log, OpenedOutput{std::move(watched), pacing, "a virtual device"}, clock);
    con = std::make_unique<console::Console>(host, *engine);
  }
  // Ends the pump (silence at once) and hands the log what the player did up to here.
  void stop() { engine->shutdown(); }
  void withPlayer(const std::function<void(Player&)>& fn) { engine->withPlayer(fn); }

  testing::VirtualClock clock;
  testing::VirtualHost host{clock};
  SegmentLog log;
  Output* output = nullptr;
  OutputWatch* watch = nullptr;
  std::unique_ptr<DeviceSoundEngine> engine;
  std::unique_ptr<console::Console> con;
};

TEST(AudioConcurrency, EveryEntryPlaysOnceInOrderAndWhole) {
  std::vector<SoundEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    const bool isGap = i % 5 == 4;
    entries.push_back(
        {isGap ? EntryKind::gap : EntryKind::note, isGap ? 0 : 37 + i, 1 + i * 7 % 4});
  }
  for (const auto& [name, pacing] : kPacings) {
    SCOPED_TRACE(name);
    EngineRig rig(pacing);
    console::KeyBuffer keys;
    for (const SoundEntry& entry : entries) {
      for (bool queued = false; !queued;) {
        rig.withPlayer([&](Player& player) {
          if (player.hasRoom()) {
            player.append(entry);
            queued = true;
          }
          player.start();
        });
        if (!queued) rig.host.waitUntil(rig.host.now() + 5 * kMillisecond, keys);
      }
    }
    for (bool idle = false; !idle;) {
      rig.withPlayer([&](Player& player) { idle = player.idle(); });
      if (!idle) rig.host.waitUntil(rig.host.now() + 5 * kMillisecond, keys);
    }
    rig.stop();
    const Entries e = entriesIn(rig.log.segments);
    EXPECT_EQ(e.stray, 0);
    ASSERT_EQ(e.played.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(e.played[i], entries[i]) << "entry " << i;
    }
  }
}

// The game waits with a far deadline, as a foreground string does; only the pump's wake-up
// can end each wait in time, and the last one ends as the last note is taken.
TEST(AudioConcurrency, AWaitForTheMusicEndsOnThePumpsWake) {
  for (const auto& [name, pacing] : kPacings) {
    SCOPED_TRACE(name);
    EngineRig rig(pacing);
    console::KeyBuffer keys;
    rig.withPlayer([](Player& player) {
      for (int i = 0; i < 6; ++i) player.append({EntryKind::note, 440 + 100 * i, 10});
      player.start();
    });
    const Nanos started = rig.host.now();
    for (bool busy = true; busy;) {
      rig.withPlayer([&](Player& player) { busy = player.busy(); });
      if (busy) rig.host.waitUntil(rig.host.now() + 10'000 * kMillisecond, keys);
    }
    EXPECT_EQ(rig.host.timeouts(), 0);
    // Busy until the last note is taken, after the empty tick and five notes; rendered up to
    // a lead ahead of what has been heard.
    const Nanos elapsed = rig.host.now() - started;
    EXPECT_LE(elapsed, console::soundTickStart(51));
    EXPECT_GE(elapsed, console::soundTickStart(49) - samplesDuration(pacing.lead));
  }
}

// The explosion of a hit in the foreground: the game may be only one tone ahead of the player,
// so each tone must be appended within about a tick of the player taking the last. Whether the
// pump keeps a short lead or a long one, the 615 tones of 3 ticks follow each other with no
// gap, the output never runs dry, and the whole lasts its 1845 ticks.
TEST(AudioConcurrency, AForegroundExplosionThroughThePumpHasNoGap) {
  for (const auto& [name, pacing] : kPacings) {
    SCOPED_TRACE(name);
    EngineRig rig(pacing);
    constexpr int kTones = 615;
    const Nanos began = rig.host.now();
    for (int i = 0; i < kTones; ++i) rig.con->tone(111 + i * 37 % 105, 0.1F);
    rig.con->beep();  // returns once the last tone has ended
    const Nanos ended = rig.host.now();
    const int underruns = rig.watch->underruns();
    rig.stop();

    const ToneRun run = toneRun(rig.log.segments, kTones);
    EXPECT_EQ(run.tones, kTones);
    EXPECT_EQ(run.gaps, 0);
    EXPECT_EQ(run.ticks, kTones * 3);
    EXPECT_EQ(underruns, 0);
    // The player's one empty tick, then the tones; beep() returns once the last tone is
    // rendered, up to the lead (near the end, the longest kept then) before it is heard.
    const Nanos heard = console::soundTickStart(kTones * 3 + 1);
    const std::int64_t lead = std::max(pacing.leadNearTheEnd, kSdlPacing.lead);
    EXPECT_LE(ended - began, heard + console::soundTickStart(1));
    EXPECT_GE(ended - began, heard - samplesDuration(lead) - console::soundTickStart(1));
  }
}

// While a long note plays, a pump with the long lead looks at the output a few dozen times a
// second, not once a tick (about 580 times): each wake-up of a thread costs more than all the
// rendering it does.
TEST(AudioConcurrency, WithTheLongLeadThePumpWakesSeldomWhileSoundPlays) {
  EngineRig<LookedAtOutput> rig(kPulsePacing);
  rig.withPlayer([](Player& player) {
    player.append({EntryKind::note, 440, 2000});
    player.start();
  });
  rig.host.sleepFor(200 * kMillisecond);
  const std::int64_t looks = rig.output->looks.load();
  rig.host.sleepFor(1000 * kMillisecond);
  const std::int64_t perSecond = rig.output->looks.load() - looks;
  EXPECT_GT(perSecond, 20);  // it does keep the output fed
  EXPECT_LT(perSecond, 100);
  EXPECT_EQ(rig.watch->underruns(), 0);
}

// The menu's one-note string: heard within a few milliseconds whether the pump was parked
// with the device paused, or still awake in the silence after a sound.
TEST(AudioConcurrency, ANoteIsHeardSoonAfterPlayMusicParkedOrAwake) {
  struct Case {
    const char* name;
    Nanos quietBefore;
  };
  const Case cases[] = {{"parked", 400 * kMillisecond}, {"awake", 20 * kMillisecond}};
  EngineRig<LookedAtOutput> rig(kSdlPacing);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.con->playMusic("MBO2L64C");
    rig.con->beep();
    rig.host.sleepFor(c.quietBefore);
    ASSERT_EQ(rig.output->paused.load(), c.quietBefore > 200 * kMillisecond);
    rig.watch->arm();
    const Nanos asked = rig.host.now();
    rig.con->playMusic("O4L64C");
    Nanos heard = 0;
    while (!rig.watch->firstSoundHeard(&heard) && rig.host.now() - asked < 1000 * kMillisecond) {
      rig.host.sleepFor(kMillisecond / 5);
    }
    ASSERT_TRUE(rig.watch->firstSoundHeard(&heard));
    EXPECT_LT(heard - asked, 15 * kMillisecond);
    rig.con->beep();
  }
}

// After the sound ends the pump drains the device, pauses it and sleeps until the game has
// something to sound: no looks at the device, no CPU. The silence still counts in a recording.
TEST(AudioConcurrency, WhenAllIsQuietThePumpPausesTheDeviceAndSleeps) {
  EngineRig<LookedAtOutput> rig(kSdlPacing);
  rig.con->playMusic("O3L16CDE");
  rig.con->beep();
  rig.host.sleepFor(300 * kMillisecond);
  EXPECT_TRUE(rig.output->paused.load());
  EXPECT_EQ(rig.output->unplayedSamples(), 0);
  const std::int64_t looks = rig.output->looks.load();
  const Nanos quietFrom = rig.host.now();
  rig.host.sleepFor(500 * kMillisecond);
  EXPECT_EQ(rig.output->looks.load() - looks, 0);

  rig.log.segments.clear();
  rig.con->playMusic("O3L16C");
  const Nanos quietTo = rig.host.now();
  rig.con->beep();
  EXPECT_FALSE(rig.output->paused.load());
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
    Nanos apart;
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
      {"short lead, parked between", kSdlPacing, 300 * kMillisecond, 0, false},
      {"short lead, running between", kSdlPacing, 36 * kMillisecond, lead, false},
      {"long lead, corked between", kPulsePacing, 400 * kMillisecond, 0, true},
      {"long lead, the sound still held", kPulsePacing, 36 * kMillisecond, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig<TimelineOutput> rig(c.pacing);
    std::vector<Nanos> queued;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) rig.host.sleepFor(c.apart);
      queued.push_back(rig.host.now());
      rig.con->playMusic("O3L64C");
    }
    rig.con->beep();
    rig.stop();
    std::vector<double> starts;
    std::int64_t tick = 0;
    for (const Player::Segment& s : rig.log.segments) {
      if (s.startsEntry && s.frequency != 0) starts.push_back(static_cast<double>(tick));
      tick += s.ticks;
    }
    ASSERT_EQ(starts.size(), 3U);
    std::vector<double> heard;
    for (const std::int64_t sample : rig.output->soundStarts()) {
      heard.push_back(static_cast<double>(firstTickAtOrAfter(sample)));
    }
    if (c.gapsOnTheTimeline) {
      ASSERT_EQ(heard.size(), 3U);
    }
    for (std::size_t i = 1; i < starts.size(); ++i) {
      SCOPED_TRACE(i);
      // Each note starts on the tick after it was queued, or after the lead.
      const double waited = static_cast<double>(console::soundTickAt(queued[i] - queued[0]));
      EXPECT_GT(starts[i] - starts[0], waited - 1.5);
      EXPECT_LT(starts[i] - starts[0], waited + c.lateTicks + 1.5);
      if (!c.gapsOnTheTimeline) continue;
      EXPECT_NEAR(heard[i] - heard[0], starts[i] - starts[0], 1.0);
    }
  }
}

// shutdown(): the sound stops at once, with nothing left in the device to play out.
TEST(AudioConcurrency, ShutdownMidNoteSilencesAtOnce) {
  EngineRig rig(kSdlPacing);
  rig.withPlayer([](Player& player) {
    player.append({EntryKind::note, 440, 5000});
    player.start();
  });
  rig.host.sleepFor(50 * kMillisecond);
  ASSERT_GT(rig.watch->unplayedSamples(), 0);
  const Nanos asked = rig.host.now();
  rig.stop();
  EXPECT_EQ(rig.host.now(), asked) << "no time passes while the pump ends";
  EXPECT_EQ(rig.output->unplayedSamples(), 0);
  const ToneRun run = toneRun(rig.log.segments, 1);
  EXPECT_EQ(run.tones, 1);
  EXPECT_LT(run.ticks, 5000) << "the note was cut, not played out";
}

// A bell with nothing queued is rendered to its end and handed over in one piece with the
// long lead: a piece at a time, it took some forty wake-ups, and each late one was a hole in
// it. With the short lead it goes tick by tick, so that a note queued meanwhile joins it.
TEST(AudioConcurrency, ABellAloneGoesToTheOutputInOnePieceWithTheLongLead) {
  for (const auto& [name, pacing] : kPacings) {
    SCOPED_TRACE(name);
    EngineRig<TimelineOutput> rig(pacing);
    rig.con->beep();
    rig.host.sleepFor(300 * kMillisecond);
    rig.stop();
    const std::vector<std::size_t> sizes = rig.output->sizes();
    if (!pacing.bellInOnePiece) {
      EXPECT_GT(sizes.size(), 10U);
      continue;
    }
    ASSERT_EQ(sizes.size(), 1U);
    EXPECT_GE(sizes[0], static_cast<std::size_t>(SquareSynth::kBellSamples));
  }
}

// The shots' bells in play: with the long lead and an output that cannot pause itself, a bell
// alone wakes the pump once to hand it over whole and once more, its sound and the hold after
// it over, to ask the server whether it has read it all and pause the stream. Asking as it
// played out, each bell cost three questions and as many wake-ups more.
TEST(AudioConcurrency, ABellAloneCostsTheLongLeadOneQuestion) {
  EngineRig<LookedAtOutput> rig(kPulsePacing);
  rig.host.sleepFor(500 * kMillisecond);  // the first park, with its question, is over
  ASSERT_TRUE(rig.output->paused.load());
  for (int bell = 0; bell < 3; ++bell) {
    SCOPED_TRACE(bell);
    const std::int64_t looks = rig.output->looks.load();
    const std::int64_t questions = rig.output->questions.load();
    rig.con->beep();
    rig.host.sleepFor(1000 * kMillisecond);
    EXPECT_TRUE(rig.output->paused.load());
    EXPECT_EQ(rig.output->questions.load() - questions, 1);
    // Its count looked at on each wake-up, and once more as the question (the stand-in
    // answers it from its count).
    EXPECT_LE(rig.output->looks.load() - looks, 3);
  }
}

// An output that says it pauses itself once drained (as the PulseAudio stream does, corked
// by its module when the server reports it ran dry).
class SelfPausingOutput : public LookedAtOutput {
 public:
  using LookedAtOutput::LookedAtOutput;
  bool pauseWhenDrained() override {
    drainAsks.fetch_add(1);
    return true;
  }
  std::atomic<std::int64_t> drainAsks{0};
};

// With such an output a bell alone wakes the pump only to hand it over: it is asked once to
// pause itself, and neither waited for nor asked whether it has played out.
TEST(AudioConcurrency, ABellToAnOutputThatPausesItselfCostsOneWakeUp) {
  EngineRig<SelfPausingOutput> rig(kPulsePacing);
  rig.host.sleepFor(500 * kMillisecond);
  for (int bell = 0; bell < 3; ++bell) {
    SCOPED_TRACE(bell);
    const std::int64_t looks = rig.output->looks.load();
    const std::int64_t asks = rig.output->drainAsks.load();
    rig.con->beep();
    rig.host.sleepFor(1000 * kMillisecond);
    EXPECT_EQ(rig.output->drainAsks.load() - asks, 1);
    EXPECT_EQ(rig.output->questions.load(), 0);
    EXPECT_LE(rig.output->looks.load() - looks, 1);
  }
}

// A device that goes away mid-tune: what it still held plays on in the stand-in, the game's
// timing is that of a device that stayed, nothing more goes to the device, and the engine says
// why, once the game asks.
class LeavingOutput : public RealTimeOutput {
 public:
  using RealTimeOutput::RealTimeOutput;
  void push(std::span<const std::int16_t> samples) override {
    pushes.fetch_add(1);
    RealTimeOutput::push(samples);
  }
  console::Result<void> stillThere() override {
    if (gone.load()) return console::Failure{"the test device went away"};
    return {};
  }
  void close() override { closes.fetch_add(1); }
  std::atomic<bool> gone{false};
  std::atomic<int> pushes{0};
  std::atomic<int> closes{0};
};

TEST(AudioConcurrency, ALostDeviceHandsOverToAStandInThatKeepsTime) {
  // The same tune on a device that stays and on one that goes half-way through it.
  Nanos took[2] = {};
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "the device leaves" : "the device stays");
    EngineRig<LeavingOutput> rig(kPulsePacing);
    const Nanos began = rig.host.now();
    rig.con->playMusic("MBO3L8CDEFGAB");
    rig.host.sleepFor(300 * kMillisecond);
    EXPECT_EQ(failureOf(rig.engine->outputLasted()), std::nullopt);
    rig.output->gone.store(leaves);
    rig.host.sleepFor(50 * kMillisecond);
    const int pushes = rig.output->pushes.load();
    rig.con->beep();
    took[leaves ? 1 : 0] = rig.host.now() - began;
    if (leaves) {
      EXPECT_EQ(rig.output->pushes.load(), pushes) << "nothing more goes to the device";
      EXPECT_EQ(rig.output->closes.load(), 1);
    }
    rig.stop();
    EXPECT_EQ(failureOf(rig.engine->outputLasted()),
              leaves ? std::optional<std::string>("the test device went away") : std::nullopt);
    EXPECT_EQ(rig.output->closes.load(), 1) << "closed once";
    EXPECT_EQ(toneRun(rig.log.segments, 7).tones, 7);
  }
  // The stand-in starts on the sample it took over at: at most one sample's rounding.
  EXPECT_NEAR(static_cast<double>(took[0]), static_cast<double>(took[1]),
              static_cast<double>(samplesDuration(1)));
}

}  // namespace
}  // namespace krv::host
