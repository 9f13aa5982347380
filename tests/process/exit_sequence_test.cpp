// The exit sequence inside a child process: every output channel gets its text even when an
// earlier channel or the report failed, a normal run whose output is lost at exit ends with
// run-time error 101, and a run that already failed keeps its own number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/channels.h"
#include "console/short_string.h"
#include "console/text_rec.h"
#include "console/write.h"
#include "process/exit.h"
#include "process/fatal_error.h"
#include "process/fatal_report.h"
#include "tests/process/process_test_support.h"
#include "tests/support/channels.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::OwnedFd;
using test_kit::Pipe;
using test_kit::RowName;
using test_kit::Short;

using ::testing::ExitedWithCode;

constexpr int StandardError = 2;

// A report line too long for the channel's buffer, so that a failing report channel fails while
// the report is being written, before any other channel is flushed.
console::ShortString LongLine(process::CodeAddress) { return Short(std::string(255, 'x')); }

void Write(console::TextRec& channel, const char* text) {
  console::WriteString(0, channel, Short(text));
}

// --- One table over the failures of the exit sequence ---

struct ExitRow : test_kit::Row {
  bool ConsoleOutFails;
  bool ReportChannelFails;
  // 0 for a normal end; otherwise the number that CheckIo finds pending.
  std::uint16_t Pending;
  int Status;
  // 0 when nothing must reach standard error.
  unsigned Reported;
  // A report longer than its channel's buffer, which flushes standard output before it drains.
  bool LongReport = false;
};

// A whole report whose every line after the first is LongLine's.
std::string LongReportPattern(unsigned number) {
  return "^Runtime error " + std::to_string(number) + " at \\$[0-9A-F]{16}\n(x{255}\n)+\n$";
}

class ExitSequenceDeathTest : public ProcessTestWithParam<ExitRow> {};

TEST_P(ExitSequenceDeathTest, WritesEveryChannelAndEndsWithTheFirstError) {
  const ExitRow& row = GetParam();
  // Every write to it fails.
  const OwnedFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.IsOpen()) << "/dev/full: " << std::strerror(errno);
  Pipe consoleOut;
  Pipe consoleErr;
  Pipe diagnosticOut;
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput,
                                     row.ConsoleOutFails ? full.Get() : consoleOut.WriteEnd());
        console::OpenStandardChannel(console::ConsoleErr, console::ModeOutput,
                                     consoleErr.WriteEnd());
        console::OpenStandardChannel(console::DiagnosticOut, console::ModeOutput,
                                     diagnosticOut.WriteEnd());
        console::OpenStandardChannel(console::DiagnosticErr, console::ModeOutput,
                                     row.ReportChannelFails ? full.Get() : StandardError);
        if (row.ReportChannelFails || row.LongReport) process::BackTraceHook = LongLine;
        Write(console::ConsoleOut, "console out\n");
        Write(console::ConsoleErr, "console err\n");
        Write(console::DiagnosticOut, "diagnostic out\n");
        if (row.Pending != 0) {
          console::IoErrorCode = row.Pending;
          process::CheckIo();
        }
        process::EndProgram();
      },
      ExitedWithCode(row.Status),
      row.Reported == 0 ? "^$"
      : row.LongReport  ? LongReportPattern(row.Reported)
                        : ReportPattern(row.Reported, AnyHex));
  EXPECT_EQ(consoleOut.Drain(), row.ConsoleOutFails ? "" : "console out\n");
  EXPECT_EQ(consoleErr.Drain(), "console err\n");
  EXPECT_EQ(diagnosticOut.Drain(), "diagnostic out\n");
}

