// The dialogue: two whole numbers in, their greatest common divisor and least common multiple out.
#pragma once

#include <cstdint>

namespace calculator {

// DivisorOf the two numbers, after printing it on its own result line.
std::int32_t CommonDivisor(std::int16_t a, std::int16_t b);

}  // namespace calculator

extern "C" [[noreturn]] void CalculatorMain();
