// Write statements: items in a field of a given width, then the end of the statement or line.
// None of them stops the program; a failure only leaves a number in IoErrorCode.
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "console/text_rec.h"

namespace console {

void WriteString(std::int32_t width, TextRec& channel, TextRef text);
void WriteSigned(std::int32_t width, TextRec& channel, std::int64_t value);
// The program has no unsigned item of its own to write: the report composes its error number
// with UnsignedToDecimal, so that it can take up a text part way through.
void WriteUnsigned(std::int32_t width, TextRec& channel, std::uint64_t value);

void EndWrite(TextRec& channel);
void WriteLineEnd(TextRec& channel);
void FlushChannel(TextRec& channel);

}  // namespace console
