// The text form of numbers: blanks, a sign, a radix prefix ("$", "x", "X", "0x", "0X" for 16,
// "%" for 2, "&" for 8) and digits, with exact 64-bit limits.
#pragma once

#include <cstdint>

#include "console/short_string.h"

namespace console {

// On failure the result is 0 and errorPosition the position at which the conversion stopped;
// on success errorPosition is 0.
std::int64_t TextToInteger(TextRef text, std::int64_t& errorPosition);

}  // namespace console
