/*
 * Turns the recorded outcome of a run that was given one or two signals into a verdict: an empty
 * string for a pass, else a sentence on the first fault met. The facts recorded at the same
 * boundary of the signal-free run set what is expected. The path is checked first, then how the
 * run ended, then standard output by byte count, and last the reports on standard error. Those are
 * cut apart and parsed before they are matched from the end backwards. Each step relies on the
 * earlier ones having passed, so their order matters.
 */
#include "judge.h"

#include <string.h>

#include <cstdio>
#include <regex>

namespace every_instant {

namespace {

// ParseReports splits the text at these words and the first pattern in ParseOne spells them out
// again, so the two must change together.
constexpr std::string_view Opening = "Runtime error ";

// Pads to 16 upper-case digits, the form the report patterns accept, so addresses can be compared
// as strings: 0x401004 becomes 0000000000401004.
std::string Hex16(std::uint64_t value) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(value));
  return digits;
}

// A short, printable excerpt for a verdict line.
std::string Quoted(const std::string& bytes, std::size_t limit = 48) {
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    // Unsigned, so that a byte above 127 lands in the escape branch and prints as two digits,
    // which is what `escaped` has room for.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      text += "\\n";
    } else if (c < 32 || c > 126) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + (bytes.size() > limit ? "\"..." : "\"");
}

