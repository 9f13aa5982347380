// The report of a fatal run-time error: its number and address, a back-trace, an empty line.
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
// On a terminal the walk stops after this many lines and one more.
inline constexpr std::uint16_t TerminalFrameLimit = 8;

console::ShortString DefaultBackTraceLine(CodeAddress Addr);

// Every report the run owes, in the order their errors were recorded; WriteFatalReport writes
// each of them once. The queue keeps the first few; a later error is dropped with its report.
inline constexpr unsigned ReportQueueCapacity = 8;
// Counted by QueueReport alone, after it has filled the slot.
extern unsigned ReportsQueued;
inline bool ReportQueueIsFull() { return ReportsQueued == ReportQueueCapacity; }
void QueueReport(std::uint16_t number, CodeAddress address, const Frame* walkFrom);

void WriteFatalReport();
// The number of the last report the error channel holds any byte of, finished or cut short; 0
// when it holds none. Past the exit passes that write reports, the run ends with it.
std::uint16_t LastReportGivenNumber();
void WalkBackTrace(console::TextRec& channel, const Frame* frame);

}  // namespace process
