// The program in a hostile world: descriptors missing or refusing bytes, pipes that fill up or
// stay empty, readers that go away, and signals from outside at every wait for input. Each row
// says how the run ends, what reaches standard output and what reaches standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/program_run.h"
#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Child;
using test_kit::ChildTimeout;
using test_kit::Io;
using test_kit::Outcome;
using test_kit::Pipe;
using test_kit::RowName;
using test_kit::SetNonBlocking;

using namespace std::chrono_literals;

// The system call that waits for descriptors to become ready; its first argument is one more
// than the highest descriptor waited for.
constexpr long PSelect6 = 270;

enum class In {
  Lines,            // a pipe holding all of Input, then its end
  Closed,           // descriptor 0 not open
  IdleNonBlocking,  // a non-blocking pipe, empty until the program waits for it, then Input
  LineByLine,       // a pipe that gets one line of Input at each wait, up to the signal
};

enum class Out {
  Capture,          // a pipe that is read as the program writes
  Closed,           // descriptor 1 not open: nothing can reach it
  DevFull,          // every write fails with ENOSPC: nothing reaches it
  FullNonBlocking,  // a non-blocking pipe, full when the program starts, drained slowly
  ReaderGone,       // a pipe whose read end is closed: nothing can reach it
};

enum class Err {
  Capture,  // a pipe that is read
  Closed,   // descriptor 2 not open: the report, if any, is lost
};

// How a run is set up and how it ends; a row names only what differs from a plain run that is
// given every line at once and ends with status 0, nothing on standard error.
struct FaultSetting {
  In Input = In::Lines;
  Out Output = Out::Capture;
  Err Error = Err::Capture;
  std::string_view Lines = "12\n18\n\n";
  bool Exits = true;  // by exit_group; else killed by the signal in StatusOrSignal
  int StatusOrSignal = 0;
  std::string Stdout{};  // what the reader of standard output gets from the program
  bool Report = false;   // standard error holds the report of StatusOrSignal; else it stays empty
  int SignalSent = 0;    // sent at wait SignalAtWait: 0 the prompt for a, 1 for b, 2 the final
  int SignalAtWait = 0;
};

// The name stands before the setting's braces, in which a row gives its fields by name.
struct FaultRow : test_kit::Row, FaultSetting {};

std::string FullText() { return Dialogue("12", "18", "6", "36"); }

// Lines of input one at a time, up to the given wait.
std::string_view LineOf(std::string_view lines, int index) {
  for (; index > 0; --index) lines.remove_prefix(lines.find('\n') + 1);
  return lines.substr(0, lines.find('\n') + 1);
}

// Reads a little at a time, with pauses, until the end of the pipe or the time is up.
std::string DrainSlowly(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(20ms);
  }
  return got;
}

class FaultMatrix : public testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrix, Row) {
  const FaultRow& row = GetParam();
  std::array<Io, 3> io;
  switch (row.Input) {
    case In::Lines:
      io[0] = Io::Input(std::string(row.Lines));
      break;
    case In::Closed:
      io[0] = Io::Closed();
      break;
    case In::IdleNonBlocking:
      io[0] = Io::OpenInput();
      io[0].NonBlocking = true;
      break;
    case In::LineByLine:
      io[0] = Io::OpenInput();
      break;
  }
  Pipe out;  // standard output for the rows that need a pipe of the test's own
  std::string prefilled;
  switch (row.Output) {
    case Out::Capture:
      io[1] = Io::Capture();
      break;
    case Out::Closed:
      io[1] = Io::Closed();
      break;
    case Out::DevFull:
      io[1] = Io::Open("/dev/full", O_WRONLY);
      break;
    case Out::FullNonBlocking:
      SetNonBlocking(out.WriteEnd());
      prefilled = FillPipe(out);
      io[1] = Io::Borrow(out.WriteEnd());
      break;
    case Out::ReaderGone:
      out.CloseRead();
      io[1] = Io::Borrow(out.WriteEnd());
      break;
  }
  io[2] = row.Error == Err::Capture ? Io::Capture() : Io::Closed();

  Child child({ProgramPath}, std::move(io));
  ASSERT_TRUE(child.Started());
  out.CloseWrite();  // the program's copy is the only writer left

  std::string drained;
  if (row.Input == In::LineByLine) {
    for (int wait = 0; wait <= row.SignalAtWait; ++wait) {
      ASSERT_TRUE(child.WaitUntilReading()) << "no wait for input line " << wait + 1;
      if (wait < row.SignalAtWait) child.Send(LineOf(row.Lines, wait));
    }
    child.Signal(row.SignalSent);
  } else if (row.Input == In::IdleNonBlocking) {
    // Asleep in the kernel until descriptor 0 is readable: neither spinning nor given up.
    ASSERT_TRUE(child.WaitUntilBlockedIn(PSelect6, 1)) << "no wait for input";
    child.Send(row.Lines);
    child.EndInput();
  } else if (row.Output == Out::FullNonBlocking) {
    // The program cannot finish while the pipe is full: asleep until descriptor 1 is writable.
    ASSERT_TRUE(child.WaitUntilBlockedIn(PSelect6, 2)) << "no wait for room in the pipe";
    drained = DrainSlowly(out.ReadEnd(), ChildTimeout);
  }

