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

// On a channel with a flush slot (a terminal), sends what the statement wrote, even while an
// error is pending.
void EndWrite(TextRec& channel);
// On a terminal also sends the line, as EndWrite does.
void WriteLineEnd(TextRec& channel);
// Sends what waits; does nothing while an error is pending.
void FlushChannel(TextRec& channel);

}  // namespace console
