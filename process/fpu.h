// The floating-point control settings the program runs under.
#pragma once

#include <cstdint>

namespace process {

// Invalid operation, division by zero and overflow raise a fault; denormal operand, underflow
// and precision are masked; 64-bit significand, round to nearest.
inline constexpr std::uint16_t FpuControlDefault = 0x1332;
// The same three faults unmasked and the same three masked for SSE; no flush to zero.
inline constexpr std::uint32_t MxcsrDefault = 0x1900;

// Clears the x87 state (flags, register stack), then loads both defaults.
void ResetFpu();

}  // namespace process
