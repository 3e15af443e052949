/*
 * Pins down two conversions from floating point to whole numbers: one rounds to nearest and throws
 * outside the 16-bit signed range, the other takes the floor and has no such limit. Tables of
 * inputs drive both, with values chosen where a simpler method would give a different answer.
 */
#include "console/conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <ostream>

#include "console/illegal_function_call.h"

namespace krv::console {
namespace {

struct RoundCase {
  double x;
  int expected;
};

void PrintTo(const RoundCase& c, std::ostream* os) {
  *os << "roundToInt(" << std::setprecision(17) << c.x << ")";
}

class RoundToIntTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundToIntTest, RoundsToNearestWithHalvesToEven) {
  EXPECT_EQ(roundToInt(GetParam().x), GetParam().expected) << "x = " << GetParam().x;
}

// The last value is the largest double below 0.5: adding 0.5 and taking the floor would give 1,
// because the sum itself rounds up to 1.0.
INSTANTIATE_TEST_SUITE_P(
    Examples, RoundToIntTest,
    ::testing::Values(RoundCase{0.5, 0}, RoundCase{1.5, 2}, RoundCase{2.5, 2},
                      // A centred text of 7 and one of 9 characters both start at column 36.
                      RoundCase{35.5, 36}, RoundCase{36.5, 36}, RoundCase{-2.5, -2},
                      RoundCase{2.4999, 2}, RoundCase{2.5000001, 3}, RoundCase{-0.5, 0},
                      RoundCase{-1.5, -2}, RoundCase{-2.6, -3}, RoundCase{7.0, 7},
                      RoundCase{0.49999999999999994, 0}));

INSTANTIATE_TEST_SUITE_P(RangeEdges, RoundToIntTest,
                         ::testing::Values(RoundCase{32767.0, 32767}, RoundCase{32767.4, 32767},
                                           RoundCase{-32768.0, -32768},
                                           // The even neighbour of -32768.5 is in range.
                                           RoundCase{-32768.5, -32768}));

class RoundToIntIllegalTest : public ::testing::TestWithParam<double> {};

TEST_P(RoundToIntIllegalTest, OutOfRangeThrows) {
  EXPECT_THROW((void)roundToInt(GetParam()), IllegalFunctionCall) << "x = " << GetParam();
}

// The range applies to the rounded result: 32767.5 goes to the even 32768 and is refused, while
// -32768.5 goes to -32768 and passes. NaN compares false with both limits, so a test only for
// values beyond them would miss it.
INSTANTIATE_TEST_SUITE_P(OutOfRange, RoundToIntIllegalTest,
                         ::testing::Values(32767.5, 32768.0, -32768.6, -32769.0, 1e10, -1e300,
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           std::numeric_limits<double>::quiet_NaN()));

TEST(FloorToIntTest, GivesTheGreatestWholeNumberNotAbove) {
  const struct {
    double x;
    double expected;
  } cases[] = {{2.9, 2.0},
               {3.0, 3.0},
               {-0.5, -1.0},
               {-3.0, -3.0},
               {0.9999999, 0.0},
               // Not limited to the range of roundToInt.
               {1e12 + 0.5, 1e12},
               {-40000.25, -40001.0}};
  for (const auto& c : cases) EXPECT_EQ(floorToInt(c.x), c.expected) << "x = " << c.x;
}

// 3e20 is past the largest 64-bit integer, about 9.2e18, so the floor cannot be taken by way of an
// integer type.
TEST(FloorToIntTest, SinglesStaySingles) {
  EXPECT_EQ(floorToInt(2.9F), 2.0F);
  EXPECT_EQ(floorToInt(-0.5F), -1.0F);
  EXPECT_EQ(floorToInt(65536.5F), 65536.0F);
  EXPECT_EQ(floorToInt(3e20F), 3e20F);
}

}  // namespace
}  // namespace krv::console