  const Outcome outcome = child.Wait();
  if (row.Exits) {
    EXPECT_TRUE(outcome.ExitedWith(row.StatusOrSignal)) << outcome;
  } else {
    EXPECT_TRUE(outcome.KilledBy(row.StatusOrSignal)) << outcome;
  }
  EXPECT_EQ(row.Output == Out::FullNonBlocking ? drained : outcome.Out, prefilled + row.Stdout);
  if (row.Report) {
    const std::optional<Report> report = ParseReport(outcome.Err);
    ASSERT_TRUE(report.has_value()) << outcome;
    EXPECT_EQ(report->Number, static_cast<unsigned>(row.StatusOrSignal));
    EXPECT_FALSE(report->Walked.empty()) << outcome.Err;
  } else {
    EXPECT_EQ(outcome.Err, "");
  }
  // A wait for a descriptor to become ready sleeps: far less processor time than wall time.
  if (row.Input == In::IdleNonBlocking || row.Output == Out::FullNonBlocking) {
    EXPECT_LT(outcome.ProcessorTime, 100ms)
        << "spent waiting for " << outcome.WallTime.count() << " us";
  }
}

// The waits for input at which a signal from outside arrives, and what standard output has
// been given by then.
struct SignalWait {
  const char* Name;
  int Index;
  std::string Shown;
};

std::vector<FaultRow> FaultRows() {
  const std::string promptOnly(PromptA);
  std::vector<FaultRow> rows = {
      // Standard input not open: the first read fails with EBADF.
      {"StdinClosed",
       {.Input = In::Closed, .StatusOrSignal = 6, .Stdout = promptOnly, .Report = true}},
      // Standard output not open: the whole dialogue runs, the exit flush fails.
      {"StdoutClosed", {.Output = Out::Closed, .StatusOrSignal = 101, .Report = true}},
      // The report still goes out after the flush of standard output failed.
      {"StdoutClosedWithError",
       {.Output = Out::Closed, .Lines = "abc\n", .StatusOrSignal = 106, .Report = true}},
      // Standard error not open: a normal run does not notice.
      {"StderrClosed", {.Error = Err::Closed, .Stdout = FullText()}},
      // Standard error not open: the report is lost, the run still ends with its number, and
      // standard output still gets its text.
      {"StderrClosedWithError",
       {.Error = Err::Closed, .Lines = "abc\n", .StatusOrSignal = 106, .Stdout = promptOnly}},
      {"StdoutDevFull", {.Output = Out::DevFull, .StatusOrSignal = 101, .Report = true}},
      // Asleep until the reader makes room; every byte arrives after those already there.
      {"StdoutNonBlockingFull", {.Output = Out::FullNonBlocking, .Stdout = FullText()}},
      // Asleep until input comes, then runs to its end.
      {"StdinNonBlockingIdle", {.Input = In::IdleNonBlocking, .Stdout = FullText()}},
      // SIGPIPE keeps its default action: the exit flush ends the process, with no report.
      {"StdoutReaderGone", {.Output = Out::ReaderGone, .Exits = false, .StatusOrSignal = SIGPIPE}},
  };

  const SignalWait atPromptA{"AtPromptA", 0, promptOnly};
  const SignalWait atPromptB{"AtPromptB", 1, Prompts()};
  const SignalWait atFinalWait{"AtFinalWait", 2, FullText()};

  // Handled signals from outside: a report, and the text written so far.
  const struct {
    const char* Name;
    int Signal;
    int Number;
  } handled[] = {
      {"Sigfpe", SIGFPE, 200},
      {"Sigsegv", SIGSEGV, 216},
      {"Sigbus", SIGBUS, 216},
      {"Sigill", SIGILL, 216},
  };
  for (const auto& signal : handled) {
    for (const SignalWait& wait : {atPromptA, atPromptB, atFinalWait}) {
      rows.push_back({std::string(signal.Name) + wait.Name,
                      {.Input = In::LineByLine,
                       .StatusOrSignal = signal.Number,
                       .Stdout = wait.Shown,
                       .Report = true,
                       .SignalSent = signal.Signal,
                       .SignalAtWait = wait.Index}});
    }
  }

  // Signals left at their default action end the process at once: no report, and the text
  // still buffered for the pipe is lost.
  const struct {
    const char* Name;
    int Signal;
  } fatal[] = {
      {"Sigint", SIGINT},
      {"Sigterm", SIGTERM},
  };
  for (const auto& signal : fatal) {
    for (const SignalWait& wait : {atPromptA, atFinalWait}) {
      rows.push_back({std::string(signal.Name) + wait.Name,
                      {.Input = In::LineByLine,
                       .Exits = false,
                       .StatusOrSignal = signal.Signal,
                       .SignalSent = signal.Signal,
                       .SignalAtWait = wait.Index}});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(FaultRows()), RowName{});

}  // namespace
}  // namespace end_to_end
