/*
 * Checks, in virtual time, how long the console's pauses last, what ends them and what its clock
 * reads. A test schedules key presses on the simulated host, makes the blocking call, then
 * compares the host's time with an exact value and reads the keys that are left. Presses have to
 * be scheduled before the call, since the test can do nothing while it blocks. Every test or case
 * builds its own game, so time starts at zero, on a tick boundary, and no key or setting carries
 * over. A second host wraps the simulated one to make drawing take time.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>
#include <string>

#include "console/clock_sound_engine.h"
#include "console/console.h"
#include "console/timing.h"
#include "support/sim_game.h"

namespace krv::console {
namespace {

using testing::SimGame;

constexpr Nanos kMs = SimGame::kMillisecond;
constexpr Nanos kSecond = SimGame::kSecond;
// 18 ticks of 65536/1193182 s, to the nanosecond after.
constexpr Nanos kEighteenTicks = 988'657'221;

TEST(ConsoleSleepTest, OneSecondLastsEighteenTicksFromATickBoundary) {
  SimGame sim;
  sim.con.sleepSeconds(1);
  EXPECT_EQ(sim.host.now(), kEighteenTicks);
}

// The first tick ends near 54.9 ms, so 30 ms lies inside it. The pause counts tick boundaries
// rather than time since the call, which is why it ends at the same moment as one started at zero.
TEST(ConsoleSleepTest, StartedWithinATickItEndsOnTheLthTickAfter) {
  SimGame sim;
  sim.con.waitUnits(3000);  // 30 ms: into the first tick
  ASSERT_EQ(sim.host.now(), 30 * kMs);
  sim.con.sleepSeconds(1);
  // The first of the 18 ticks came early, so the pause is between 17 and 18 ticks long.
  EXPECT_EQ(sim.host.now(), kEighteenTicks);
}

TEST(ConsoleSleepTest, LongerPausesFollowTheTickTable) {
  // The ends are 36, 55, 91 and 127 ticks: n times about 18.2 ticks a second, to the nearest whole
  // tick. Three seconds make 54.6, so 55, where three times the 18 ticks of one second would give
  // 54.
  const struct {
    int n;
    Nanos end;
  } cases[] = {{2, 1'977'314'442}, {3, 3'020'897'064}, {5, 4'998'211'506}, {7, 6'975'525'947}};
  for (const auto& c : cases) {
    SimGame sim;
    sim.con.sleepSeconds(c.n);
    EXPECT_EQ(sim.host.now(), c.end) << "sleepSeconds(" << c.n << ")";
  }
}

TEST(ConsoleSleepTest, AKeyPressEndsThePauseAtOnceAndIsNotConsumed) {
  SimGame sim;
  sim.host.pressAt(1 * kSecond, "k");
  sim.con.sleepSeconds(5);
  EXPECT_EQ(sim.host.now(), 1 * kSecond);
  EXPECT_EQ(sim.con.readKey(), "k");
  EXPECT_EQ(sim.con.readKey(), "");
}

// The key comes at 10 ms and the wait ends at 20 ms, so it is still unread when the pause starts.
// Only a press during the pause may end it; a check for a non-empty buffer would stop at 20 ms.
TEST(ConsoleSleepTest, AKeyAlreadyWaitingDoesNotEndThePause) {
  SimGame sim;
  sim.host.pressAt(10 * kMs, "a");
  sim.con.waitUnits(2000);  // the key arrives during this wait
  sim.con.sleepSeconds(1);
  EXPECT_EQ(sim.host.now(), kEighteenTicks);
  EXPECT_EQ(sim.con.readKey(), "a");
}

struct UntimedCase {
  std::int32_t n;
  bool producesKey;
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const UntimedCase& c, std::ostream* os) {
  *os << "sleepSeconds(" << c.n << ") ended by "
      << (c.producesKey ? "a key" : "a key without a character");
}

class ConsoleUntimedSleepTest : public ::testing::TestWithParam<UntimedCase> {};

TEST_P(ConsoleUntimedSleepTest, EndsOnlyOnAPress) {
  SimGame sim;
  if (GetParam().producesKey) {
    sim.host.pressAt(3 * kSecond, "x");
  } else {
    sim.host.pressWithoutKeyAt(3 * kSecond);
  }
  sim.con.sleepSeconds(GetParam().n);
  EXPECT_EQ(sim.host.now(), 3 * kSecond);
  // Shift, Ctrl or Alt alone end the pause but leave nothing to read.
  EXPECT_EQ(sim.con.readKey(), GetParam().producesKey ? "x" : "");
}

// A count of zero or less must not return at once: the expected end is the press at 3 s, not 0.
INSTANTIATE_TEST_SUITE_P(ZeroAndTooLong, ConsoleUntimedSleepTest,
                         ::testing::Values(UntimedCase{0, true}, UntimedCase{0, false},
                                           UntimedCase{-1, true}, UntimedCase{131072, true}));

TEST(ConsoleSleepTest, ZeroWithNoKeyToComeNeverReturns) {
  SimGame sim;
  // The simulated host reports a wait that nothing can end.
  EXPECT_THROW(sim.con.sleepSeconds(0), host::SimStalled);
}

struct WaitCase {
  float n;
  std::int64_t units;
};

// Nine significant digits tell any two floats apart, so 1585.7 is shown as the value really
// passed, 1585.69995.
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << "waitUnits(" << std::setprecision(9) << c.n << ")";
}

class ConsoleWaitUnitsTest : public ::testing::TestWithParam<WaitCase> {};

// The fraction of a count is dropped, not rounded: 1585.7 lasts 1585 units of 10 microseconds,
// 15.85 ms, and 0.5 lasts no time.
TEST_P(ConsoleWaitUnitsTest, LastsWholeDelayUnits) {
  SimGame sim;
  sim.con.waitUnits(GetParam().n);
  EXPECT_EQ(sim.host.now(), GetParam().units * kDelayUnit) << "waitUnits(" << GetParam().n << ")";
}

INSTANTIATE_TEST_SUITE_P(Counts, ConsoleWaitUnitsTest,
                         ::testing::Values(WaitCase{0.5F, 0}, WaitCase{0.0F, 0}, WaitCase{1.0F, 1},
                                           WaitCase{1585.7F, 1585}, WaitCase{20000.0F, 20000}));

// The suite name is shared with the parameterised tests above without a clash, because gtest
// registers those under the prefix "Counts/".
TEST(ConsoleWaitUnitsTest, KeysPressedMeanwhileDoNotEndItAndAreKept) {
  SimGame sim;
  sim.host.pressAt(50 * kMs, "a");
  sim.host.pressWithoutKeyAt(60 * kMs);
  sim.host.pressAt(70 * kMs, "s");
  sim.con.waitUnits(20000);
  EXPECT_EQ(sim.host.now(), 200 * kMs);
  EXPECT_EQ(sim.con.readKey(), "a");
  EXPECT_EQ(sim.con.readKey(), "s");
  EXPECT_EQ(sim.con.readKey(), "");
}

// The simulated host, with a present that takes `presentTakes` of virtual time, as a slow
// terminal's does: a wait's start and the moment the picture is up are then apart.
class SlowPresentHost : public console::Host {
 public:
  explicit SlowPresentHost(Nanos presentTakes) : presentTakes_(presentTakes) {}

  // The time is spent before returning, so the picture counts as up only once this call is over.
  // The local buffer is there because waitUntil needs one; the test using this host schedules no
  // keys.
  void present(const Screen& screen) override {
    sim.present(screen);
    presented = true;
    KeyBuffer none;
    sim.waitUntil(sim.now() + presentTakes_, none);
  }
  void pollInput(KeyBuffer& keys) override { sim.pollInput(keys); }
  void waitUntil(Nanos deadline, KeyBuffer& keys) override { sim.waitUntil(deadline, keys); }
  [[nodiscard]] Nanos now() override { return sim.now(); }
  [[nodiscard]] console::TimeOfDay timeOfDay() override { return sim.timeOfDay(); }
  void ringBell() override { sim.ringBell(); }

  host::SimHost sim;
  bool presented = false;

 private:
  Nanos presentTakes_;
};

struct ShownCase {
  float n;
  Nanos presentTakes;
  // The later of two moments: the call plus the whole units, or the picture being up plus
  // kShortestShown. With a 5 ms present, 1585 units reach only 15.85 ms, so the floor decides;
  // 9000 units reach 90 ms, so the count does.
  Nanos end;
  const char* why;
};

TEST(ConsoleWaitUnitsShownTest, LastsItsCountButKeepsThePictureUpForTheShortestTimeShown) {
  // These bounds put the floor between 33.33 and 34 ms. The 3334 row is stricter: a floor above
  // 33.34 ms would make it fail.
  ASSERT_GE(kShortestShown * 60, kSecond * 2) << "two refreshes at 60 Hz";
  ASSERT_LT(kShortestShown, 34 * kMs);
  const ShownCase cases[] = {
      {1585.0F, 0, kShortestShown, "the hard enemy shot, 15.85 ms, is held to the floor"},
      {0.0F, 0, kShortestShown, "even no count at all"},
      {3333.0F, 0, kShortestShown, "33.33 ms is still short of two refreshes"},
      {3334.0F, 0, 3334 * kDelayUnit, "33.34 ms is past it: the count rules"},
      {9000.7F, 0, 9000 * kDelayUnit, "the normal enemy shot keeps its 90 ms"},
      {10000.0F, 0, 10000 * kDelayUnit, "the player's shot keeps its 100 ms"},
      {1585.0F, 5 * kMs, 5 * kMs + kShortestShown, "the floor runs from when the picture is up"},
      {9000.0F, 5 * kMs, 9000 * kDelayUnit, "a count runs from the call, as in waitUnits"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.why);
    SlowPresentHost host(c.presentTakes);
    ClockSoundEngine engine(host);
    Console con(host, engine);
    con.printText("...");
    con.waitUnitsShown(c.n);
    EXPECT_TRUE(host.presented);
    EXPECT_EQ(host.now(), c.end);
  }
}

// The count alone would end at 15.85 ms, so the press at 20 ms falls in the time added by the
// floor, which must not be cut short either.
TEST(ConsoleWaitUnitsShownTest, KeysPressedMeanwhileDoNotEndItAndAreKept) {
  SimGame sim;
  sim.host.pressAt(10 * kMs, "k");
  sim.host.pressWithoutKeyAt(20 * kMs);
  sim.con.waitUnitsShown(1585);
  EXPECT_EQ(sim.host.now(), kShortestShown);
  EXPECT_EQ(sim.con.readKey(), "k");
  EXPECT_EQ(sim.con.readKey(), "");
}

struct ClockCase {
  console::TimeOfDay time;
  float seconds;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  const console::TimeOfDay& t = c.time;
  *os << t.hours << ":" << t.minutes << ":" << t.seconds << "." << t.hundredths;
}

class ConsoleClockTest : public ::testing::TestWithParam<ClockCase> {};

// The comparison is exact because the rounding itself is under test: 18:12:16.01 is 65536.01 s,
// and the nearest multiple of 1/128 is 65536.0078125.
TEST_P(ConsoleClockTest, GivesSecondsSinceMidnightInSinglePrecision) {
  SimGame sim({.start = GetParam().time});
  EXPECT_EQ(sim.con.clockSeconds(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    TimesOfDay, ConsoleClockTest,
    ::testing::Values(ClockCase{{0, 0, 0, 0}, 0.0F}, ClockCase{{12, 0, 0, 0}, 43200.0F},
                      ClockCase{{8, 0, 0, 25}, 28800.25F},
                      // Just before 09:06:08 steps are 1/512 s: .99 is held as .990234375.
                      ClockCase{{9, 6, 7, 99}, 32767.990234375F},
                      // From 09:06:08 they are 1/256 s: one hundredth after noon is 3/256 s.
                      ClockCase{{12, 0, 0, 1}, 43200.01171875F},
                      // From 18:12:16 they are 1/128 s.
                      ClockCase{{18, 12, 16, 1}, 65536.0078125F},
                      ClockCase{{23, 59, 59, 99}, 86399.9921875F}));

TEST(ConsoleClockTest, FollowsTheTimeOfDayAsTimePasses) {
  SimGame sim({.start = {12, 0, 0, 0}});
  sim.con.sleepSeconds(1);
  // 0.988 s later the clock's hundredths read 98.
  EXPECT_EQ(sim.con.clockSeconds(), 43200.98046875F);
  // 100000 units are exactly one second, so the hundredths still read 98 and the fraction stays
  // 251/256.
  sim.con.waitUnits(100000);
  EXPECT_EQ(sim.con.clockSeconds(), 43201.98046875F);
}

TEST(ConsoleClockTest, ReseedingFromTheClockAtNoonKeepsTheLowByte) {
  SimGame sim({.start = {12, 0, 0, 0}});
  (void)sim.con.randomUnit();
  // Reseeding replaces only part of the generator's state, so the value expected below also
  // depends on the draw made before it.
  sim.con.reseed(sim.con.clockSeconds());
  EXPECT_EQ(sim.con.random().state(), 0x58E5C3U);
}

}  // namespace
}  // namespace krv::console
