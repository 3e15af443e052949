#include "web_sound_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "support/sim_host.h"
#include "synth/square_synth.h"

namespace krv::host {
namespace {

// What the page's sound engine handed to the audio thread: runs of samples by their first
// index on the sound clock.
struct Delivered {
  std::int64_t first;
  std::vector<std::int16_t> samples;
};

struct Rig {
  SimHost host;
  std::vector<Delivered> delivered;
  std::vector<std::pair<console::Player::Segment, std::int64_t>> segments;
  WebSoundEngine engine{host,
                        [this](std::span<const std::int16_t> s, std::int64_t first) {
                          delivered.push_back({first, {s.begin(), s.end()}});
                        },
                        [this](const console::Player::Segment& s, std::int64_t start) {
                          segments.emplace_back(s, start);
                        }};
  console::Console con{host, engine};

  // Sample `index` as delivered; nullopt when it never was.
  [[nodiscard]] std::optional<std::int16_t> sampleAt(std::int64_t index) const {
    for (const Delivered& d : delivered) {
      if (index >= d.first && index < d.first + static_cast<std::int64_t>(d.samples.size())) {
        return d.samples[static_cast<std::size_t>(index - d.first)];
      }
    }
    return std::nullopt;
  }
};

// Each note's samples begin on its tick's first sample, fill exactly its ticks, and swing;
// deliveries follow one another without a gap or an overlap while sound plays.
TEST(WebSoundEngine, NotesFillTheirTicksOnTheSampleGrid) {
  Rig rig;
  rig.con.playMusic("T200 L8 O4 C E G O5 C");
  // The last note is still sounding when the tune returns; the host pumps as time passes.
  rig.con.sleepSeconds(1);
  rig.engine.pump();
  std::int64_t tick = 0;
  int notes = 0;
  for (const auto& [segment, start] : rig.segments) {
    if (segment.startsEntry && segment.frequency > 0) {
      ++notes;
      ASSERT_EQ(start, tickBoundarySample(tick));
      const std::int64_t end = tickBoundarySample(tick + segment.ticks);
      int crossings = 0;
      std::int16_t previous = 0;
      for (std::int64_t i = start; i < end; ++i) {
        const auto v = rig.sampleAt(i);
        ASSERT_TRUE(v.has_value()) << "sample " << i << " of a note was never delivered";
        if (*v != 0 && previous != 0 && (*v > 0) != (previous > 0)) ++crossings;
        if (*v != 0) previous = *v;
      }
      const double heard = crossings / 2.0 * kSampleRate / static_cast<double>(end - start);
      EXPECT_NEAR(heard, dividerFrequency(segment.frequency), segment.frequency * 0.03);
    }
    tick += segment.ticks;
  }
  EXPECT_EQ(notes, 4);
  for (std::size_t i = 1; i < rig.delivered.size(); ++i) {
    const Delivered& before = rig.delivered[i - 1];
    EXPECT_GE(rig.delivered[i].first,
              before.first + static_cast<std::int64_t>(before.samples.size()));
  }
}

// The page keeps the game's timing whether or not anything is heard: a tune ends at the same
// moment as on the engine that keeps sound time by the clock alone.
TEST(WebSoundEngine, TimingMatchesTheClockEngine) {
  constexpr const char* kTunes[] = {"T120 L4 O4 CDEF", "MB T250 L16 O3 ABAB", "ML T90 L2 O2 C P4 C",
                                    "MS T255 L32 O6 CDEFGAB"};
  for (const char* tune : kTunes) {
    SCOPED_TRACE(tune);
    Rig web;
    SimHost clockHost;
    console::ClockSoundEngine clockEngine(clockHost);
    console::Console clockCon(clockHost, clockEngine);
    web.con.playMusic(tune);
    clockCon.playMusic(tune);
    // A background tune returns at once; the bell waits for the player to fall idle.
    web.con.beep();
    clockCon.beep();
    EXPECT_EQ(web.host.now(), clockHost.now());
  }
}

// Once everything has faded, waiting renders nothing, and pumping() says the host may sleep.
TEST(WebSoundEngine, IdleTimeRendersNothing) {
  Rig rig;
  EXPECT_FALSE(rig.engine.pumping());
  rig.con.playMusic("MB T120 L4 O4 C");
  EXPECT_TRUE(rig.engine.pumping());
  rig.con.sleepSeconds(2);
  rig.engine.pump();
  const std::int64_t afterNote = rig.engine.samplesRendered();
  EXPECT_GT(afterNote, 0);
  EXPECT_FALSE(rig.engine.pumping());
  rig.con.sleepSeconds(60);
  rig.engine.pump();
  EXPECT_EQ(rig.engine.samplesRendered(), afterNote);
}

// The end of the program silences at once: nothing is rendered after it.
TEST(WebSoundEngine, ShutdownSilences) {
  Rig rig;
  rig.con.playMusic("MB T60 L1 O4 CCCC");
  rig.con.sleepSeconds(1);
  rig.engine.pump();
  ASSERT_TRUE(rig.engine.pumping());
  rig.con.stopSound();
  const std::int64_t atStop = rig.engine.samplesRendered();
  EXPECT_FALSE(rig.engine.pumping());
  rig.con.sleepSeconds(5);
  rig.engine.pump();
  EXPECT_EQ(rig.engine.samplesRendered(), atStop);
}

}  // namespace
}  // namespace krv::host
