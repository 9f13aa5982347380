// A parent that sends fault signals in a burst, microseconds apart, while the program waits for
// its first number: each one lands somewhere in the handling of those before it. However many
// come and wherever they land, the prompt goes out once, every report printed is whole, at least
// one is, and the run ends with the number of the last one printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/end_to_end/program_run.h"
#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using std::chrono::microseconds;
using test_kit::Outcome;
using test_kit::Pipe;
using test_kit::ReadUntilEnd;
using test_kit::RowName;

struct BurstRow : test_kit::Row {
  int Signal;
  microseconds Gap;
  bool OneFile;  // standard output and error one file, else two pipes
  bool ByKill = false;
};

class SentFaultSignalBurst : public ::testing::TestWithParam<BurstRow> {};

TEST_P(SentFaultSignalBurst, PromptOnceWholeReportsAndTheLastOnesStatus) {
  const BurstRow& row = GetParam();
  constexpr int Runs = 40;
  constexpr int Signals = 64;
  for (int run = 1; run <= Runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Pipe in;
    Pipe out;
    Pipe err;
    const test_kit::TempFile file;
    const test_kit::OwnedFd shared(open(file.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(shared.IsOpen()) << file.Path() << ": " << std::strerror(errno);
    ProgramRun child({}, in.ReadEnd(), row.OneFile ? shared.Get() : out.WriteEnd(),
                     row.OneFile ? shared.Get() : err.WriteEnd());
    ASSERT_TRUE(child.Started());
    out.CloseWrite();
    err.CloseWrite();
    ASSERT_TRUE(child.WaitUntilReading()) << "never read the first number";
    SendBurst(child.Pid(), row.Signal, Signals, row.Gap, row.ByKill);
    // A run the burst did not end would wait here for its input, and end by it.
    in.CloseWrite();
    const Outcome ended = child.Wait();

    std::string text;
    std::string reportText;
    if (row.OneFile) {
      text = file.Contents();
      ASSERT_EQ(text.substr(0, PromptA.size()), PromptA) << ::testing::PrintToString(text);
      reportText = text.substr(PromptA.size());
    } else {
      EXPECT_EQ(ReadUntilEnd(out.ReadEnd()), PromptA);
      reportText = ReadUntilEnd(err.ReadEnd());
    }
    const std::optional<std::vector<Report>> reports = ParseReports(reportText);
    ASSERT_TRUE(reports.has_value()) << ::testing::PrintToString(reportText);
    ASSERT_FALSE(reports->empty()) << ended;
    for (const Report& report : *reports) EXPECT_EQ(report.Number, 216U) << reportText;
    EXPECT_TRUE(ended.ExitedWith(static_cast<int>(reports->back().Number))) << ended;
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SentFaultSignalBurst,
    ::testing::Values(BurstRow{"Segv2usIntoPipes", SIGSEGV, microseconds(2), false},
                      BurstRow{"Segv5usIntoPipes", SIGSEGV, microseconds(5), false},
                      BurstRow{"Ill5usIntoPipes", SIGILL, microseconds(5), false},
                      BurstRow{"Segv2usIntoOneFile", SIGSEGV, microseconds(2), true},
                      BurstRow{"Segv10usIntoOneFile", SIGSEGV, microseconds(10), true},
                      BurstRow{"Ill5usIntoOneFile", SIGILL, microseconds(5), true},
                      BurstRow{"Segv5usByKillIntoPipes", SIGSEGV, microseconds(5), false, true}),
    RowName{});

}  // namespace
}  // namespace end_to_end
