// The arithmetic of the dialogue, on 16-bit whole numbers of either sign.
#pragma once

#include <cstdint>

namespace calculator {

constexpr std::uint32_t Magnitude(std::int16_t value) {
  return value < 0 ? static_cast<std::uint32_t>(-std::int32_t{value})
                   : static_cast<std::uint32_t>(value);
}

// Of the two magnitudes, never negative: 0 only for 0 and 0, and up to 32768. Euclid by
// remainders: each step takes as many subtractions at once as fit, so even the longest 16-bit
// input needs only a couple of dozen steps.
constexpr std::int32_t DivisorOf(std::int16_t a, std::int16_t b) {
  std::uint32_t x = Magnitude(a);
  std::uint32_t y = Magnitude(b);
  while (y != 0) {
    const std::uint32_t rest = x % y;
    x = y;
    y = rest;
  }
  return static_cast<std::int32_t>(x);
}

// The magnitude of the product over the divisor; at most 1073709056, for -32768 and 32767.
// The product is formed in 64 bits and divided as it stands: a divisor of 0 faults right here.
[[gnu::always_inline]] constexpr std::int32_t MultipleOf(std::int64_t product,
                                                         std::int32_t divisor) {
  const std::int64_t magnitude = product < 0 ? -product : product;
  return static_cast<std::int32_t>(magnitude / std::int64_t{divisor});
}

static_assert(DivisorOf(-12, -18) == 6 && MultipleOf(216, 6) == 36);
static_assert(DivisorOf(-4, 6) == 2 && MultipleOf(-24, 2) == 12);
static_assert(DivisorOf(0, 5) == 5 && MultipleOf(0, 5) == 0);
static_assert(DivisorOf(-32768, -32768) == 32768 && MultipleOf(1073741824, 32768) == 32768);
static_assert(MultipleOf(std::int64_t{-32768} * 32767, DivisorOf(-32768, 32767)) == 1073709056);

}  // namespace calculator
