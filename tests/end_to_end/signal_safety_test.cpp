// The program against a hostile parent: a fault signal sent the moment a blocked write goes
// through, two at once, fault signals blocked (and sent) before exec, no room for a single
// descriptor while it has to wait for one, and the wait itself refused. Whatever the timing,
// every byte goes out once, a fault ends the run with its report and number, the text comes
// before the reports, and a wait costs no processor time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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

using std::chrono::milliseconds;
using test_kit::Child;
using test_kit::Io;
using test_kit::Outcome;
using test_kit::Pipe;
using test_kit::ReadUntilEnd;
using test_kit::RowName;

constexpr long ReadCall = SYS_read;
constexpr long WriteCall = SYS_write;
constexpr long WaitCall = SYS_pselect6;
constexpr long PauseCall = SYS_nanosleep;
constexpr milliseconds SleepTimeout{3000};

// --- A fault signal on the way back from a write that had to wait ---

// The mnemonic of the instruction that ends just before `address` in the program, where it
// decodes as a system call's two bytes.
bool FollowsSystemCall(std::uint64_t address) {
  const Outcome listing = test_kit::RunToEnd(
      {"objdump", "-d", "--no-show-raw-insn", "--start-address=" + Hex(address - 2),
       "--stop-address=" + Hex(address), ProgramPath},
      {test_kit::Io::Input(""), test_kit::Io::Capture(), test_kit::Io::Capture()});
  EXPECT_TRUE(listing.ExitedWith(0)) << listing;
  return listing.Out.find("\tsyscall") != std::string::npos;
}

struct WaitingWriteRow : test_kit::Row {
  int FullDescriptor;  // 1 or 2: the one whose pipe is full when the exit writes to it
  std::string Input;
  int Signal;
  int Number;  // the run-time error the signal ends the run with
};

class FaultAfterWaitingWrite : public ::testing::TestWithParam<WaitingWriteRow> {};

struct SignalledRun {
  Outcome Ended;
  std::string Out;
  std::string Err;
};

// One run whose exit write waits on the full pipe until the test makes room and sends the signal.
void RunSignalledAfterWrite(const WaitingWriteRow& row, SignalledRun& result) {
  Pipes pipes(row.Input);
  FullPipe full;
  const bool outputFull = row.FullDescriptor == 1;
  ProgramRun run({}, pipes.Input.ReadEnd(),
                 outputFull ? full.Pipe.WriteEnd() : pipes.Output.WriteEnd(),
                 outputFull ? pipes.Error.WriteEnd() : full.Pipe.WriteEnd());
  pipes.Started();
  full.Pipe.CloseWrite();
  ASSERT_TRUE(run.WaitUntilBlockedIn(WriteCall, row.FullDescriptor, SleepTimeout))
      << "the exit's write never waited";

  {
    // The write goes through once there is room, with the signal already pending: the handler
    // runs on the way back from it, before the program has taken note of what it sent.
    RunWaitsForTheTest behind(run.Pid());
    full.DrainFiller();
    run.Signal(row.Signal);
  }
  result.Ended = run.Wait();
  const std::string fromFull = ReadUntilEnd(full.Pipe.ReadEnd());
  result.Out = outputFull ? fromFull : pipes.Out();
  result.Err = outputFull ? pipes.Err() : fromFull;
}

