#pragma once

#include <cstdint>

namespace krv::console {

// The game's one random generator: a 24-bit linear congruential state.
class Random {
 public:
  static constexpr std::uint32_t kStartState = 0x050000;

  Random() = default;
  // A generator that starts where one would stand after some draws already.
  explicit Random(std::uint32_t state) : state_(state & 0xFFFFFF) {}

  // Steps the state and returns state / 2^24 as a single: 0 up to but excluding 1.
  float randomUnit();
  // Bits 8 to 23 of the state become the top 16 bits of x's IEEE pattern XOR the next 16;
  // bits 0 to 7 keep what the generator left there.
  void reseed(double x);

  [[nodiscard]] std::uint32_t state() const { return state_; }

 private:
  std::uint32_t state_ = kStartState;
};

}  // namespace krv::console
