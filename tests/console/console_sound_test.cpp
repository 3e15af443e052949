#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "console/illegal_function_call.h"
#include "console/timing.h"
#include "support/sim_game.h"

namespace krv::console {
namespace {

using testing::SimGame;

// An entry as it sounded: the sound tick it began on (the simulated clock starts at tick
// 0), its frequency and its length.
struct Sounded {
  std::int64_t at;
  int frequency;
  std::int64_t ticks;
  bool operator==(const Sounded&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sounded& s) {
  return os << "{at " << s.at << ", " << s.frequency << " Hz, " << s.ticks << " ticks}";
}

// Entries begin where the segments before them end; an entry split across several advances
// is joined back together.
std::vector<Sounded> sounded(const testing::SoundLog& log) {
  std::vector<Sounded> out;
  std::int64_t tick = 0;
  bool inEntry = false;
  for (const auto& s : log.segments) {
    if (s.startsEntry) {
      out.push_back({tick, s.frequency, s.ticks});
      inEntry = true;
    } else if (inEntry && !s.idle && s.frequency == out.back().frequency) {
      out.back().ticks += s.ticks;
    } else {
      inEntry = false;
    }
    tick += s.ticks;
  }
  return out;
}

class ConsoleSound : public ::testing::Test {
 protected:
  // Runs the player up to now, so the log holds everything that has sounded.
  void catchUp() {
    sim.engine.withPlayer([](Player&) {});
  }
  Player::Segment last() const { return sim.sound.segments.back(); }
  int queued() {
    int n = 0;
    sim.engine.withPlayer([&](Player& p) { n = p.queued(); });
    return n;
  }
  bool idle() {
    bool result = false;
    sim.engine.withPlayer([&](Player& p) { result = p.idle(); });
    return result;
  }
  Nanos now() { return sim.host.now(); }

  SimGame sim;
  Console& con = sim.con;
};

// At tempo 120 a quarter note is 262 ticks and its gap 37; legato, 300 ticks.

TEST_F(ConsoleSound, AForegroundStringReturnsOneTickBeforeItsLastNoteBegins) {
  con.playMusic("ml cde");
  // Empty entry 0, C from 1, D from 301, E from 601: the wait ends as D has one tick left.
  EXPECT_EQ(now(), soundTickStart(600));
  con.beep();
  EXPECT_EQ(sim.host.bells(), std::vector<Nanos>{soundTickStart(901)});
  EXPECT_EQ(sounded(sim.sound),
            (std::vector<Sounded>{{1, 1047, 300}, {301, 1175, 300}, {601, 1319, 300}}));
}

TEST_F(ConsoleSound, WithGapsTheWaitEndsAsTheNoteBeforeTheLastHasOneTickLeft) {
  // C from 1, its gap from 263, D from 300, its gap from 562, E from 599. Gaps do not count
  // as waiting notes, so the last tick of D already leaves only one note waiting.
  con.playMusic("cde");
  EXPECT_EQ(now(), soundTickStart(561));
  con.beep();
  EXPECT_EQ(sim.host.bells(), std::vector<Nanos>{soundTickStart(898)});
  const std::vector<Sounded> entries = sounded(sim.sound);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[4], (Sounded{599, 1319, 262}));
  EXPECT_EQ(entries[5], (Sounded{861, 0, 37}));
}

TEST_F(ConsoleSound, AOneNoteStringQueuedWhileIdleReturnsAtOnce) {
  con.playMusic("c");
  EXPECT_EQ(now(), 0);
  EXPECT_EQ(queued(), 2);
  con.sleepSeconds(1);
  catchUp();
  EXPECT_EQ(sounded(sim.sound), (std::vector<Sounded>{{1, 1047, 262}, {263, 0, 37}}));
}

TEST_F(ConsoleSound, The39thLegatoNoteIsQueuedWhenTheFirstBeginsToSound) {
  std::string tune = "mb ml";
  for (int i = 0; i < 39; ++i) tune += 'c';
  // In the background only the full queue holds the string.
  con.playMusic(tune);
  EXPECT_EQ(now(), soundTickStart(1));
  EXPECT_EQ(queued(), 38);
  con.beep();
  EXPECT_EQ(sim.host.bells(), std::vector<Nanos>{soundTickStart(1 + 39 * 300)});
  EXPECT_EQ(sounded(sim.sound).size(), 39u);
}

TEST_F(ConsoleSound, ThirtyEightNotesFitWithoutWaiting) {
  std::string tune = "mb ml";
  for (int i = 0; i < 38; ++i) tune += 'c';
  con.playMusic(tune);
  EXPECT_EQ(now(), 0);
  EXPECT_EQ(queued(), 38);
}

TEST(ClockSoundEngineBell, GoesToTheConsoleUnlessSilentAndIsRecordedEither) {
  for (BellOutput output : {BellOutput::console, BellOutput::silent}) {
    SCOPED_TRACE(output == BellOutput::console ? "console" : "silent");
    host::SimHost host;
    testing::SoundLog log;
    ClockSoundEngine engine(host, &log, output);
    Console con(host, engine);
    con.playMusic("MB c");
    con.beep();
    // Silent or not, the bell keeps its place in time: after the note and its gap.
    EXPECT_EQ(host.now(), soundTickStart(1 + 299));
    EXPECT_EQ(host.bells().size(), output == BellOutput::console ? 1U : 0U);
    EXPECT_EQ(log.bellCount, 1);
  }
}

TEST_F(ConsoleSound, InTheBackgroundMusicAndTonesReturnAtOnceAndTheBellWaits) {
  con.playMusic("MB");
  con.playMusic("cde");
  EXPECT_EQ(now(), 0);
  con.tone(440, 0.1F);
  EXPECT_EQ(now(), 0);
  con.beep();
  // The tune ends at 1 + 3 * 299 = 898; the tone plays after it.
  EXPECT_EQ(sim.host.bells(), std::vector<Nanos>{soundTickStart(901)});
  EXPECT_EQ(sim.sound.bellCount, 1);
  const std::vector<Sounded> entries = sounded(sim.sound);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), (Sounded{898, 440, 3}));
}

