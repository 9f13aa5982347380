// One pair of 16-bit numbers through the divisor and multiple routines, next to what the standard
// library says about the same pair.
#pragma once

#include <cstdint>
#include <numeric>

#include "calculator/arithmetic.h"

namespace arithmetic_check {

struct PairOutcome {
  std::int16_t A;
  std::int16_t B;
  std::int64_t Divisor;
  std::int64_t Multiple;
  std::int64_t ExpectedDivisor;
  std::int64_t ExpectedMultiple;

  bool Agrees() const { return Divisor == ExpectedDivisor && Multiple == ExpectedMultiple; }
};

// In 64 bits the standard routines see -32768 as the magnitude 32768 it stands for.
inline PairOutcome CheckPair(std::int16_t a, std::int16_t b) {
  const std::int64_t wideA = a;
  const std::int64_t wideB = b;
  PairOutcome outcome{a, b, 0, 0, std::gcd(wideA, wideB), std::lcm(wideA, wideB)};
  outcome.Divisor = calculator::DivisorOf(a, b);
  // A divisor of 0 has no multiple: the program divides by it on purpose, to fault. A wrong 0 for
  // any other pair shows up as a wrong divisor instead of ending the check.
  if (outcome.Divisor != 0) {
    outcome.Multiple =
        calculator::MultipleOf(wideA * wideB, static_cast<std::int32_t>(outcome.Divisor));
  }
  return outcome;
}

}  // namespace arithmetic_check
