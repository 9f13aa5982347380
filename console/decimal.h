// Decimal text of 64-bit integers: at most a sign and 20 digits.
#pragma once

#include <cstdint>

#include "console/short_string.h"

namespace console {

using DecimalText = LengthPrefixed<20>;

DecimalText SignedToDecimal(std::int64_t value);
DecimalText UnsignedToDecimal(std::uint64_t value);

}  // namespace console