// Reads line by line and stops at the first problem. Text is kept whatever happens, but Number and
// Address are set only once the first line has matched, so Problem has to be looked at before
// them.
Report ParseOne(const std::string& text) {
  static const std::regex first("Runtime error ([0-9]+) at \\$([0-9A-F]{16})");
  static const std::regex walk("  \\$[0-9A-F]{16}");
  Report report;
  report.Text = text;
  std::size_t at = 0;
  // The next line without its LF; false when the text ends before one.
  auto nextLine = [&](std::string& line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string line;
  std::smatch parts;
  if (!nextLine(line)) {
    report.Problem = "cut short in its first line";
    return report;
  }
  if (!std::regex_match(line, parts, first)) {
    report.Problem = "first line " + Quoted(line);
    return report;
  }
  report.Number = std::stoi(parts[1]);
  report.Address = parts[2];
  if (!nextLine(line)) {
    report.Problem = "cut short before its second line";
    return report;
  }
  if (line != "  $" + report.Address) {
    report.Problem = "second line " + Quoted(line) + " does not repeat the address";
    return report;
  }
  // Back-trace lines may be few or none; only the empty line ends a report properly. A report that
  // lacks just its final LF therefore falls out of the loop and counts as cut short.
  while (nextLine(line)) {
    if (line.empty()) {
      // The slice runs up to the next report, so anything after the empty line was written between
      // two reports or after the last.
      if (at != text.size()) report.Problem = "bytes after its closing empty line";
      return report;
    }
    if (!std::regex_match(line, walk)) {
      report.Problem = "back-trace line " + Quoted(line);
      return report;
    }
  }
  report.Problem = "cut short before its closing empty line";
  return report;
}

std::string JudgeOutput(const Reference& reference, const StepFacts& facts,
                        const std::string& out) {
  const std::string& whole = reference.End.Out;
  if (out.size() > whole.size() || whole.compare(0, out.size(), out) != 0) {
    // Finds where the two part, for the message: "one\none\n" against "one\ntwo\n" gives byte 4.
    // Output that only runs on too long parts at the end of the reference.
    std::size_t differs = 0;
    while (differs < out.size() && differs < whole.size() && out[differs] == whole[differs]) {
      ++differs;
    }
    return "stdout is not a prefix of the signal-free output (" + std::to_string(out.size()) +
           " bytes, they part at byte " + std::to_string(differs) + ": " +
           Quoted(out.substr(differs), 24) + ")";
  }
  // No statement runs after the signal, so what reaches the descriptor is exactly what had been
  // produced: fewer bytes were lost, more were written twice (and happen to match what follows).
  const auto size = static_cast<std::int64_t>(out.size());
  // Being a prefix is not enough. With 8 bytes produced, "one\n" is a good prefix but has lost 4;
  // with only 4 produced, all 8 bytes are a prefix too, yet 4 too many.
  if (size < facts.Produced) {
    return "stdout lost bytes: " + std::to_string(size) + " of the " +
           std::to_string(facts.Produced) + " produced by then";
  }
  if (size > facts.Produced) {
    return "stdout holds " + std::to_string(size) + " bytes, only " +
           std::to_string(facts.Produced) + " had been produced by then";
  }
  return {};
}

// A report that a signal must have left: its number, at the instruction where it was taken.
struct SignalReport {
  const char* Which;  // how a verdict names it
  // Serves both as the error number in the report and as the exit status, 216 for SIGSEGV in the
  // tests.
  int Status;
  std::uint64_t TakenAt;
};

std::string JudgeSignalReport(const Report& report, const SignalReport& expected) {
  const std::string which = expected.Which;
  if (!report.Problem.empty()) return which + " is " + report.Problem;
  if (report.Number != expected.Status) {
    return which + " is for error " + std::to_string(report.Number) + ", not " +
           std::to_string(expected.Status);
  }
  if (report.Address != Hex16(expected.TakenAt)) {
    return which + " is at $" + report.Address + ", the signal was taken at $" +
           Hex16(expected.TakenAt);
  }
  return {};
}

// The signals' reports last, in the order given, and before them at most the run's own.
std::string JudgeErrors(const Reference& reference, const StepFacts& facts,
                        const std::vector<SignalReport>& expected, const std::string& err) {
  // From the handler on, a fault is reported whatever start-up had opened by then.
  if (err.empty()) return "stderr is empty";
  const ParsedReports parsed = ParseReports(err);
  if (!parsed.Stray.empty())
    return "stderr starts with bytes of no report: " + Quoted(parsed.Stray);
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (parsed.Reports.size() < expected.size()) {
    return std::to_string(parsed.Reports.size()) + " report(s), the signals alone leave " +
           std::to_string(expected.size());
  }
  // Signal reports are matched from the end. With the run's own report and two for signals, 3 - 2
  // leaves 1 earlier, and expected[0] is held against Reports[1].
  const std::size_t earlier = parsed.Reports.size() - expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::string problem = JudgeSignalReport(parsed.Reports[earlier + i], expected[i]);
        !problem.empty()) {
      return problem;
    }
  }
  if (earlier > 1) return std::to_string(earlier) + " reports before the signal's own";
  // No earlier report is right only if the run had not yet begun one at this point.
  if (earlier == 0) {
    return facts.ReportBegun ? "the report the run was already writing is missing" : "";
  }
  const Report& own = parsed.Reports.front();
  if (reference.End.Err.empty()) {
    return "a report of error " + std::to_string(own.Number) +
           " before the signal's own, which no signal-free run writes";
  }
  // Text reaches up to the next report, so it equals the whole signal-free stderr only when the
  // run's own report is there in full. Problem is consulted afterwards just to word the failure.
  if (own.Text == reference.End.Err) return {};
  if (!own.Problem.empty()) return "the run's own report before the signal's is " + own.Problem;
  return "the report before the signal's own is not the run's own: " + Quoted(own.Text);
}

// What a run that took its signal(s) and let them run out must end with, whatever its reports.
std::string JudgeEnding(const Ending& end, int status) {
  // Comes first because a run killed at its deadline never passes through NoteEnd, so its other
  // ending fields tell nothing.
  if (end.TimedOut) return "hangs";
  if (!end.Exited) return std::string("dies of ") + strsignal(end.StatusOrSignal);
  if (end.StatusOrSignal != status) {
    return "exit status " + std::to_string(end.StatusOrSignal) + ", not " + std::to_string(status);
  }
  return {};
}

// With the default action still in force, the injected signal itself must kill the run. Output and
// reports are not looked at here.
std::string JudgeBeforeHandler(const Injection& injection, const Ending& end) {
  if (end.TimedOut) return "hangs";
  if (!end.Exited && end.StatusOrSignal == injection.Signal) return {};
  return std::string("ends with ") + (end.Exited ? "exit status " : "signal ") +
         std::to_string(end.StatusOrSignal) + ", before its handler is in place it must die of " +
         strsignal(injection.Signal);
}

}  // namespace

