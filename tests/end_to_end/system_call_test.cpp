// The program as the kernel sees it: the exact system calls of a run, and the runs in which
// strace gives some of those calls answers of its own making.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/fault_signals.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Io;
using test_kit::Outcome;
using test_kit::RowName;
using test_kit::RunToEnd;
using test_kit::TempFile;

// The system calls of one run under strace, one line each from execve on, execve excluded;
// nothing when strace cannot trace here, with the reason in `why`. An injection has strace
// answer the calls it names itself (its -e inject= argument).
std::optional<std::vector<std::string>> TraceRun(std::array<Io, 3> io, Outcome& outcome,
                                                 std::string& why,
                                                 const std::string& injection = "") {
  TempFile trace;
  std::vector<std::string> argv = {"strace", "-f", "-o", trace.Path()};
  if (!injection.empty()) argv.insert(argv.end(), {"-e", "inject=" + injection});
  argv.emplace_back(ProgramPath);
  outcome = RunToEnd(argv, std::move(io));
  if (!outcome.Started) {
    why = "strace cannot be started: " + outcome.StartError;
    return std::nullopt;
  }
  static const std::regex processPrefix("^[0-9]+ +");
  std::vector<std::string> calls;
  bool executed = false;
  std::istringstream lines(trace.Contents());
  std::string line;
  while (std::getline(lines, line)) {
    line = std::regex_replace(line, processPrefix, "");
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
    if (executed) {
      calls.push_back(line);
    } else if (line.rfind("execve(", 0) == 0 && line.find(" = 0") != std::string::npos) {
      executed = true;
    }
  }
  if (!executed) {
    why = "strace cannot trace here (ptrace not permitted?): " + outcome.Err;
    return std::nullopt;
  }
  return calls;
}

// The handled signals as a pattern for strace's print of a set of them, its brackets escaped.
std::string FaultSignalSet() {
  const std::string set = test_kit::StraceSignalSet();
  return "\\[" + set.substr(1, set.size() - 2) + "\\]";
}

std::string FaultSignalsUnblocked() {
  return "rt_sigprocmask\\(SIG_UNBLOCK, " + FaultSignalSet() + ", NULL, 8\\) += 0";
}

std::string Listing(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += "\n  " + call;
  return text;
}

TEST(SystemCalls, NormalRunThroughPipesMakesOnlyItsOwnCalls) {
  const std::string dialogue = Dialogue("12", "18", "6", "36");
  Outcome outcome;
  std::string why;
  const auto calls =
      TraceRun({Io::Input("12\n18\n\n"), Io::Capture(), Io::Capture()}, outcome, why);
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(outcome.Out, dialogue);

  // Handlers and the unblocking of their signals, then the terminal test of each output channel,
  // then one read for all the input and, at exit, one write for all the output.
  std::vector<std::string> expected;
  for (const int signal : test_kit::HandledSignalsInOrder()) {
    expected.push_back("rt_sigaction\\(SIG" + test_kit::SignalAbbreviation(signal) +
                       ", \\{.*sa_mask=" + FaultSignalSet() + ", .*");
  }
  expected.push_back(FaultSignalsUnblocked());
  expected.insert(expected.end(), {
                                      "ioctl\\(1, TCGETS\\b.*",
                                      "ioctl\\(2, TCGETS\\b.*",
                                      "ioctl\\(1, TCGETS\\b.*",
                                      "ioctl\\(2, TCGETS\\b.*",
                                      "read\\(0, .*, 256\\) += 7",
                                      "write\\(1, .*, " + std::to_string(dialogue.size()) +
                                          "\\) += " + std::to_string(dialogue.size()),
                                      "exit_group\\(0\\) += \\?",
                                  });
  ASSERT_EQ(calls->size(), expected.size()) << Listing(*calls);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match((*calls)[i], std::regex(expected[i])))
        << "call " << i + 1 << " is " << (*calls)[i] << ", not " << expected[i];
  }
}

// The division fault's handler lets every fault signal in again before the report begins
// (its walk asks whether standard error is a terminal): a second fault from then on finishes
// this report and adds its own, where one held off would kill the run unreported.
TEST(SystemCalls, DivisionFaultUnblocksTheFaultSignalsBeforeItsReport) {
  Outcome outcome;
  std::string why;
  const auto calls = TraceRun({Io::Input("0\n0\n"), Io::Capture(), Io::Capture()}, outcome, why);
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(200)) << outcome;

  const std::vector<std::string> expected = {
      "read\\(0, .*, 256\\) += 4",
      FaultSignalsUnblocked(),
      "ioctl\\(2, TCGETS\\b.*",
      "write\\(1, .*",
      "write\\(2, \"Runtime error 200 at .*",
      "exit_group\\(200\\) += \\?",
  };
  ASSERT_GE(calls->size(), expected.size()) << Listing(*calls);
  const std::size_t from = calls->size() - expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(std::regex_match((*calls)[from + i], std::regex(expected[i])))
        << "call " << from + i + 1 << " is " << (*calls)[from + i] << ", not " << expected[i];
  }
}

