// The divisor line of the dialogue.
#pragma once

#include <cstdint>

namespace calculator {

// DivisorOf the two numbers, after printing it on its own result line.
std::int32_t CommonDivisor(std::int16_t a, std::int16_t b);

}  // namespace calculator