ParsedReports ParseReports(const std::string& text) {
  ParsedReports parsed;
  std::size_t start = text.find(Opening);
  // Without any opening, `start` is npos: the whole text becomes Stray and the loop is skipped.
  parsed.Stray = text.substr(0, start);
  while (start != std::string::npos) {
    // Searches past the current opening, or it would find the same one again. For the last report
    // `next` is npos, and substr clamps the huge length to the end of the text.
    const std::size_t next = text.find(Opening, start + Opening.size());
    parsed.Reports.push_back(ParseOne(text.substr(start, next - start)));
    start = next;
  }
  return parsed;
}

std::string Judge(const Reference& reference, const Injection& injection, const PointRun& run) {
  if (!run.Problem.empty()) return run.Problem;
  // Point must be a valid index into Steps; nothing checks it here.
  const StepFacts& facts = reference.Steps[run.Point];
  if (run.Rip != facts.Rip) {
    return "the run took another path: at $" + Hex16(run.Rip) +
           " where the signal-free run was at $" + Hex16(facts.Rip);
  }
  const auto handler = reference.HandlerFrom.find(injection.Signal);
  // If the handler is in place from boundary 2, a signal at point 1 must kill the run, while one
  // at point 2 must be reported. A signal with no entry has no handler at any point.
  if (handler == reference.HandlerFrom.end() || run.Point < handler->second) {
    return JudgeBeforeHandler(injection, run.End);
  }
  const Ending& end = run.End;
  if (end.TimedOut) return "hangs";
  // Resume does not count the signal that DeliverAndFinish passes with the restart, so any count
  // is a further one.
  if (end.SignalsTaken > 0) {
    return "takes " + std::to_string(end.SignalsTaken) + " more signal(s), the first " +
           strsignal(end.FirstSignalTaken) + (end.Exited ? "" : ", and dies of one");
  }
  if (std::string problem = JudgeEnding(end, injection.Status); !problem.empty()) return problem;
  if (std::string problem = JudgeOutput(reference, facts, end.Out); !problem.empty())
    return problem;
  return JudgeErrors(reference, facts, {{"the last report", injection.Status, run.Rip}}, end.Err);
}

// HandlerFrom is not consulted, so the caller must pick a point where the first signal's handler
// is already in place.
std::string JudgePair(const Reference& reference, const Injection& first, const Injection& second,
                      const PointRun& run) {
  if (!run.Problem.empty()) return run.Problem;
  const StepFacts& facts = reference.Steps[run.Point];
  if (run.Rip != facts.Rip) {
    return "the run took another path: at $" + Hex16(run.Rip) +
           " where the signal-free run was at $" + Hex16(facts.Rip);
  }
  const Ending& end = run.End;
  if (end.TimedOut) return "hangs";
  // Sent, the second signal is taken once: where it was sent, or where the first handler lets it
  // in after holding it off.
  if (end.SignalsTaken == 0 || end.FirstSignalTaken != second.Signal) {
    return std::string("the second signal, ") + strsignal(second.Signal) + ", is never taken";
  }
  // Unlike in Judge, one signal is expected in the count: SendAndFinish queues it, and Resume sees
  // it arrive as a stop.
  if (end.SignalsTaken > 1) {
    return "takes " + std::to_string(end.SignalsTaken - 1) + " more signal(s) after the second" +
           (end.Exited ? "" : ", and dies of one");
  }
  // The place of taking, not SecondRip: a signal sent at 0x402010 but held off until 0x402040 must
  // be reported at 0x402040.
  const std::uint64_t secondTakenAt = end.FirstSignalAt;
  if (std::string problem = JudgeEnding(end, second.Status); !problem.empty()) return problem;
  if (std::string problem = JudgeOutput(reference, facts, end.Out); !problem.empty())
    return problem;
  // Both reports are required, in this order, though the exit status checked above is the second's
  // alone.
  return JudgeErrors(reference, facts,
                     {{"the first signal's report", first.Status, run.Rip},
                      {"the second signal's report", second.Status, secondTakenAt}},
                     end.Err);
}

}  // namespace every_instant
