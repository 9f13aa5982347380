// The report of a fatal run-time error: its number and address, a back-trace, an empty line.
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "console/text_rec.h"
#include "process/fatal_error.h"

namespace process {

using TBackTraceStrFunc = console::ShortString (*)(CodeAddress Addr);

// Turns one code address into one report line.
extern TBackTraceStrFunc BackTraceHook;
// On a terminal the walk stops after this many lines and one more.
extern std::uint16_t TerminalFrameLimit;

// Exactly 16 upper-case hexadecimal digits, most significant first.
console::LengthPrefixed<16> HexAddress(CodeAddress address);
console::ShortString DefaultBackTraceLine(CodeAddress Addr);

void WriteFatalReport();
void WalkBackTrace(console::TextRec& channel, const Frame* frame);

}  // namespace process
