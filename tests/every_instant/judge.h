// The verdict on one point: the run stopped after k instructions, given a signal there and let
// run out, against what the signal-free run says it may and must leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "traced_run.h"

namespace every_instant {

// One fatal-error report, as it stands on standard error.
struct Report {
  std::string Text;
  int Number = -1;
  std::string Address;  // the 16 hex digits of its first line
  std::string Problem;  // empty when the report is whole and well formed
};

struct ParsedReports {
  std::string Stray;  // bytes before the first report
  std::vector<Report> Reports;
};

// Every report starts with the same words, so a report cut short ends where the next begins.
ParsedReports ParseReports(const std::string& text);

// The signal and the status it must end the run with.
struct Injection {
  int Signal;
  int Status;
};

// What the checker saw of one point's run.
struct PointRun {
  std::size_t Point = 0;
  std::string Problem;  // set when the run could not be brought to the point
  std::uint64_t Rip = 0;
  Ending End;
  // A pair: the second signal, given this many instructions into the first one's handler, at
  // SecondRip.
  std::size_t SecondStep = 0;
  std::uint64_t SecondRip = 0;
};

// Empty when the point passes, else the first thing wrong with it.
std::string Judge(const Reference& reference, const Injection& injection, const PointRun& run);

// The same for a pair: `first` at the point, `second` sent at a step of its handler. Both
// reports follow whatever the run had begun, each whole, the first at the point's instruction,
// the second where it was taken: where it was sent, or where the handler let it in after
// holding it off. The run ends with the second's number.
std::string JudgePair(const Reference& reference, const Injection& first, const Injection& second,
                      const PointRun& run);

}  // namespace every_instant