TEST_P(FaultAfterWaitingWrite, SendsEveryByteOnceThenTheSignalsReport) {
  const WaitingWriteRow& row = GetParam();
  // The run without a signal, whose every byte the run under test must send once.
  const Outcome undisturbed = RunProgram(row.Input);
  ASSERT_TRUE(undisturbed.Exited) << undisturbed;

  // The scheduler keeps the run behind the test nearly always, but on a busy machine it may
  // still let the run end before the signal is sent. Such a run ends as the undisturbed one and
  // proves nothing either way, so it is tried again.
  constexpr int Attempts = 5;
  SignalledRun run;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    ASSERT_NO_FATAL_FAILURE(RunSignalledAfterWrite(row, run));
    const bool signalTooLate = run.Ended.Exited &&
                               run.Ended.ExitStatusOrSignal == undisturbed.ExitStatusOrSignal &&
                               run.Out == undisturbed.Out && run.Err == undisturbed.Err;
    if (!signalTooLate) break;
  }

  EXPECT_TRUE(run.Ended.ExitedWith(row.Number)) << run.Ended;
  EXPECT_EQ(run.Out, undisturbed.Out);
  // The report the run was already writing, whole and once, then the signal's own.
  ASSERT_EQ(run.Err.substr(0, undisturbed.Err.size()), undisturbed.Err);
  const std::optional<Report> report = ParseReport(run.Err.substr(undisturbed.Err.size()));
  ASSERT_TRUE(report.has_value()) << ::testing::PrintToString(run.Err);
  EXPECT_EQ(report->Number, static_cast<unsigned>(row.Number));
  // Taken on the way back from the write, the instant where a drain has sent bytes and not yet
  // noted them: anywhere later, the case would prove less.
  EXPECT_TRUE(FollowsSystemCall(report->Address)) << Hex(report->Address);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FaultAfterWaitingWrite,
    ::testing::Values(WaitingWriteRow{"OutputSegv", 1, "12\n18\n\n", SIGSEGV, 216},
                      WaitingWriteRow{"OutputFpe", 1, "12\n18\n\n", SIGFPE, 200},
                      // The 106 report is the write that waits.
                      WaitingWriteRow{"ErrorSegv", 2, "abc\n", SIGSEGV, 216},
                      WaitingWriteRow{"ErrorFpe", 2, "abc\n", SIGFPE, 200}),
    RowName{});

// --- Two fault signals at once ---

// SIGSEGV, then SIGFPE a few microseconds later, as a sender that is not a shell may leave
// between two signals.
void SendSegvThenFpe(const Child& run) {
  constexpr auto Gap = std::chrono::microseconds(4);
  run.Signal(SIGSEGV);
  const auto sent = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - sent < Gap) {
  }
  run.Signal(SIGFPE);
}

struct BurstRow : test_kit::Row {
  bool InExitWrite;  // asleep in its exit flush's write to a full pipe, else in its first read
};

class TwoFaultSignalsAtOnce : public ::testing::TestWithParam<BurstRow> {};

