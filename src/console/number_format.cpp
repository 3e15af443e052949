#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/screen.h"

namespace krv::console {

namespace {

// A whole number as decimal digits, most significant first.
using Digits = std::string;

void multiplySmall(Digits& digits, int factor) {
  int carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const int product = (*it - '0') * factor + carry;
    *it = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// The exact value of a finite, non-zero |x| as N x 10^exponent. A single is m x 2^k with m
// below 2^24, and 2^-j is 5^j x 10^-j, so plain digit arithmetic gives every digit there is.
struct ExactDecimal {
  Digits digits;
  int exponent = 0;
};

ExactDecimal exactDecimal(float magnitude) {
  int binaryExponent = 0;
  const float fraction = std::frexp(magnitude, &binaryExponent);
  const auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
  int k = binaryExponent - 24;
  ExactDecimal out{std::to_string(mantissa), 0};
  for (; k > 0; --k) multiplySmall(out.digits, 2);
  for (; k < 0; ++k) {
    multiplySmall(out.digits, 5);
    --out.exponent;
  }
  return out;
}

// Seven significant digits, an eighth digit of 5 to 9 rounding up, trailing zeros dropped.
ExactDecimal roundToSevenDigits(ExactDecimal d) {
  constexpr std::size_t kSignificant = 7;
  if (d.digits.size() > kSignificant) {
    const bool up = d.digits[kSignificant] >= '5';
    d.exponent += static_cast<int>(d.digits.size() - kSignificant);
    d.digits.resize(kSignificant);
    if (up) {
      // Seven nines carry into an eighth digit, which the zero stripping below removes.
      auto it = d.digits.rbegin();
      for (; it != d.digits.rend() && *it == '9'; ++it) *it = '0';
      if (it == d.digits.rend()) {
        d.digits.insert(d.digits.begin(), '1');
      } else {
        ++*it;
      }
    }
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

std::string plainNotation(const ExactDecimal& d) {
  const int n = static_cast<int>(d.digits.size());
  const int e = d.exponent;
  if (e >= 0) return d.digits + std::string(static_cast<std::size_t>(e), '0');
  if (n + e > 0) {
    const auto point = static_cast<std::size_t>(n + e);
    return d.digits.substr(0, point) + "." + d.digits.substr(point);
  }
  // No zero is written before a leading point. (Built by appending: g++ 12 at -O3 warns about
  // an overlapping copy, falsely, on a text prepended to a temporary string.)
  std::string text = ".";
  text.append(static_cast<std::size_t>(-(n + e)), '0');
  return text + d.digits;
}

std::string exponentNotation(const ExactDecimal& d) {
  const int n = static_cast<int>(d.digits.size());
  const int power = d.exponent + n - 1;
  std::string text(1, d.digits[0]);
  if (n > 1) {
    text += '.';
    text.append(d.digits, 1);
  }
  text += power < 0 ? "E-" : "E+";
  const std::string powerDigits = std::to_string(std::abs(power));
  if (powerDigits.size() < 2) text += '0';
  return text + powerDigits;
}

std::string magnitudeText(float magnitude) {
  if (std::isnan(magnitude)) return "NaN";
  if (std::isinf(magnitude)) return "Inf";
  if (magnitude == 0.0F) return "0";
  const ExactDecimal d = roundToSevenDigits(exactDecimal(magnitude));
  const int n = static_cast<int>(d.digits.size());
  if (std::abs(d.exponent) <= 7 && d.exponent + n <= 7) return plainNotation(d);
  return exponentNotation(d);
}

}  // namespace

std::string formatNumber(float x) {
  // Negative zero is zero, and zero takes the blank.
  const bool negative = x < 0.0F;
  std::string text(1, negative ? '-' : ' ');
  text += magnitudeText(std::fabs(x));
  text += ' ';
  return text;
}

}  // namespace krv::console
