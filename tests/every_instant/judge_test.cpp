// The checker's verdicts on made-up outcomes: a judge that let a fault through would make every
// run of the checker pass, so each way a run can go wrong is shown to it once here.
#include "judge.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/rows.h"

namespace every_instant {
namespace {

using test_kit::RowName;

constexpr std::uint64_t FirstRip = 0x401000;
constexpr Injection Segv{SIGSEGV, 216};

std::string ReportText(int number, const char* address) {
  return "Runtime error " + std::to_string(number) + " at $" + address + "\n  $" + address +
         "\n  $0000000000401234\n\n";
}

// Boundary k stands at FirstRip + k. The handler is in place from boundary 2, before any text;
// at boundary 3 "one\n" has been produced, and at boundary 4 all of "one\ntwo\n". In the run with
// an error of its own, its report is under way from boundary 3.
Reference MadeUpReference(bool ownError) {
  Reference reference;
  for (std::size_t k = 0; k < 5; ++k) {
    StepFacts facts;
    facts.Rip = FirstRip + k;
    facts.Produced = k < 3 ? 0 : k == 3 ? 4 : 8;
    facts.ReportBegun = ownError && k >= 3;
    reference.Steps.push_back(facts);
  }
  reference.End.Exited = true;
  reference.End.StatusOrSignal = ownError ? 106 : 0;
  reference.End.Out = "one\ntwo\n";
  if (ownError) reference.End.Err = ReportText(106, "0000000000401100");
  reference.HandlerFrom[SIGSEGV] = 2;
  return reference;
}

// The address of the stop at boundary 4, and of the stop at boundary 3.
const char* const At4 = "0000000000401004";
const char* const At3 = "0000000000401003";

struct JudgeRow : test_kit::Row {
  bool OwnError;  // the signal-free run ends with a report of its own
  std::size_t Point;
  Ending End;
  const char* Expect;  // a piece of the verdict; empty for a pass
  std::uint64_t RipShift = 0;
};

Ending Exit(int status, std::string out, std::string err) {
  Ending end;
  end.Exited = true;
  end.StatusOrSignal = status;
  end.Out = std::move(out);
  end.Err = std::move(err);
  return end;
}

Ending KilledBy(int signal) {
  Ending end;
  end.StatusOrSignal = signal;
  return end;
}

Ending With(Ending end, bool timedOut, int signalsTaken) {
  end.TimedOut = timedOut;
  end.SignalsTaken = signalsTaken;
  end.FirstSignalTaken = signalsTaken > 0 ? SIGSEGV : 0;
  return end;
}

std::vector<JudgeRow> Rows() {
  const std::string report = ReportText(216, At4);
  const std::string own106 = ReportText(106, "0000000000401100");
  const std::string whole = "one\ntwo\n";
  return {
      {"KilledBeforeHandler", false, 1, KilledBy(SIGSEGV), ""},
      {"SilentBeforeTheChannelsAreOpen", false, 2, Exit(216, "", ""), "stderr is empty"},
      {"OutputThenReport", false, 4, Exit(216, whole, report), ""},
      {"OwnReportThenSignals", true, 4, Exit(216, whole, own106 + report), ""},
      {"ExitsBeforeHandler", false, 1, Exit(216, "", ""), "before its handler"},
      {"Hangs", false, 4, With(Exit(216, whole, report), true, 0), "hangs"},
      {"TakesAnotherSignal", false, 4, With(Exit(216, whole, report), false, 1), "more signal"},
      {"DiesAfterHandler", false, 4, KilledBy(SIGSEGV), "dies of"},
      {"WrongStatus", false, 4, Exit(0, whole, report), "exit status 0"},
      {"OutputTwice", false, 4, Exit(216, "one\none\n", report), "not a prefix"},
      {"OutputLost", false, 4, Exit(216, "one\n", report), "lost bytes"},
      {"OutputAheadOfTheRun", false, 3, Exit(216, whole, ReportText(216, At3)),
       "had been produced"},
      {"NoReport", false, 4, Exit(216, whole, ""), "stderr is empty"},
      {"ReportCutShort", false, 4, Exit(216, whole, report.substr(0, report.size() - 1)),
       "cut short"},
      {"ReportAtAnotherAddress", false, 4, Exit(216, whole, ReportText(216, At3)),
       "the signal was taken at"},
      {"ReportWithAnotherNumber", false, 4, Exit(216, whole, ReportText(200, At4)), "not 216"},
      {"ReportTwice", false, 4, Exit(216, whole, report + report), "before the signal's own"},
      {"BytesBeforeReport", false, 4, Exit(216, whole, "x" + report), "bytes of no report"},
      {"AnotherPath", false, 4, Exit(216, whole, report), "another path", 1},
      {"OwnReportMissing", true, 4, Exit(216, whole, report), "already writing is missing"},
      {"OwnReportCutShort", true, 4, Exit(216, whole, own106.substr(0, 30) + report),
       "own report before the signal's is cut short"},
      {"SignalReportTwiceAfterOwnError", true, 4, Exit(216, whole, report + report),
       "is not the run's own"},
      {"OwnReportTwice", true, 4, Exit(216, whole, own106 + own106 + report), "2 reports"},
  };
}

class JudgeTest : public testing::TestWithParam<JudgeRow> {};

TEST_P(JudgeTest, Verdict) {
  const JudgeRow& row = GetParam();
  PointRun run;
  run.Point = row.Point;
  run.Rip = FirstRip + row.Point + row.RipShift;
  run.End = row.End;
  const std::string verdict = Judge(MadeUpReference(row.OwnError), Segv, run);
  if (*row.Expect == '\0') {
    EXPECT_EQ(verdict, "");
  } else {
    EXPECT_NE(verdict.find(row.Expect), std::string::npos) << verdict;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, JudgeTest, testing::ValuesIn(Rows()), RowName{});

// A pair: SIGSEGV at boundary 4, then SIGFPE sent a few steps into its handler and taken there,
// at SecondAt, or held off and taken where the handler lets it in, at LetInAt.
constexpr Injection Fpe{SIGFPE, 200};
const char* const SecondAt = "0000000000402010";
const char* const LetInAt = "0000000000402040";

struct PairRow : test_kit::Row {
  bool OwnError;
  Ending End;
  const char* Expect;  // a piece of the verdict; empty for a pass
};

Ending TakenAt(Ending end, std::uint64_t rip, int signals = 1) {
  end.SignalsTaken = signals;
  end.FirstSignalTaken = SIGFPE;
  end.FirstSignalAt = rip;
  return end;
}

std::vector<PairRow> PairRows() {
  const std::string first = ReportText(216, At4);
  const std::string second = ReportText(200, SecondAt);
  const std::string letIn = ReportText(200, LetInAt);
  const std::string own106 = ReportText(106, "0000000000401100");
  const std::string whole = "one\ntwo\n";
  constexpr std::uint64_t Sent = 0x402010;
  constexpr std::uint64_t LetIn = 0x402040;
  return {
      {"BothReports", false, TakenAt(Exit(200, whole, first + second), Sent), ""},
      {"HeldOffThenLetIn", false, TakenAt(Exit(200, whole, first + letIn), LetIn), ""},
      {"OwnReportThenBoth", true, TakenAt(Exit(200, whole, own106 + first + second), Sent), ""},
      {"FirstReportLost", false, TakenAt(Exit(200, whole, second), Sent),
       "the signals alone leave 2"},
      {"FirstReportNamesTheHandler", false, TakenAt(Exit(200, whole, second + second), Sent),
       "first signal's report is for error 200"},
      {"FirstReportCutShort", false, TakenAt(Exit(200, whole, first.substr(0, 40) + second), Sent),
       "first signal's report is cut short"},
      {"SecondWhereSentThoughHeldOff", false, TakenAt(Exit(200, whole, first + second), LetIn),
       "the signal was taken at $0000000000402040"},
      {"StatusOfTheFirst", false, TakenAt(Exit(216, whole, first + second), Sent),
       "exit status 216, not 200"},
      {"OutputTwice", false, TakenAt(Exit(200, "one\ntwo\none\ntwo\n", first + second), Sent),
       "not a prefix"},
      {"FirstReportTwice", false, TakenAt(Exit(200, whole, first + first + second), Sent),
       "before the signal's own"},
      {"SecondNeverTaken", false, Exit(216, whole, first), "never taken"},
      {"AnotherSignalStill", false, TakenAt(Exit(200, whole, first + second), Sent, 2),
       "more signal"},
  };
}

class JudgePairTest : public testing::TestWithParam<PairRow> {};

TEST_P(JudgePairTest, Verdict) {
  const PairRow& row = GetParam();
  PointRun run;
  run.Point = 4;
  run.Rip = FirstRip + 4;
  run.End = row.End;
  run.SecondStep = 16;
  run.SecondRip = 0x402010;
  const std::string verdict = JudgePair(MadeUpReference(row.OwnError), Segv, Fpe, run);
  if (*row.Expect == '\0') {
    EXPECT_EQ(verdict, "");
  } else {
    EXPECT_NE(verdict.find(row.Expect), std::string::npos) << verdict;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, JudgePairTest, testing::ValuesIn(PairRows()), RowName{});

}  // namespace
}  // namespace every_instant
