#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <ostream>
#include <string>

#include "console/screen.h"

namespace krv::console {
namespace {

struct NumberCase {
  float value;
  const char* text;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << std::setprecision(9) << c.value << " as \"" << c.text << "\"";
}

class NumberFormatTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTest, WritesSignDigitsAndATrailingBlank) {
  EXPECT_EQ(formatNumber(GetParam().value), GetParam().text) << "value " << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(DocumentedExamples, NumberFormatTest,
                         ::testing::Values(NumberCase{16.0F, " 16 "}, NumberCase{0.0F, " 0 "},
                                           NumberCase{-1.0F, "-1 "}, NumberCase{2.5F, " 2.5 "},
                                           NumberCase{0.1F, " .1 "}, NumberCase{1e7F, " 1E+07 "},
                                           NumberCase{1.5e8F, " 1.5E+08 "},
                                           NumberCase{0.0001234F, " .0001234 "},
                                           NumberCase{0.00001234F, " 1.234E-05 "}));

// The value a single holds is rarely the decimal it was written as: these check that the
// digits come from the exact value, rounded at the eighth digit.
INSTANTIATE_TEST_SUITE_P(
    Rounding, NumberFormatTest,
    ::testing::Values(
        // Whole numbers below 10^7 print every digit.
        NumberCase{9999999.0F, " 9999999 "}, NumberCase{1000000.0F, " 1000000 "},
        NumberCase{100.0F, " 100 "}, NumberCase{-350.0F, "-350 "},
        // An eighth digit of 5 rounds up even when the seventh is even.
        NumberCase{1234568.5F, " 1234569 "}, NumberCase{1234567.5F, " 1234568 "},
        NumberCase{1234567.375F, " 1234567 "},
        // 12345678 has eight digits: rounded, it needs the exponent.
        NumberCase{12345678.0F, " 1.234568E+07 "}, NumberCase{123456789.0F, " 1.234568E+08 "},
        // 0.3 is held as 0.3000000119..., 2/3 as 0.6666666865...
        NumberCase{0.3F, " .3 "}, NumberCase{1.1F, " 1.1 "}, NumberCase{2.0F / 3.0F, " .6666667 "},
        NumberCase{1.0F / 3.0F, " .3333333 "}, NumberCase{0.99999994F, " .9999999 "},
        NumberCase{-0.5F, "-.5 "},
        // Seven nines and a high eighth digit carry into a new leading 1.
        NumberCase{0.01F, " .01 "}, NumberCase{0.00001F, " .00001 "}, NumberCase{1e11F, " 1E+11 "},
        NumberCase{1e-8F, " 1E-08 "},
        // A clock reading of the evening: 65536.0078125 has twelve digits.
        NumberCase{65536.0078125F, " 65536.01 "}));

INSTANTIATE_TEST_SUITE_P(
    NotationLimits, NumberFormatTest,
    ::testing::Values(
        // The power of the last digit may reach -7 in plain notation, no further.
        NumberCase{1e-7F, " .0000001 "}, NumberCase{1.5e-7F, " 1.5E-07 "},
        NumberCase{0.000123F, " .000123 "}, NumberCase{-1e7F, "-1E+07 "},
        NumberCase{std::numeric_limits<float>::max(), " 3.402823E+38 "},
        NumberCase{std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
        // Negative zero is zero and takes the blank.
        NumberCase{-0.0F, " 0 "}));

}  // namespace
}  // namespace krv::console