// Standard error on a terminal, standard output in a file: every write of the report comes
// before the one write of the calculator's text.
TEST(SystemCalls, ReportOnTerminalIsWrittenBeforeTextGoesToFile) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  TempFile file;
  Outcome outcome;
  std::string why;
  const auto calls =
      TraceRun({Io::Input("abc\n"), Io::Open(file.Path(), O_WRONLY | O_TRUNC), Io::Terminal()},
               outcome, why);
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(106)) << outcome;
  EXPECT_EQ(file.Contents(), PromptA);
  EXPECT_TRUE(ParseReport(outcome.Terminal).has_value()) << outcome;

  std::vector<std::size_t> reportWrites, textWrites;
  for (std::size_t i = 0; i < calls->size(); ++i) {
    if ((*calls)[i].rfind("write(2, ", 0) == 0) reportWrites.push_back(i);
    if ((*calls)[i].rfind("write(1, ", 0) == 0) textWrites.push_back(i);
  }
  ASSERT_FALSE(reportWrites.empty()) << Listing(*calls);
  ASSERT_EQ(textWrites.size(), 1U) << Listing(*calls);
  EXPECT_LT(reportWrites.back(), textWrites.front()) << Listing(*calls);
}

// A fault of the program's own at every write (strace has the kernel send a SIGSEGV as each
// write begins, SI_KERNEL, not one sent from outside), standard error a terminal, whose write the
// pending signal cuts off before it takes a byte: each fault starts the exit sequence again.
// After the dialogue's write, the first fault's, the second to fourth passes each try the report
// and the fifth only flushes, four writes to standard error in all; the sixth ends the run.
TEST(SystemCalls, FaultAtEveryWriteEndsAfterTheFourPassesAndTheFlush) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  Outcome outcome;
  std::string why;
  const auto calls = TraceRun({Io::Input("12\n18\n\n"), Io::Capture(), Io::Terminal()}, outcome,
                              why, "write:signal=SIGSEGV");
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(216)) << outcome << Listing(*calls);
  EXPECT_EQ(outcome.Out, Dialogue("12", "18", "6", "36"));
  std::size_t reportWrites = 0;
  for (const std::string& call : *calls) reportWrites += call.rfind("write(2, ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(reportWrites, 4U) << Listing(*calls);
}

// --- Answers the kernel may give, made up by strace ---

// A call that strace answers itself is never made: an injected short write claims bytes that go
// nowhere, which are then missing from what arrives, and an injected failure moves no byte.
// Each row names how its run differs from the same run undisturbed.
struct AnswerSetting {
  std::string Injection;
  std::string Input = "12\n18\n\n";
  bool OutputOnTerminal = false;
  // The bytes that a short write claimed, from the start of standard output or of the report.
  std::size_t OutputLost = 0;
  std::size_t ReportLost = 0;
  // A fault signal sent with the answer ends the run with this number and a report of its own,
  // after everything the undisturbed run wrote; else the run ends as that one does.
  int Fault = 0;
};

// The name stands before the setting's braces, in which a row gives its fields by name.
struct AnswerRow : test_kit::Row, AnswerSetting {};

class InjectedAnswer : public testing::TestWithParam<AnswerRow> {};

// Every byte the undisturbed run writes arrives once, in order, and nothing else: a write goes on
// with exactly the bytes that remain, a report after a fault resumes exactly where its write
// stopped, and an interrupted call is made again.
TEST_P(InjectedAnswer, EveryByteNotClaimedArrivesOnceAndNothingElse) {
  const AnswerRow& row = GetParam();
  if (row.OutputOnTerminal) TEST_KIT_SKIP_WITHOUT_TERMINAL();
  const Outcome undisturbed = RunProgram(row.Input);
  ASSERT_TRUE(undisturbed.Exited) << undisturbed;
  ASSERT_GE(undisturbed.Out.size(), row.OutputLost);
  ASSERT_GE(undisturbed.Err.size(), row.ReportLost);

  Outcome outcome;
  std::string why;
  const auto calls = TraceRun(
      {Io::Input(row.Input), row.OutputOnTerminal ? Io::Terminal() : Io::Capture(), Io::Capture()},
      outcome, why, row.Injection);
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(row.Fault != 0 ? row.Fault : undisturbed.ExitStatusOrSignal))
      << outcome << Listing(*calls);
  EXPECT_EQ(row.OutputOnTerminal ? outcome.Terminal : outcome.Out,
            undisturbed.Out.substr(row.OutputLost))
      << Listing(*calls);
  const std::string before = undisturbed.Err.substr(row.ReportLost);
  if (row.Fault == 0) {
    EXPECT_EQ(outcome.Err, before) << Listing(*calls);
    return;
  }
  ASSERT_EQ(outcome.Err.substr(0, before.size()), before) << Listing(*calls);
  const std::optional<Report> report = ParseReport(outcome.Err.substr(before.size()));
  ASSERT_TRUE(report.has_value()) << testing::PrintToString(outcome.Err);
  EXPECT_EQ(report->Number, static_cast<unsigned>(row.Fault));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, InjectedAnswer,
    testing::Values(
        // The one write at exit takes 30 bytes; the next one must send the rest and no more.
        AnswerRow{"ShortWriteOnAPipe", {.Injection = "write:retval=30:when=1", .OutputLost = 30}},
        // The first prompt's write takes 5 of its 15 bytes.
        AnswerRow{
            "ShortWriteOnATerminal",
            {.Injection = "write:retval=5:when=1", .OutputOnTerminal = true, .OutputLost = 5}},
        // The report's write at exit takes its first line, and a fault signal comes with the
        // answer: the exit sequence that the fault starts again sends the rest of that report
        // from its second line on, then the fault's own.
        AnswerRow{"ShortReportWriteThenAFault",
                  {.Injection = "write:retval=39:signal=SIGSEGV:when=2",
                   .Input = "abc\n",
                   .ReportLost = 39,
                   .Fault = 216}},
        AnswerRow{"ReadInterruptedOnce", {.Injection = "read:error=EINTR:when=1"}},
        AnswerRow{"ReadInterruptedTenTimes", {.Injection = "read:error=EINTR:when=1..10"}},
        AnswerRow{"WriteInterruptedOnce", {.Injection = "write:error=EINTR:when=1"}},
        AnswerRow{"WriteInterruptedTenTimes", {.Injection = "write:error=EINTR:when=1..10"}}),
    RowName{});

