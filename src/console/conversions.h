#pragma once

#include <cstdint>

namespace krv::console {

// The nearest whole number, exact halves to the even neighbour; outside -32768 to 32767 it
// throws IllegalFunctionCall.
[[nodiscard]] std::int16_t roundToInt(double x);

// The greatest whole number not above x, as a number of the same type.
[[nodiscard]] double floorToInt(double x);
[[nodiscard]] float floorToInt(float x);

}  // namespace krv::console
