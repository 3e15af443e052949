#pragma once

#include "console/console.h"
#include "console/conversions.h"

namespace krv::game {

// A roll of 1 to n, each with equal chance.
inline float roll(console::Console& con, int n) {
  return static_cast<float>(console::floorToInt(static_cast<double>(con.randomUnit()) * n) + 1);
}

}  // namespace krv::game