// A fault signal on the way back from one of start-up's terminal tests, before every
// channel is open: the fatal path opens the rest itself, and the report reaches standard error.
// A second one in a terminal test of that opening starts it again, and both reports follow.
struct StartUpFaultRow : test_kit::Row {
  std::string When;  // the ioctl calls that strace answers with a SIGSEGV, counted from 1
  std::size_t Reports;
};

class FaultInATerminalTest : public testing::TestWithParam<StartUpFaultRow> {};

TEST_P(FaultInATerminalTest, EndsWithEveryReportAndNoText) {
  const StartUpFaultRow& row = GetParam();
  Outcome outcome;
  std::string why;
  const auto calls = TraceRun({Io::Input("12\n18\n\n"), Io::Capture(), Io::Capture()}, outcome, why,
                              "ioctl:signal=SIGSEGV:when=" + row.When);
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(216)) << outcome << Listing(*calls);
  EXPECT_EQ(outcome.Out, "");
  const std::optional<std::vector<Report>> reports = ParseReports(outcome.Err);
  ASSERT_TRUE(reports.has_value()) << outcome << Listing(*calls);
  EXPECT_EQ(reports->size(), row.Reports) << outcome.Err;
  for (const Report& report : *reports) EXPECT_EQ(report.Number, 216U);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FaultInATerminalTest,
    testing::Values(StartUpFaultRow{"FirstOfStartUp", "1", 1},
                    StartUpFaultRow{"SecondOfStartUp", "2", 1},
                    StartUpFaultRow{"ThirdOfStartUp", "3", 1},
                    StartUpFaultRow{"FourthOfStartUp", "4", 1},
                    // The fatal path's opening begins again with standard output's channel.
                    StartUpFaultRow{"FirstOfStartUpThenFirstOfTheFatalPath", "1..2", 2},
                    // Only the report's channel is left to open.
                    StartUpFaultRow{"FourthOfStartUpThenTheFatalPaths", "4..5", 2}),
    RowName{});

// A read that fails ends the run at its check with the error's own number: every raw answer
// from -1 to -4095 is a failure, and the kernel's number is the program's unless the program
// maps it (an unlisted number stands for itself, its status cut to 255).
struct RefusedReadRow : test_kit::Row {
  std::string Error;
  unsigned Number;
  int Status;
};

class RefusedRead : public testing::TestWithParam<RefusedReadRow> {};

TEST_P(RefusedRead, EndsTheRunWithTheErrorsNumber) {
  const RefusedReadRow& row = GetParam();
  Outcome outcome;
  std::string why;
  const auto calls = TraceRun({Io::Input("12\n18\n\n"), Io::Capture(), Io::Capture()}, outcome, why,
                              "read:error=" + row.Error + ":when=1");
  if (!calls) GTEST_SKIP() << why;
  EXPECT_TRUE(outcome.ExitedWith(row.Status)) << outcome << Listing(*calls);
  EXPECT_EQ(outcome.Out, PromptA);
  const std::optional<Report> report = ParseReport(outcome.Err);
  ASSERT_TRUE(report.has_value()) << outcome;
  EXPECT_EQ(report->Number, row.Number);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RefusedRead,
                         testing::Values(RefusedReadRow{"Eperm", "EPERM", 1, 1},
                                         RefusedReadRow{"HighestErrorNumber", "4095", 4095, 255}),
                         RowName{});

}  // namespace
}  // namespace end_to_end