// Both signals are pending when the run next comes back from the kernel, and the kernel stacks
// the second handler on the first unless the first holds it off. Whatever order the kernel takes
// them in, the run ends with both reports, each whole and once, after its output, once: the first
// at the instruction where the run was, which follows the system call it slept in, and the
// status of the last.
//
// The run at idle priority nearly always waits for the test, but a scheduler tick on a busy
// machine may still let it run meanwhile. Between the two signals: standard error is a full pipe
// until both are sent, so that the run cannot end with one report before the second comes.
// Before the first, once its write has gone through: the run ends as the undisturbed one, which
// proves nothing either way, so it is tried again.
TEST_P(TwoFaultSignalsAtOnce, ReportBothAfterTheOutputOnce) {
  const BurstRow& row = GetParam();
  const std::string input = "12\n18\n\n";
  const Outcome undisturbed = RunProgram(input);
  ASSERT_TRUE(undisturbed.ExitedWith(0)) << undisturbed;
  constexpr int Runs = 40;
  int signalledTooLate = 0;
  for (int taken = 0; taken < Runs;) {
    SCOPED_TRACE("run " + std::to_string(taken + signalledTooLate + 1));
    Pipes pipes(row.InExitWrite ? input : "");
    Pipe in;
    FullPipe full;
    FullPipe fullErr;
    ProgramRun run({}, row.InExitWrite ? pipes.Input.ReadEnd() : in.ReadEnd(),
                   row.InExitWrite ? full.Pipe.WriteEnd() : pipes.Output.WriteEnd(),
                   fullErr.Pipe.WriteEnd());
    pipes.Started();
    full.Pipe.CloseWrite();
    fullErr.Pipe.CloseWrite();
    const bool asleep = row.InExitWrite ? run.WaitUntilBlockedIn(WriteCall, 1, SleepTimeout)
                                        : run.WaitUntilBlockedIn(ReadCall, 0, SleepTimeout);
    ASSERT_TRUE(asleep) << "the run never slept where it should";
    {
      RunWaitsForTheTest behind(run.Pid());
      if (row.InExitWrite) full.DrainFiller();
      SendSegvThenFpe(run);
    }
    fullErr.DrainFiller();
    in.CloseWrite();
    const Outcome ended = run.Wait();
    const std::string out = row.InExitWrite ? ReadUntilEnd(full.Pipe.ReadEnd()) : pipes.Out();
    const std::string err = ReadUntilEnd(fullErr.Pipe.ReadEnd());
    const bool tooLate = ended.ExitedWith(0) && out == undisturbed.Out && err.empty();
    if (tooLate && ++signalledTooLate <= Runs) continue;
    ++taken;

    EXPECT_EQ(out, row.InExitWrite ? undisturbed.Out : std::string(PromptA));
    const std::optional<std::vector<Report>> reports = ParseReports(err);
    ASSERT_TRUE(reports.has_value()) << ::testing::PrintToString(err);
    ASSERT_EQ(reports->size(), 2U) << err;
    const Report& first = reports->front();
    const Report& second = reports->back();
    EXPECT_EQ(first.Number + second.Number, 200U + 216U) << err;
    EXPECT_TRUE(FollowsSystemCall(first.Address)) << Hex(first.Address) << "\n" << err;
    EXPECT_TRUE(ended.ExitedWith(static_cast<int>(second.Number))) << ended;
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TwoFaultSignalsAtOnce,
                         ::testing::Values(BurstRow{"AsleepInItsFirstRead", false},
                                           BurstRow{"AsleepInItsExitWrite", true}),
                         RowName{});

// Standard output and standard error one file, the run asleep in its second read with both
// prompts still in standard output's buffer. The two reports together outgrow the error channel's
// buffer, which then sends its first part before the exit flushes: the text still comes first,
// and no report line is cut by it. Standard error is a file the run can always write, so a run
// that a busy scheduler lets end between the two signals is tried again.
TEST(TwoFaultSignalsIntoOneFile, TheTextComesFirstThenBothWholeReports) {
  constexpr int Runs = 20;
  int endedBeforeTheSecond = 0;
  for (int taken = 0; taken < Runs;) {
    SCOPED_TRACE("run " + std::to_string(taken + endedBeforeTheSecond + 1));
    const test_kit::TempFile file;
    const test_kit::OwnedFd shared(open(file.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(shared.IsOpen()) << file.Path() << ": " << std::strerror(errno);
    Pipe in;
    ProgramRun run({}, in.ReadEnd(), shared.Get(), shared.Get());
    ASSERT_TRUE(run.WaitUntilReading()) << "never read the first number";
    in.Write("12\n");
    ASSERT_TRUE(run.WaitUntilReading()) << "never read the second number";
    {
      RunWaitsForTheTest behind(run.Pid());
      SendSegvThenFpe(run);
    }
    in.CloseWrite();
    const Outcome ended = run.Wait();
    const std::string text = file.Contents();
    ASSERT_EQ(text.substr(0, Prompts().size()), Prompts()) << ::testing::PrintToString(text);
    const std::optional<std::vector<Report>> reports = ParseReports(text.substr(Prompts().size()));
    ASSERT_TRUE(reports.has_value()) << ::testing::PrintToString(text);
    if (reports->size() == 1 && ++endedBeforeTheSecond <= Runs) continue;
    ++taken;

    ASSERT_EQ(reports->size(), 2U) << text;
    EXPECT_EQ(reports->front().Number + reports->back().Number, 200U + 216U) << text;
    EXPECT_TRUE(ended.ExitedWith(static_cast<int>(reports->back().Number))) << ended;
    if (::testing::Test::HasFailure()) break;
  }
}

// --- Fault signals blocked by the parent ---

TEST(InheritedMask, BlockedDivisionFaultStillEndsWithItsReport) {
  const std::string input = "0\n0\n";
  const Outcome undisturbed = RunProgram(input);
  ASSERT_TRUE(undisturbed.ExitedWith(200)) << undisturbed;

  Pipes pipes(input);
  ProgramRun run({.BlockedSignal = SIGFPE}, pipes.Input.ReadEnd(), pipes.Output.WriteEnd(),
                 pipes.Error.WriteEnd());
  pipes.Started();
  const Outcome outcome = run.Wait();
  EXPECT_TRUE(outcome.ExitedWith(200)) << outcome;
  EXPECT_EQ(pipes.Out(), undisturbed.Out);
  EXPECT_EQ(pipes.Err(), undisturbed.Err);
}

TEST(InheritedMask, BlockedSegmentationSignalSentAtTheFirstPromptEndsWithItsReport) {
  Pipe in;
  Pipes pipes("");
  ProgramRun run({.BlockedSignal = SIGSEGV}, in.ReadEnd(), pipes.Output.WriteEnd(),
                 pipes.Error.WriteEnd());
  pipes.Started();
  ASSERT_TRUE(run.WaitUntilBlockedIn(ReadCall, 0, SleepTimeout)) << "never read its input";
  run.Signal(SIGSEGV);
  // A signal that stayed blocked would leave the run waiting for input, which ends here.
  in.CloseWrite();
  const Outcome outcome = run.Wait();
  EXPECT_TRUE(outcome.ExitedWith(216)) << outcome;
  EXPECT_EQ(pipes.Out(), PromptA);
  const std::string err = pipes.Err();
  const std::optional<Report> report = ParseReport(err);
  ASSERT_TRUE(report.has_value()) << ::testing::PrintToString(err);
  EXPECT_EQ(report->Number, 216U);
}

// A parent that blocks a fault signal and sends it before exec: it is pending from the first
// instruction and comes in with the unblock at start-up, before any channel is open. The fatal
// path opens them itself, and the run ends with the signal's report and number.
struct PendingRow : test_kit::Row {
  int Signal;
  unsigned Number;
};

class PendingFromTheFirstInstruction : public ::testing::TestWithParam<PendingRow> {};

TEST_P(PendingFromTheFirstInstruction, EndsWithItsReportBeforeAnyText) {
  const PendingRow& row = GetParam();
  Pipes pipes("12\n18\n\n");
  ProgramRun run({.BlockedSignal = row.Signal, .Raised = true}, pipes.Input.ReadEnd(),
                 pipes.Output.WriteEnd(), pipes.Error.WriteEnd());
  pipes.Started();
  const Outcome outcome = run.Wait();
  EXPECT_TRUE(outcome.ExitedWith(static_cast<int>(row.Number))) << outcome;
  EXPECT_EQ(pipes.Out(), "");
  const std::string err = pipes.Err();
  const std::optional<Report> report = ParseReport(err);
  ASSERT_TRUE(report.has_value()) << ::testing::PrintToString(err);
  EXPECT_EQ(report->Number, row.Number);
}

INSTANTIATE_TEST_SUITE_P(InheritedMask, PendingFromTheFirstInstruction,
                         ::testing::Values(PendingRow{"Segv", SIGSEGV, 216},
                                           PendingRow{"Fpe", SIGFPE, 200}),
                         RowName{});

// --- Waiting with no room for a descriptor ---

// How long a waiting run is watched, and the processor time it may take meanwhile: a run that
// tried again and again would use nearly all of it.
constexpr milliseconds Watched{300};
constexpr milliseconds Allowed{60};

// The wait is a pselect6 for the one descriptor, whose first argument is the descriptor + 1.
void ExpectWaitsWithoutSpinning(ProgramRun& run, int descriptor) {
  ASSERT_TRUE(run.WaitUntilBlockedIn(WaitCall, descriptor + 1, SleepTimeout)) << "never waited";
  const milliseconds before = ProcessorTimeOf(run.Pid());
  ASSERT_FALSE(run.EndsWithin(Watched)) << "ended while it should wait: " << run.Wait();
  EXPECT_TRUE(run.WaitUntilBlockedIn(WaitCall, descriptor + 1, SleepTimeout));
  EXPECT_LE(ProcessorTimeOf(run.Pid()) - before, Allowed);
}

TEST(NoDescriptorRoom, WaitsForInputThatComesLater) {
  const std::string input = "12\n18\n\n";
  const Outcome undisturbed = RunProgram(input);
  ASSERT_TRUE(undisturbed.ExitedWith(0)) << undisturbed;

  Pipe in;
  test_kit::SetNonBlocking(in.ReadEnd());
  Pipes pipes("");
  ProgramRun run({.NoDescriptors = true}, in.ReadEnd(), pipes.Output.WriteEnd(),
                 pipes.Error.WriteEnd());
  pipes.Started();
  ASSERT_NO_FATAL_FAILURE(ExpectWaitsWithoutSpinning(run, 0));

  in.Write(input);
  in.CloseWrite();
  const Outcome outcome = run.Wait();
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(pipes.Out(), undisturbed.Out);
  EXPECT_EQ(pipes.Err(), "");
}

TEST(NoDescriptorRoom, WaitsForRoomInAFullOutput) {
  const std::string input = "12\n18\n\n";
  const Outcome undisturbed = RunProgram(input);
  ASSERT_TRUE(undisturbed.ExitedWith(0)) << undisturbed;

  Pipes pipes(input);
  FullPipe full;
  test_kit::SetNonBlocking(full.Pipe.WriteEnd());
  ProgramRun run({.NoDescriptors = true}, pipes.Input.ReadEnd(), full.Pipe.WriteEnd(),
                 pipes.Error.WriteEnd());
  pipes.Started();
  full.Pipe.CloseWrite();
  ASSERT_NO_FATAL_FAILURE(ExpectWaitsWithoutSpinning(run, 1));

  full.DrainFiller();
  const Outcome outcome = run.Wait();
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(ReadUntilEnd(full.Pipe.ReadEnd()), undisturbed.Out);
  EXPECT_EQ(pipes.Err(), "");
}

// --- Waiting when pselect6 is refused ---

// The program that a running tracer has started, once it runs. The tracer may start others of
// its own first, to learn what the kernel lets it do; they have its name.
std::optional<pid_t> TracedProgram(pid_t tracer) {
  const std::string children =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  const std::string path = ProgramPath;
  const std::string program = path.substr(path.rfind('/') + 1);
  const auto deadline = std::chrono::steady_clock::now() + SleepTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(children);
    pid_t pid = 0;
    while (in >> pid) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == program) return pid;
    }
    std::this_thread::yield();
  }
  return std::nullopt;
}

