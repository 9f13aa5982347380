// Every report the run owes, in the order their errors were recorded; WriteFatalReport writes
// each of them once. The queue keeps the first few; a later error is dropped with its report.
#pragma once

#include <cstdint>

#include "process/fatal_error.h"
#include "process/fatal_report.h"

namespace process {

inline constexpr unsigned ReportQueueCapacity = 8;

// The queue's state, kept apart from the fatal error variables, which always hold the latest
// error alone. A fault signal may end the program while a report is on its way out, or before
// one is begun, or twice in a row; the exit sequence that it starts again finishes the report
// under way, then writes every later one, each whole and once: the store order that makes it so
// is signal safety's "Reports in a queue" (docs/signal-safety.md).
extern ReportRecord Reports[ReportQueueCapacity];
// Counted by QueueReport alone, after it has filled the slot.
extern unsigned ReportsQueued;
extern unsigned ReportsFinished;
// Equal to ReportsFinished + 1 while report ReportsFinished is under way, and ReportStart holds.
extern unsigned ReportsBegun;
// The error channel's position where the report under way began.
extern std::int64_t ReportStart;

inline bool ReportQueueIsFull() { return ReportsQueued == ReportQueueCapacity; }
void QueueReport(std::uint16_t number, CodeAddress address, const Frame* walkFrom);

// Writes every queued report not yet finished on DiagnosticErr, going on with one a fault cut
// short.
void WriteFatalReport();
// The number of the last report the error channel holds any byte of, finished or cut short; 0
// when it holds none. Past the exit passes that write reports, the run ends with it.
std::uint16_t LastReportGivenNumber();

}  // namespace process
