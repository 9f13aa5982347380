// The report of a fatal run-time error: its number and address, a back-trace, an empty line.
// Which reports a run writes, and in what order, is the queue's to say (process/report_queue.h).
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "console/text_rec.h"
#include "process/fatal_error.h"

namespace process {

using TBackTraceStrFunc = console::ShortString (*)(CodeAddress Addr);

// Turns one code address into one report line; nil stands for DefaultBackTraceLine, so that
// the hook needs no initialised data.
extern TBackTraceStrFunc BackTraceHook;
// The walk counts the frames it has written a line for and stops once the count passes its
// limit, so it writes one line more than the limit: on a terminal at most 9.
inline constexpr std::uint16_t TerminalFrameLimit = 8;

console::ShortString DefaultBackTraceLine(CodeAddress Addr);

// What one report says: its error's number and address, and the frame its walk begins at.
struct ReportRecord {
  std::uint16_t Number;
  const Frame* WalkFrom;
  CodeAddress Address;
};

// Gives the channel the report's text, leaving out its first `skip` bytes: those an earlier
// pass already gave it. A report is always the same text for the same error, so leaving out a
// count of bytes picks up exactly where that pass stopped.
void ComposeReport(const ReportRecord& report, console::TextRec& channel, std::int64_t skip);
void WalkBackTrace(console::TextRec& channel, const Frame* frame);

}  // namespace process
