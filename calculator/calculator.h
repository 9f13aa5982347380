// The dialogue: two whole numbers in, their greatest common divisor and least common multiple out.
#pragma once

#include <cstdint>

namespace calculator {

extern std::int16_t NumberA;
extern std::int16_t NumberB;
extern std::int32_t LeastMultiple;

// Numbers outside the 16-bit range end the run with this run-time error.
inline constexpr std::int32_t NumberOutOfRange = 201;

// DivisorOf the two numbers, after printing it on its own result line.
std::int32_t CommonDivisor(std::int16_t a, std::int16_t b);

// Ends the run with NumberOutOfRange, reported at the caller, when the value is no 16-bit number.
void CheckNumberRange(std::int64_t value);

}  // namespace calculator

extern "C" [[noreturn]] void CalculatorMain();
