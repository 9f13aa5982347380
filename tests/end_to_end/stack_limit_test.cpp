// The fault handler runs on the stack it interrupts, so a fault is reported only while the stack
// limit leaves room for the kernel's signal frame, the handler and the exit sequence under the
// program's own frames: about 4.5 KB in all, under a start of the stack that the kernel moves
// down by up to 8 KB at random. A limit of 24 KiB leaves room for that at any offset, with some
// 10 KB to spare, and every byte of environment would count against it, so the program runs with
// none. Each fault that comes while another is handled nests one level deeper, some 3.9 KB more;
// the manual gives 16 KiB for the first and 4 KiB for each further level, and every handled
// signal pending together runs at the limit that makes for them, as does a burst sent from
// outside, which nests no deeper than the queue of reports is long.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/end_to_end/program_run.h"
#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/fault_signals.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Child;
using test_kit::Io;
using test_kit::Outcome;
using test_kit::RowName;

constexpr const char* StackLimit = "--stack=24576";
// The manual's need of the first fault and of each fault nested in another.
constexpr unsigned FirstFaultStack = 16384;
constexpr unsigned NestedFaultStack = 4096;
// The reports the queue takes, as the documents give them: a burst nests a level for each.
constexpr unsigned QueuedReports = 8;

struct SmallStackRow : test_kit::Row {
  std::string Input;
  int SignalAtFirstRead;  // 0 for none
  unsigned Number;
};

class SmallStack : public testing::TestWithParam<SmallStackRow> {};

TEST_P(SmallStack, StillReportsTheFault) {
  const SmallStackRow& row = GetParam();
  Child child({"env", "-i", "prlimit", StackLimit, ProgramPath},
              {Io::OpenInput(row.Input), Io::Capture(), Io::Capture()});
  ASSERT_TRUE(child.Started());
  if (row.SignalAtFirstRead != 0) {
    ASSERT_TRUE(child.WaitUntilReading()) << "no wait for the first number";
    child.Signal(row.SignalAtFirstRead);
  } else {
    child.EndInput();
  }

  const Outcome outcome = child.Wait();
  EXPECT_TRUE(outcome.ExitedWith(static_cast<int>(row.Number))) << outcome;
  const std::optional<Report> report = ParseReport(outcome.Err);
  ASSERT_TRUE(report.has_value()) << testing::PrintToString(outcome.Err);
  EXPECT_EQ(report->Number, row.Number);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SmallStack,
                         testing::Values(SmallStackRow{"SegvAtFirstRead", "", SIGSEGV, 216},
                                         SmallStackRow{"ZeroByZero", "0\n0\n\n", 0, 200}),
                         RowName{});

// Every handled fault signal blocked and sent before exec: the unblock at start-up lets them in
// one inside the handling of another, lowest number first, and each one's report comes out, under
// the limit the manual states for that many.
TEST(SmallStack, AllFaultSignalsNestedAreReported) {
  std::vector<int> signals = test_kit::HandledSignalsInOrder();
  const auto limit = FirstFaultStack + NestedFaultStack * static_cast<unsigned>(signals.size() - 1);
  Child child({"env", "-i", "prlimit", "--stack=" + std::to_string(limit), ProgramPath},
              {Io::Input(""), Io::Capture(), Io::Capture()}, {.PendingSignals = signals});
  ASSERT_TRUE(child.Started());
  const Outcome outcome = child.Wait();
  const std::optional<std::vector<Report>> reports = ParseReports(outcome.Err);
  ASSERT_TRUE(reports.has_value()) << testing::PrintToString(outcome.Err);
  std::sort(signals.begin(), signals.end());
  std::vector<unsigned> expected(signals.size());
  std::transform(signals.begin(), signals.end(), expected.begin(), test_kit::SentFaultNumber);
  std::vector<unsigned> numbers(reports->size());
  std::transform(reports->begin(), reports->end(), numbers.begin(),
                 [](const Report& report) { return report.Number; });
  EXPECT_EQ(numbers, expected) << outcome.Err;
  EXPECT_TRUE(outcome.ExitedWith(static_cast<int>(expected.back()))) << outcome;
}

// The burst of the burst tests, 64 SIGSEGV by tgkill 2 us apart while the run waits for its first
// number: however deep they nest, every report comes out whole.
TEST(SmallStack, BurstOfSentFaultSignalsIsReported) {
  constexpr int Runs = 20;
  for (int run = 1; run <= Runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto limit = FirstFaultStack + NestedFaultStack * (QueuedReports - 1);
    Child child({"env", "-i", "prlimit", "--stack=" + std::to_string(limit), ProgramPath},
                {Io::OpenInput(), Io::Capture(), Io::Capture()});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitUntilReading()) << "no wait for the first number";
    SendBurst(child.Pid(), SIGSEGV, 64, std::chrono::microseconds(2), false);
    child.EndInput();
    const Outcome outcome = child.Wait();
    const std::optional<std::vector<Report>> reports = ParseReports(outcome.Err);
    ASSERT_TRUE(reports.has_value()) << outcome;
    ASSERT_FALSE(reports->empty()) << outcome;
    ASSERT_TRUE(outcome.ExitedWith(216)) << outcome;
  }
}

}  // namespace
}  // namespace end_to_end