TEST_F(ConsoleSound, ASettingsOnlyForegroundStringWaitsForEarlierSound) {
  con.playMusic("mb cde");
  EXPECT_EQ(now(), 0);
  con.playMusic("mf");
  EXPECT_EQ(now(), soundTickStart(561));
}

TEST_F(ConsoleSound, TheTempoCarriesOverToLaterStrings) {
  con.playMusic("t236");
  con.playMusic("mb ml c");
  con.beep();
  // A quarter at tempo 236 is 96000 / 944 = 101 units, 151 ticks.
  EXPECT_EQ(sounded(sim.sound), (std::vector<Sounded>{{1, 1047, 151}}));
}

TEST_F(ConsoleSound, ToneOfDurationZeroSilencesAtOnce) {
  con.playMusic("mb cde");
  con.waitUnits(10000);  // a tenth of a second: C is sounding
  catchUp();
  ASSERT_EQ(last().frequency, 1047);
  const Nanos stoppedAt = now();
  con.tone(440, 0.0F);
  EXPECT_TRUE(idle());
  EXPECT_EQ(queued(), 0);
  con.beep();
  EXPECT_EQ(sim.host.bells(), std::vector<Nanos>{stoppedAt});
  con.sleepSeconds(1);
  catchUp();
  EXPECT_TRUE(last().idle);
  EXPECT_EQ(sounded(sim.sound).size(), 1u);
}

TEST_F(ConsoleSound, ForegroundTonesOfATenthOfATickFollowEachOtherWithoutPause) {
  con.tone(200, 0.1F);
  con.tone(210, 0.1F);
  EXPECT_EQ(now(), 0) << "the second tone waits for nothing: one note waits, one tick left";
  con.tone(220, 0.1F);
  // The third waits until the first, sounding from tick 1, has one tick left.
  EXPECT_EQ(now(), soundTickStart(3));
  con.beep();
  EXPECT_EQ(sounded(sim.sound), (std::vector<Sounded>{{1, 200, 3}, {4, 210, 3}, {7, 220, 3}}));
}

TEST_F(ConsoleSound, ToneLengthsAndEdges) {
  struct Case {
    int frequency;
    float duration;
    std::vector<Sounded> expected;
  };
  const Case cases[] = {
      {37, 1.0F, {{1, 37, 33}}},        // 22 units
      {32767, 2.0F, {{1, 32767, 66}}},  // 44 units
      {0, 1.0F, {{1, 0, 33}}},          // a silent entry
      {440, 0.02F, {}},                 // 0.44 units round to none
      {440, 65535.0F, {{1, 440, 65535}}},
  };
  for (const Case& c : cases) {
    SimGame game;
    game.con.tone(c.frequency, c.duration);
    EXPECT_EQ(game.host.now(), 0);
    game.con.beep();
    EXPECT_EQ(sounded(game.sound), c.expected) << c.frequency << " Hz for " << c.duration;
  }
}

TEST_F(ConsoleSound, ToneArgumentsOutOfRangeAreIllegal) {
  struct Case {
    int frequency;
    float duration;
  };
  const Case cases[] = {
      {1, 1.0F},
      {36, 1.0F},
      {-1, 1.0F},
      {32768, 1.0F},
      {440, -0.5F},
      {440, 65536.0F},
      {440, 65535.5F},
      {440, 1e30F},
      {440, std::numeric_limits<float>::infinity()},
      {440, std::nanf("")},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(con.tone(c.frequency, c.duration), IllegalFunctionCall)
        << c.frequency << " Hz for " << c.duration;
  }
  EXPECT_TRUE(idle());
}

TEST_F(ConsoleSound, AnIllegalMusicStringIsReported) {
  EXPECT_THROW(con.playMusic("t300 c"), IllegalFunctionCall);
  EXPECT_EQ(con.musicState(), MusicState{});
}

}  // namespace
}  // namespace krv::console
