/*
 * Reports fill the array from the front and are not removed; progress lives in counters that
 * outlast a call. WriteFatalReport, entered again after an interruption, therefore resumes from
 * them, and LastReportGivenNumber reads the same counters.
 */
#include "process/report_queue.h"

#include "console/channels.h"
#include "console/drain_progress.h"

namespace process {

constinit ReportRecord Reports[ReportQueueCapacity]{};
constinit unsigned ReportsQueued = 0;
constinit unsigned ReportsFinished = 0;
constinit unsigned ReportsBegun = 0;
constinit std::int64_t ReportStart = 0;

void QueueReport(std::uint16_t number, CodeAddress address, const Frame* walkFrom) {
  const unsigned slot = ReportsQueued;
  if (slot == ReportQueueCapacity) return;
  Reports[slot] = {number, walkFrom, address};
  console::SignalFence();
  // A fault before this store leaves the slot uncounted, so no half-filled record is written out.
  ReportsQueued = slot + 1;
}

void WriteFatalReport() {
  console::TextRec& channel = console::DiagnosticErr;
  while (ReportsFinished < ReportsQueued) {
    const unsigned next = ReportsFinished;
    // Already equal when a fault cut this report short; ReportStart must then stay. Begun at 100
    // with the channel now at 140, ComposeReport gets 40.
    if (ReportsBegun != next + 1) {
      ReportStart = console::ChannelPosition(channel);
      console::SignalFence();
      ReportsBegun = next + 1;
    }
    ComposeReport(Reports[next], channel, console::ChannelPosition(channel) - ReportStart);
    console::SignalFence();
    ReportsFinished = next + 1;
  }
}

std::uint16_t LastReportGivenNumber() {
  // A report marked begun counts only once a byte of it is in: a fault may come between the mark
  // and its first byte.
  if (ReportsBegun > ReportsFinished &&
      console::ChannelPosition(console::DiagnosticErr) > ReportStart) {
    return Reports[ReportsBegun - 1].Number;
  }
  return ReportsFinished > 0 ? Reports[ReportsFinished - 1].Number : 0;
}

}  // namespace process
