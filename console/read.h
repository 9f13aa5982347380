// Read statements on an input channel: one integer per token, and the end of an input line.
// End of input is not an error; failures only leave a number in IoErrorCode.
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "console/text_rec.h"

namespace console {

// A blank is any byte from 0 to 32: line ends, tabs and all other control characters included.
inline constexpr bool IsBlank(char byte) { return static_cast<unsigned char>(byte) <= 32; }

void ReadInteger(TextRec& channel, std::int64_t& value);
void EndReadLine(TextRec& channel);

}  // namespace console
