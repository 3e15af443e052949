#include "console/random.h"

#include <bit>

namespace krv::console {

namespace {
constexpr std::uint32_t kMultiplier = 0xFD43FD;
constexpr std::uint32_t kIncrement = 0xC39EC3;
constexpr std::uint32_t kStateMask = 0xFFFFFF;
constexpr float kStateSpan = 16777216.0F;
}  // namespace

float Random::randomUnit() {
  // The product fits 48 bits, so 64-bit arithmetic keeps it exact before the mask.
  state_ = static_cast<std::uint32_t>(
      (static_cast<std::uint64_t>(state_) * kMultiplier + kIncrement) & kStateMask);
  // Every 24-bit state fits a single's significand: the quotient is exact and never 1.
  return static_cast<float>(state_) / kStateSpan;
}

void Random::reseed(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const auto top = static_cast<std::uint32_t>(bits >> 48);
  const auto next = static_cast<std::uint32_t>((bits >> 32) & 0xFFFF);
  // The low byte is not part of the seed: it stays as the last draw left it.
  state_ = ((top ^ next) << 8) | (state_ & 0xFF);
}

}  // namespace krv::console
