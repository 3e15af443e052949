/*
 * Pins the random generator to exact values: the states it steps through, the fractions it returns
 * and the effect of a reseed. Each draw steps a 24-bit state and returns it as a fraction of 2^24,
 * so tests can compare floats for equality. A reseed replaces only part of the state, which makes
 * later draws depend on the ones before it.
 */
#include "console/random.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

#include "console/conversions.h"

namespace krv::console {
namespace {

TEST(RandomTest, FirstDrawsFromTheStartState) {
  Random random;
  EXPECT_EQ(random.state(), 0x050000U);
  const struct {
    std::uint32_t state;
    float approx;
  } expected[] = {{0xB49EC3, 0.7055475F}, {0x888E7A, 0.533424F}, {0x945B55, 0.5795186F}};
  for (const auto& e : expected) {
    const float r = random.randomUnit();
    EXPECT_EQ(random.state(), e.state);
    // The result is the state over 2^24, exactly.
    EXPECT_EQ(r, static_cast<float>(e.state) / 16777216.0F);
    EXPECT_NEAR(r, e.approx, 5e-8F);
  }
}

TEST(RandomTest, FirstRollsOfThreeAreThreeTwoTwo) {
  Random random;
  int rolls[3];
  for (int& roll : rolls) {
    // Scales the fraction to 0, 1 or 2 and adds one. The first draw gives 0.7055 * 3 = 2.117,
    // which floors to 2 and rolls 3.
    roll = static_cast<int>(floorToInt(static_cast<double>(random.randomUnit()) * 3.0)) + 1;
  }
  EXPECT_EQ(rolls[0], 3);
  EXPECT_EQ(rolls[1], 2);
  EXPECT_EQ(rolls[2], 2);
}

TEST(RandomTest, LargestResultStaysBelowOne) {
  // 0xC4C4EC steps to 0xFFFFFF.
  Random random(0xC4C4EC);
  const float r = random.randomUnit();
  EXPECT_EQ(random.state(), 0xFFFFFFU);
  EXPECT_LT(r, 1.0F);
  // Both numbers fit a float's 24-bit significand, so this largest fraction is held exactly and
  // not rounded up to 1.
  EXPECT_EQ(r, 16777215.0F / 16777216.0F);
  // So a roll of 80 never reaches 81.
  EXPECT_EQ(floorToInt(static_cast<double>(r) * 80.0) + 1, 80.0);
}

TEST(RandomTest, StateZeroStepsToTheIncrement) {
  Random random(0);
  EXPECT_EQ(random.randomUnit(), static_cast<float>(0xC39EC3) / 16777216.0F);
}

struct ReseedCase {
  double x;
  std::uint32_t before;
  std::uint32_t after;
};

// Seventeen significant digits tell any two doubles apart; std::dec puts the stream's number base
// back after the hex state.
void PrintTo(const ReseedCase& c, std::ostream* os) {
  *os << "reseed(" << std::setprecision(17) << c.x << ") from 0x" << std::hex << c.before
      << std::dec;
}

class RandomReseedTest : public ::testing::TestWithParam<ReseedCase> {};

// In these cases the new upper bits are the double's top sixteen bits XOR the sixteen after them.
// 43200.5 is 0x40E51810 followed by zeros, and 0x40E5 XOR 0x1810 = 0x58F5, set above the kept low
// byte C3.
TEST_P(RandomReseedTest, SetsTheUpperSixteenBitsAndKeepsTheLowByte) {
  Random random(GetParam().before);
  random.reseed(GetParam().x);
  EXPECT_EQ(random.state(), GetParam().after) << std::hex << random.state();
}

INSTANTIATE_TEST_SUITE_P(Examples, RandomReseedTest,
                         ::testing::Values(ReseedCase{1.0, 0x050000, 0x3FF000},
                                           // Noon: 0x40E5 XOR 0x1800.
                                           ReseedCase{43200.0, 0xB49EC3, 0x58E5C3},
                                           ReseedCase{43200.0, 0x888E7A, 0x58E57A},
                                           ReseedCase{43200.5, 0xB49EC3, 0x58F5C3},
                                           ReseedCase{0.0, 0xB49EC3, 0x0000C3},
                                           // The sign bit is part of the pattern: -1.0 is 0xBFF0.
                                           ReseedCase{-1.0, 0x000001, 0xBFF001}));

TEST(RandomTest, SameSeedWithDifferentLowBytesGivesDifferentSequences) {
  Random a(0xB49EC3);
  Random b(0x888E7A);
  a.reseed(43200.0);
  b.reseed(43200.0);
  // After the reseed the states are 0x58E5C3 and 0x58E57A, alike but for the kept low byte.
  EXPECT_NE(a.randomUnit(), b.randomUnit());
}

TEST(RandomTest, ReseedDoesNotRestartTheSequence) {
  Random random;
  random.reseed(43200.0);
  const float first = random.randomUnit();
  random.reseed(43200.0);
  // The low byte is now the one the draw left, not the start state's.
  EXPECT_NE(random.randomUnit(), first);
}

}  // namespace
}  // namespace krv::console
