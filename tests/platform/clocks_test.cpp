#include "platform/clocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace krv::host {
namespace {

struct TimeCase {
  const char* name;
  int hour, minute, second;
  long nanoseconds;
  TimeOfDay expected;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeOfDayTable : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfDayTable, ReadsTheLocalTimeSo) {
  const TimeCase& c = GetParam();
  std::tm local{};
  local.tm_hour = c.hour;
  local.tm_min = c.minute;
  local.tm_sec = c.second;
  const TimeOfDay t = timeOfDayFrom(local, c.nanoseconds);
  EXPECT_EQ(t.hours, c.expected.hours);
  EXPECT_EQ(t.minutes, c.expected.minutes);
  EXPECT_EQ(t.seconds, c.expected.seconds);
  EXPECT_EQ(t.hundredths, c.expected.hundredths);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeOfDayTable,
    testing::Values(
        TimeCase{"Midnight", 0, 0, 0, 0, {0, 0, 0, 0}},
        TimeCase{"JustBeforeTheFirstHundredth", 0, 0, 0, 9'999'999, {0, 0, 0, 0}},
        TimeCase{"TheFirstHundredth", 0, 0, 0, 10'000'000, {0, 0, 0, 1}},
        TimeCase{"TheLastMomentOfTheDay", 23, 59, 59, 999'999'999, {23, 59, 59, 99}},
        // A leap second would make the seconds since midnight a day long.
        TimeCase{"ALeapSecondReadsAsTheSecondBefore", 23, 59, 60, 500'000'000, {23, 59, 59, 50}},
        TimeCase{"Afternoon", 13, 7, 42, 250'000'000, {13, 7, 42, 25}}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// The real hosts and the tools beside them turn these nanoseconds into steady_clock time
// points to wait on: the two must be one clock.
TEST(MonotonicNow, IsTheSteadyClock) {
  const auto before = std::chrono::steady_clock::now().time_since_epoch();
  const Nanos now = monotonicNow();
  const auto after = std::chrono::steady_clock::now().time_since_epoch();
  EXPECT_GE(now, std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
  EXPECT_LE(now, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
}

}  // namespace
}  // namespace krv::host
