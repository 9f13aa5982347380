// Start-up inside a child process, so that the test runner keeps its own signal actions: a
// handler in its exact form for each signal of the fault table, every other signal as inherited,
// the standard channels open, no pending error left, and (from StartUp) the floating-point
// defaults.
#include "process/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/channels.h"
#include "console/text_rec.h"
#include "kernel/system_calls.h"
#include "process/fault_signals.h"
#include "process/fault_table.h"
#include "tests/process/process_test_support.h"
#include "tests/support/channels.h"
#include "tests/support/fault_signals.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::RowName;

using ::testing::ExitedWithCode;

std::string HandlerProblems(int signal) {
  struct sigaction now = {};
  if (sigaction(signal, nullptr, &now) != 0) return "cannot query signal\n";
  std::string problems;
  if ((now.sa_flags & SA_SIGINFO) == 0) problems += "without SA_SIGINFO\n";
  if (reinterpret_cast<std::uintptr_t>(now.sa_sigaction) !=
      reinterpret_cast<std::uintptr_t>(&process::FaultSignalHandler)) {
    problems += "another handler\n";
  }
  if ((now.sa_flags & (SA_NODEFER | SA_RESTART | SA_ONSTACK | SA_RESETHAND)) != 0) {
    problems += "flags " + std::to_string(now.sa_flags) + "\n";
  }
  // A handler that returns goes through the restorer: without it, to address 0.
  if (reinterpret_cast<std::uintptr_t>(now.sa_restorer) !=
      reinterpret_cast<std::uintptr_t>(&kernel::SignalRestorer)) {
    problems += "another restorer\n";
  }
  // The fault signals wait while the handler records its fault, and nothing else does.
  for (int other = 1; other < NSIG; ++other) {
    const bool held = (process::HandledSignals() & kernel::SignalSetOf(other)) != 0;
    if ((sigismember(&now.sa_mask, other) == 1) != held) {
      problems += "a handler mask other than the fault signals\n";
      break;
    }
  }
  return problems.empty() ? "" : "signal " + std::to_string(signal) + ": " + problems;
}

std::string DispositionProblem(int signal, void (*expected)(int)) {
  struct sigaction now = {};
  sigaction(signal, nullptr, &now);
  if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == expected) return "";
  return "signal " + std::to_string(signal) + " lost its inherited action\n";
}

std::string ChannelProblem(const test_kit::StandardChannel& standard) {
  const console::TextRec& channel = *standard.Channel;
  if (channel.ChannelMode == standard.Mode && channel.Descriptor == standard.Descriptor) return "";
  return std::string(standard.Name) + " is not open as it should be\n";
}

// The values are compared whole, so a sticky exception flag in mxcsr counts as a problem too.
// Messages are in decimal: the control word 0x037F from LeaveX87Dirty, if still loaded, comes back
// from ReadFpu as 0x033F and prints as 831.
std::string FpuProblems() {
  const FpuState now = ReadFpu();
  std::string problems;
  if (now.Control != 0x1332) problems += "x87 control word " + std::to_string(now.Control) + "\n";
  if (now.Mxcsr != 0x1900) problems += "mxcsr " + std::to_string(now.Mxcsr) + "\n";
  if (now.Status != 0) problems += "x87 status word " + std::to_string(now.Status) + "\n";
  // Each register has two tag bits, both set when it is empty, so 0xFFFF means that all eight are
  // free.
  if (now.Tags != 0xFFFF) problems += "x87 registers still in use\n";
  return problems;
}

struct StartRow : test_kit::Row {
  void (*Start)();
  // False skips the floating-point check; it does not assert that the settings stayed as they
  // were.
  bool LoadsFpuDefaults;
};

class StartUpDeathTest : public ProcessTestWithParam<StartRow> {};

// The child writes what it found wrong on standard error and ends with 0 only when nothing was.
TEST_P(StartUpDeathTest, PreparesTheProcess) {
  const StartRow& row = GetParam();
  EXPECT_EXIT(
      {
        std::signal(SIGUSR1, SIG_IGN);
        std::signal(SIGINT, SIG_DFL);
        LeaveX87Dirty();
        console::IoErrorCode = 17;
        row.Start();
        std::string problems;
        for (const int signal : test_kit::HandledSignalsInOrder())
          problems += HandlerProblems(signal);
        problems += DispositionProblem(SIGUSR1, SIG_IGN);
        problems += DispositionProblem(SIGINT, SIG_DFL);
        if (console::IoErrorCode != 0) problems += "an I/O error is still pending\n";
        for (const test_kit::StandardChannel& standard : test_kit::StandardChannels) {
          problems += ChannelProblem(standard);
        }
        if (row.LoadsFpuDefaults) problems += FpuProblems();
        std::fputs(problems.c_str(), stderr);
        std::fflush(stderr);
        _exit(problems.empty() ? 0 : 1);
      },
      ExitedWithCode(0), "^$");
}

INSTANTIATE_TEST_SUITE_P(Process, StartUpDeathTest,
                         ::testing::Values(StartRow{"StartUp", process::StartUp, true},
                                           StartRow{"InitProcess", process::InitProcess, false}),
                         RowName{});

}  // namespace
}  // namespace process_test
