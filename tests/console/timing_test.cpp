/*
 * Checks the conversions between seconds, nanoseconds and two kinds of tick, and the count of
 * delay units taken from a float. A pause tick lasts 65536 / 1193182 s and a sound tick 2048 /
 * 1193182 s, neither a whole number of nanoseconds, so the tests fix the rounding at the tick
 * edges. They also cover negative times, very large values and input that gives no timed wait.
 */
#include "console/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>

namespace krv::console {
namespace {

struct PauseCase {
  std::int32_t n;
  // Empty when the pause has no timed length, which differs from a length of 0 ticks.
  std::optional<std::int64_t> ticks;
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << "sleepSeconds(" << c.n << ")";
}

class PauseLengthTest : public ::testing::TestWithParam<PauseCase> {};

// The length is 18.2 * n rounded: n = 3 gives 54.6 and so 55, while n = 7 gives 127.4 and so 127.
TEST_P(PauseLengthTest, IsEighteenPointTwoTicksASecondToTheNearestTick) {
  EXPECT_EQ(pauseLengthTicks(GetParam().n), GetParam().ticks) << "n = " << GetParam().n;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, PauseLengthTest,
    ::testing::Values(PauseCase{1, 18}, PauseCase{2, 36}, PauseCase{3, 55}, PauseCase{5, 91},
                      PauseCase{7, 127},
                      // n/5 rounds up from a remainder of 3.
                      PauseCase{4, 73}, PauseCase{8, 146}, PauseCase{10, 182},
                      PauseCase{131071, 2385492},
                      // Untimed: zero, too long, and negatives taken as huge unsigned counts.
                      PauseCase{0, std::nullopt}, PauseCase{131072, std::nullopt},
                      PauseCase{std::numeric_limits<std::int32_t>::max(), std::nullopt},
                      PauseCase{-1, std::nullopt},
                      PauseCase{std::numeric_limits<std::int32_t>::min(), std::nullopt}));

TEST(TickTest, PauseTicksStartOnTheFirstNanosecondOfTheirExactStart) {
  EXPECT_EQ(pauseTickStart(0), 0);
  // 65536 / 1193182 s = 54925401.6... ns.
  EXPECT_EQ(pauseTickStart(1), 54925402);
  // 18 ticks: 988657220.77... ns.
  EXPECT_EQ(pauseTickStart(18), 988657221);
  // 1193182 ticks are exactly 65536 s: nothing drifts over a long run.
  EXPECT_EQ(pauseTickStart(1193182), 65536LL * 1'000'000'000);
  // The exact start is -54925401.6... ns, and rounding up towards the later nanosecond gives
  // -54925401, not -54925402.
  EXPECT_EQ(pauseTickStart(-1), -54925401);
}

TEST(TickTest, SoundTicksAreExactOverLongTimes) {
  // 2048 / 1193182 s = 1716418.8... ns.
  EXPECT_EQ(soundTickStart(1), 1716419);
  EXPECT_EQ(soundTickStart(1193182), 2048LL * 1'000'000'000);
  // Multiplying this tick number by 2048 * 10^9 first would give about 8.8 * 10^21, beyond 64
  // bits, so the exact result cannot come from that plain product.
  EXPECT_EQ(soundTickStart(1193182 * 3600LL), 2048LL * 3600 * 1'000'000'000);
}

TEST(TickTest, MomentsLieInTheTickTheyHaveReached) {
  EXPECT_EQ(pauseTickAt(0), 0);
  EXPECT_EQ(pauseTickAt(54925401), 0);
  EXPECT_EQ(pauseTickAt(54925402), 1);
  EXPECT_EQ(pauseTickAt(1'000'000'000), 18);
  // One nanosecond before zero belongs to tick -1: moments round down, where integer division
  // would cut towards zero and give 0.
  EXPECT_EQ(pauseTickAt(-1), -1);
  EXPECT_EQ(soundTickAt(1716418), 0);
  EXPECT_EQ(soundTickAt(1716419), 1);
}

// Start rounds up and the lookup rounds down, so the two must agree: a start lies in its own tick
// and the nanosecond before it in the previous one. Changing the rounding of one alone breaks
// this.
TEST(TickTest, EachTickStartLiesInItsOwnTick) {
  for (std::int64_t k : {-1000LL, -1LL, 0LL, 1LL, 17LL, 18LL, 999LL, 1193182LL, 1LL << 30}) {
    EXPECT_EQ(pauseTickAt(pauseTickStart(k)), k) << "pause tick " << k;
    EXPECT_EQ(pauseTickAt(pauseTickStart(k) - 1), k - 1) << "pause tick " << k;
    EXPECT_EQ(soundTickAt(soundTickStart(k)), k) << "sound tick " << k;
    EXPECT_EQ(soundTickAt(soundTickStart(k) - 1), k - 1) << "sound tick " << k;
  }
}

TEST(TickTest, FarTicksSaturateInsteadOfOverflowing) {
  EXPECT_EQ(pauseTickStart(std::numeric_limits<std::int64_t>::max()), kNever);
  EXPECT_EQ(soundTickStart(std::numeric_limits<std::int64_t>::max() / 2), kNever);
  EXPECT_GT(pauseTickAt(kNever), 0);
}

struct UnitsCase {
  float n;
  std::int64_t units;
};

// Nine significant digits tell any two floats apart; with the default six, 0.99999994 would print
// as 1.
void PrintTo(const UnitsCase& c, std::ostream* os) {
  *os << "waitUnits(" << std::setprecision(9) << c.n << ")";
}

class DelayUnitCountTest : public ::testing::TestWithParam<UnitsCase> {};

// Fractions are dropped, so 1585.7 counts 1585 and anything below 1 counts none. NaN, infinities
// and huge values need handling before the conversion, because turning a float that does not fit
// into an integer is undefined in C++.
TEST_P(DelayUnitCountTest, CountsWholeUnitsFromOne) {
  EXPECT_EQ(delayUnitCount(GetParam().n), GetParam().units) << "n = " << GetParam().n;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DelayUnitCountTest,
    ::testing::Values(UnitsCase{0.5F, 0}, UnitsCase{0.99999994F, 0}, UnitsCase{1.0F, 1},
                      UnitsCase{1585.7F, 1585}, UnitsCase{10000.0F, 10000},
                      UnitsCase{20000.0F, 20000}, UnitsCase{16777216.0F, 16777216},
                      UnitsCase{0.0F, 0}, UnitsCase{-5.0F, 0},
                      UnitsCase{std::numeric_limits<float>::quiet_NaN(), 0},
                      UnitsCase{-std::numeric_limits<float>::infinity(), 0},
                      // Absurd counts are cut to a wait whose deadline still fits the clock.
                      UnitsCase{1e30F, kMaxDelayUnits},
                      UnitsCase{std::numeric_limits<float>::infinity(), kMaxDelayUnits}));

}  // namespace
}  // namespace krv::console
