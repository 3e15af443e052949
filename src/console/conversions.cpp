#include "console/conversions.h"

#include <cmath>

#include "console/illegal_function_call.h"

namespace krv::console {

std::int16_t roundToInt(double x) {
  if (std::isnan(x)) throw IllegalFunctionCall();
  // Spelt out rather than left to the floating-point rounding mode, which a library could
  // have changed. x - floor(x) is exact for every double.
  double whole = std::floor(x);
  const double fraction = x - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  if (whole < -32768.0 || whole > 32767.0) throw IllegalFunctionCall();
  return static_cast<std::int16_t>(whole);
}

double floorToInt(double x) {
  return std::floor(x);
}

float floorToInt(float x) {
  return std::floor(x);
}

}  // namespace krv::console