// True once the process sleeps in the given system call, whatever its arguments.
bool SleepsInCall(pid_t pid, long call, milliseconds timeout) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat(proc + "stat");
    std::ifstream syscall(proc + "syscall");
    std::string status;
    std::getline(stat, status);
    const std::size_t nameEnd = status.rfind(')');
    long number = -1;
    if (nameEnd != std::string::npos && nameEnd + 2 < status.size() && status[nameEnd + 2] == 'S' &&
        syscall >> number && number == call) {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

// Standard input an empty non-blocking pipe, and pselect6 refused as a seccomp filter refuses
// it (strace answers every one with ENOSYS): no wait for the descriptor can be made, so the run
// pauses 10 ms in nanosleep before each new try, and sleeps through the time the test watches.
TEST(RefusedWait, PausesInNanosleepBetweenTries) {
  const std::string input = "12\n18\n\n";
  const test_kit::TempFile trace;
  Pipe in;
  test_kit::SetNonBlocking(in.ReadEnd());
  Pipes pipes("");
  Child tracer(
      {"strace", "-f", "-o", trace.Path(), "-e", "inject=pselect6:error=ENOSYS", ProgramPath},
      {Io::Borrow(in.ReadEnd()), Io::Borrow(pipes.Output.WriteEnd()),
       Io::Borrow(pipes.Error.WriteEnd())});
  if (!tracer.Started()) GTEST_SKIP() << "strace cannot be started";
  pipes.Started();
  const std::optional<pid_t> run = TracedProgram(tracer.Pid());
  if (!run) GTEST_SKIP() << "strace cannot trace here: " << tracer.Wait();
  ASSERT_TRUE(SleepsInCall(*run, PauseCall, SleepTimeout)) << "never paused";
  const milliseconds before = ProcessorTimeOf(*run);
  ASSERT_FALSE(tracer.EndsWithin(Watched)) << "ended while it should wait: " << tracer.Wait();
  EXPECT_LE(ProcessorTimeOf(*run) - before, Watched / 10);

  in.Write(input);
  in.CloseWrite();
  const Outcome outcome = tracer.Wait();
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(pipes.Out(), Dialogue("12", "18", "6", "36"));
  // Every refused wait is followed by the pause, and the pause is never a pselect6.
  std::istringstream lines(trace.Contents());
  std::string line;
  int refused = 0;
  int paused = 0;
  bool pauseDue = false;
  while (std::getline(lines, line)) {
    if (line.find("pselect6(") != std::string::npos) {
      EXPECT_EQ(line.find("pselect6(0,"), std::string::npos) << line;
      EXPECT_FALSE(pauseDue) << "a refused wait without a pause before " << line;
      ++refused;
      pauseDue = true;
    } else if (line.find("nanosleep({tv_sec=0, tv_nsec=10000000}, NULL)") != std::string::npos) {
      ++paused;
      pauseDue = false;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(paused, refused);
}

}  // namespace
}  // namespace end_to_end
