// The program in a hostile world: descriptors missing or refusing bytes, pipes that fill up or
// stay empty, readers that go away, and signals from outside at every wait for input. Each row
// says how the run ends, what reaches standard output and what reaches standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "case_name.h"
#include "process_runner.h"
#include "program_text.h"

namespace end_to_end {
namespace {

using namespace std::chrono_literals;

enum class In {
  Lines,            // a pipe holding all of Input, then its end
  Closed,           // descriptor 0 not open
  IdleNonBlocking,  // a non-blocking pipe that stays empty for a second, then gets Input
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

struct FaultRow {
  const char* Name;
  In Input;
  Out Output;
  Err Error;
  std::string_view Lines;
  bool Exits;  // by exit_group; else killed by the signal in StatusOrSignal
  int StatusOrSignal;
  std::string Stdout;  // what the reader of standard output gets from the program
  bool Report;         // standard error holds the report of StatusOrSignal; else it stays empty
  int SignalSent = 0;  // sent at wait SignalAtWait: 0 the prompt for a, 1 for b, 2 the final
  int SignalAtWait = 0;
};

constexpr std::string_view FullInput = "12\n18\n\n";

std::string FullText() { return Dialogue("12", "18", "6", "36"); }

// Lines of input one at a time, up to the given wait.
std::string_view LineOf(std::string_view lines, int index) {
  for (; index > 0; --index) lines.remove_prefix(lines.find('\n') + 1);
  return lines.substr(0, lines.find('\n') + 1);
}

// Fills the pipe until it takes no more; returns what it holds.
std::string FillUp(int fd) {
  std::string held;
  const std::string chunk(4096, '#');
  for (;;) {
    const ssize_t n = write(fd, chunk.data(), chunk.size());
    if (n < 0) {
      EXPECT_EQ(errno, EAGAIN);
      return held;
    }
    held.append(chunk, 0, static_cast<std::size_t>(n));
  }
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
  Pipe out;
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
      out = MakePipe();
      // As small as a pipe gets, so that filling it takes little.
      fcntl(out.WriteEnd.Get(), F_SETPIPE_SZ, 4096);
      SetNonBlocking(out.WriteEnd.Get());
      prefilled = FillUp(out.WriteEnd.Get());
      io[1] = Io::Borrow(out.WriteEnd.Get());
      break;
    case Out::ReaderGone:
      out = MakePipe();
      out.ReadEnd.Reset();
      io[1] = Io::Borrow(out.WriteEnd.Get());
      break;
  }
  io[2] = row.Error == Err::Capture ? Io::Capture() : Io::Closed();

  Child child({ProgramPath}, std::move(io));
  ASSERT_TRUE(child.Started());
  out.WriteEnd.Reset();  // the program's copy is the only writer left

  std::string drained;
  if (row.Input == In::LineByLine) {
    for (int wait = 0; wait <= row.SignalAtWait; ++wait) {
      ASSERT_TRUE(child.WaitUntilReading()) << "no wait for input line " << wait + 1;
      if (wait < row.SignalAtWait) child.Send(LineOf(row.Lines, wait));
    }
    child.Signal(row.SignalSent);
  } else if (row.Input == In::IdleNonBlocking) {
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(child.Running()) << "the run ended without input";
    child.Send(row.Lines);
    child.EndInput();
  } else if (row.Output == Out::FullNonBlocking) {
    // The program cannot finish while the pipe is full.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(child.Running()) << "the output went nowhere";
    drained = DrainSlowly(out.ReadEnd.Get(), ChildTimeout);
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

const std::string PromptOnly(PromptA);

const FaultRow FaultRows[] = {
    // Standard input not open: the first read fails with EBADF.
    {"StdinClosed", In::Closed, Out::Capture, Err::Capture, "", true, 6, PromptOnly, true},
    // Standard output not open: the whole dialogue runs, the exit flush fails.
    {"StdoutClosed", In::Lines, Out::Closed, Err::Capture, FullInput, true, 101, "", true},
    // The report still goes out after the flush of standard output failed.
    {"StdoutClosedWithError", In::Lines, Out::Closed, Err::Capture, "abc\n", true, 106, "", true},
    // Standard error not open: a normal run does not notice.
    {"StderrClosed", In::Lines, Out::Capture, Err::Closed, FullInput, true, 0, FullText(), false},
    // Standard error not open: the report is lost, the run still ends with its number, and
    // standard output still gets its text.
    {"StderrClosedWithError", In::Lines, Out::Capture, Err::Closed, "abc\n", true, 106, PromptOnly,
     false},
    {"StdoutDevFull", In::Lines, Out::DevFull, Err::Capture, FullInput, true, 101, "", true},
    // Waits in poll until the reader makes room; every byte arrives after those already there.
    {"StdoutNonBlockingFull", In::Lines, Out::FullNonBlocking, Err::Capture, FullInput, true, 0,
     FullText(), false},
    // Waits in poll until input comes, then runs to its end.
    {"StdinNonBlockingIdle", In::IdleNonBlocking, Out::Capture, Err::Capture, FullInput, true, 0,
     FullText(), false},
    // SIGPIPE keeps its default action: the exit flush ends the process, with no report.
    {"StdoutReaderGone", In::Lines, Out::ReaderGone, Err::Capture, FullInput, false, SIGPIPE, "",
     false},

    // Handled signals from outside: a report, and the text written so far.
    {"SigfpeAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 200,
     PromptOnly, true, SIGFPE, 0},
    {"SigfpeAtPromptB", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 200, Prompts(),
     true, SIGFPE, 1},
    {"SigfpeAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 200,
     FullText(), true, SIGFPE, 2},
    {"SigsegvAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     PromptOnly, true, SIGSEGV, 0},
    {"SigsegvAtPromptB", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     Prompts(), true, SIGSEGV, 1},
    {"SigsegvAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     FullText(), true, SIGSEGV, 2},
    {"SigbusAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     PromptOnly, true, SIGBUS, 0},
    {"SigbusAtPromptB", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216, Prompts(),
     true, SIGBUS, 1},
    {"SigbusAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     FullText(), true, SIGBUS, 2},
    {"SigillAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     PromptOnly, true, SIGILL, 0},
    {"SigillAtPromptB", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216, Prompts(),
     true, SIGILL, 1},
    {"SigillAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, true, 216,
     FullText(), true, SIGILL, 2},

    // Signals left at their default action end the process at once: no report, and the text
    // still buffered for the pipe is lost.
    {"SigintAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, false, SIGINT, "",
     false, SIGINT, 0},
    {"SigintAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, false, SIGINT, "",
     false, SIGINT, 2},
    {"SigtermAtPromptA", In::LineByLine, Out::Capture, Err::Capture, FullInput, false, SIGTERM, "",
     false, SIGTERM, 0},
    {"SigtermAtFinalWait", In::LineByLine, Out::Capture, Err::Capture, FullInput, false, SIGTERM,
     "", false, SIGTERM, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(FaultRows), CaseName());

}  // namespace
}  // namespace end_to_end