INSTANTIATE_TEST_SUITE_P(
    Process, ExitSequenceDeathTest,
    ::testing::Values(ExitRow{"NormalEnd", false, false, 0, 0, 0},
                      ExitRow{"NormalEndLosingOutput", true, false, 0, 101, 101},
                      // The report of 101 is written but cannot reach standard error.
                      ExitRow{"NormalEndLosingOutputAndReport", true, true, 0, 101, 0},
                      ExitRow{"FatalError", false, false, 106, 106, 106},
                      ExitRow{"FatalErrorLosingOutput", true, false, 106, 106, 106},
                      ExitRow{"FatalErrorLosingItsReport", false, true, 106, 106, 0},
                      ExitRow{"FatalErrorLosingOutputAndReport", true, true, 106, 106, 0},
                      // The output, lost when the long report sends it ahead, does not cost the
                      // report its text.
                      ExitRow{"FatalErrorLosingOutputAheadOfALongReport", true, false, 106, 106,
                              106, true}),
    RowName{});

// --- Every kind of failed write at exit is the same error ---

struct FailureRow : test_kit::Row {
  // Runs in the child: returns a descriptor on which a write fails.
  int (*Make)();
};

class LostOutputDeathTest : public ProcessTestWithParam<FailureRow> {};

TEST_P(LostOutputDeathTest, EndsANormalRunWith101) {
  const FailureRow& row = GetParam();
  Pipe diagnosticOut;
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput, row.Make());
        console::OpenStandardChannel(console::DiagnosticOut, console::ModeOutput,
                                     diagnosticOut.WriteEnd());
        Write(console::ConsoleOut, "lost\n");
        Write(console::DiagnosticOut, "kept\n");
        process::EndProgram();
      },
      ExitedWithCode(101), ReportPattern(101, AnyHex));
  EXPECT_EQ(diagnosticOut.Drain(), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Process, LostOutputDeathTest,
                         ::testing::Values(FailureRow{"DeviceFull",
                                                      [] { return open("/dev/full", O_WRONLY); }},
                                           FailureRow{"ClosedDescriptor",
                                                      [] {
                                                        const int fd = open("/dev/null", O_WRONLY);
                                                        close(fd);
                                                        return fd;
                                                      }},
                                           FailureRow{"PipeWithoutReader",
                                                      [] {
                                                        std::signal(SIGPIPE, SIG_IGN);
                                                        int fds[2];
                                                        if (pipe(fds) != 0) return -1;
                                                        close(fds[0]);
                                                        return fds[1];
                                                      }}),
                         RowName{});

class ExitSignalDeathTest : public ProcessTest {};

// SIGPIPE is not one of the handled signals: with its default action the process dies at the
// first write to a pipe without a reader, before any report.
TEST_F(ExitSignalDeathTest, PipeWithoutReaderKillsAProcessThatDoesNotIgnoreSigpipe) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        console::SetUpStandardChannels();
        int fds[2];
        if (pipe(fds) == 0) close(fds[0]);
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput, fds[1]);
        Write(console::ConsoleOut, "lost\n");
        process::EndProgram();
      },
      ::testing::KilledBySignal(SIGPIPE), "^$");
}

// --- The order in which the channels reach one descriptor ---

// The calculator's buffered text, then the report: also when the report outgrows its channel's
// buffer and sends its first part before the exit flushes would.
struct SharedRow : test_kit::Row {
  process::TBackTraceStrFunc Hook;
};

class ExitOrderDeathTest : public ProcessTestWithParam<SharedRow> {};

TEST_P(ExitOrderDeathTest, BufferedOutputPrecedesTheReportOnASharedDescriptor) {
  const SharedRow& row = GetParam();
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput, StandardError);
        process::BackTraceHook = row.Hook;
        Write(console::ConsoleOut, "Cho biet so a: ");
        console::IoErrorCode = 106;
        process::CheckIo();
      },
      ExitedWithCode(106), "^Cho biet so a: Runtime error 106 at ");
}

INSTANTIATE_TEST_SUITE_P(Process, ExitOrderDeathTest,
                         ::testing::Values(SharedRow{"ReportWithinTheBuffer",
                                                     process::DefaultBackTraceLine},
                                           SharedRow{"ReportLongerThanTheBuffer", LongLine}),
                         RowName{});

}  // namespace
}  // namespace process_test
