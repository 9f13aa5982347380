// Real processor faults and signals from outside, each in a child process after start-up: the
// installed handler turns them into a report naming the faulting instruction and the frames
// above it, and into the run-time error number as exit status.
#include "process/fault_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/channels.h"
#include "console/descriptor_transfer.h"
#include "console/drain_progress.h"
#include "console/short_string.h"
#include "console/system_io.h"
#include "console/write.h"
#include "process/exit.h"
#include "process/fatal_report.h"
#include "process/fpu.h"
#include "process/start_values.h"
#include "process/startup.h"
#include "tests/process/process_test_support.h"
#include "tests/support/channels.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::RowName;
using test_kit::Short;

using ::testing::ExitedWithCode;

// --- Faults raised by an instruction ---

struct FaultRow : test_kit::Row {
  void (*Raise)();
  const char* Instruction;
  int Number;
};

class FaultDeathTest : public ProcessTestWithParam<FaultRow> {};

// The report names the instruction itself, not a return address, and walks from the frame of
// the routine that was running: into the inner frame, the outer one, then this test.
TEST_P(FaultDeathTest, ReportsTheFaultingInstruction) {
  const FaultRow& row = GetParam();
  EXPECT_EXIT(
      {
        process::StartUp();
        PROCESS_TEST_CEILING_HERE();
        CallTwoFramesDown(row.Raise);
      },
      ExitedWithCode(row.Number),
      ReportPattern(row.Number, Hex(row.Instruction),
                    {Hex(InnerReturnPoint), Hex(OuterReturnPoint), AnyHex}));
}

INSTANTIATE_TEST_SUITE_P(
    Process, FaultDeathTest,
    ::testing::Values(FaultRow{"IntegerDivisionByZero", DivideByZero, DivisionInstruction, 200},
                      FaultRow{"X87Overflow", OverflowX87, X87WaitInstruction, 205},
                      FaultRow{"NullLoad", LoadFromNull, NullLoadInstruction, 216},
                      FaultRow{"UndefinedInstruction", ExecuteUndefined, UndefinedInstruction,
                               216}),
    RowName{});

// --- The floating-point state the exit sequence runs under ---

// Reports the control settings in force while the report is written, in place of an address.
console::ShortString FpuSettingsLine(process::CodeAddress) {
  const FpuState now = ReadFpu();
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "x87 %04X mxcsr %08X", static_cast<unsigned>(now.Control),
                    static_cast<unsigned>(now.Mxcsr));
  return Short(std::string_view(text, static_cast<std::size_t>(length)));
}

class FloatingPointFaultDeathTest : public ProcessTestWithParam<FaultRow> {};

// The kernel hands a handler a fresh floating-point state with every exception masked; the
// program's own settings must be back before the exit sequence runs.
TEST_P(FloatingPointFaultDeathTest, ExitSequenceRunsUnderTheStartUpSettings) {
  const FaultRow& row = GetParam();
  EXPECT_EXIT(
      {
        process::ResetFpu();
        process::InstallFaultHandlers();
        console::SetUpStandardChannels();
        process::BackTraceHook = FpuSettingsLine;
        row.Raise();
      },
      ExitedWithCode(row.Number),
      "^Runtime error " + std::to_string(row.Number) + " at \\$" + Hex(row.Instruction) +
          "\nx87 1332 mxcsr 00001900\n\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Process, FloatingPointFaultDeathTest,
    ::testing::Values(FaultRow{"X87Overflow", OverflowX87, X87WaitInstruction, 205},
                      FaultRow{"IntegerDivisionByZero", DivideByZero, DivisionInstruction, 200}),
    RowName{});

// --- Signals sent from outside ---

struct SentRow : test_kit::Row {
  int Signal;
  int Number;
};

class SentSignalDeathTest : public ProcessTestWithParam<SentRow> {};

// A sent SIGFPE finds no x87 flag set, since start-up cleared them.
TEST_P(SentSignalDeathTest, IsHandledLikeAFault) {
  const SentRow& row = GetParam();
  EXPECT_EXIT(
      {
        process::StartUp();
        kill(getpid(), row.Signal);
      },
      ExitedWithCode(row.Number), ReportPattern(row.Number, AnyHex));
}

INSTANTIATE_TEST_SUITE_P(Process, SentSignalDeathTest,
                         ::testing::Values(SentRow{"Sigfpe", SIGFPE, 200},
                                           SentRow{"Sigsegv", SIGSEGV, 216},
                                           SentRow{"Sigbus", SIGBUS, 216},
                                           SentRow{"Sigill", SIGILL, 216}),
                         RowName{});

// The handler lets the fault signals in again once its fault is recorded, so a second fault of
// the same kind inside the exit sequence enters it again instead of the kernel killing the
// process. The pass it starts first
// finishes the report the fault cut short, without repeating what was already out, then reports
// the new fault.
console::ShortString FaultingLine(process::CodeAddress) {
  process::BackTraceHook = process::DefaultBackTraceLine;
  DivideByZero();
  return {};
}

// A hook that faults every time it is called: each pass of the exit sequence faults again.
console::ShortString AlwaysFaultingLine(process::CodeAddress) {
  DivideByZero();
  return {};
}

class NestedFaultDeathTest : public ProcessTest {};

TEST_F(NestedFaultDeathTest, SecondFaultDuringTheReportFinishesItThenReportsItself) {
  const std::string division = Hex(DivisionInstruction);
  const std::string report = ReportPattern(200, division);
  const std::string body = report.substr(1, report.size() - 2);
  EXPECT_EXIT(
      {
        process::StartUp();
        process::BackTraceHook = FaultingLine;
        DivideByZero();
      },
      ExitedWithCode(200), "^" + body + body + "$");
}

TEST_F(NestedFaultDeathTest, FaultOnEveryPassStillEndsTheRunWithItsStatus) {
  EXPECT_EXIT(
      {
        process::StartUp();
        process::BackTraceHook = AlwaysFaultingLine;
        DivideByZero();
      },
      ExitedWithCode(200), "^Runtime error 200 at ");
}

// A hook that faults at the null load on its first call, then gives the usual line, except in a
// report of the null load, where it faults with a division every time.
constinit bool NullLoadHookDone = false;

console::ShortString NullLoadThenDivisionLine(process::CodeAddress address) {
  if (address == static_cast<process::CodeAddress>(NullLoadInstruction)) DivideByZero();
  if (!NullLoadHookDone) {
    NullLoadHookDone = true;
    LoadFromNull();
  }
  return process::DefaultBackTraceLine(address);
}

// The division's report is finished, the null load's is cut after its first line, and the
// divisions that keep coming from its second line are queued until the passes run out; none of
// them is ever given to the channel, so the run ends with the null load's number, the last one
// printed, and not with the newest division's.
TEST_F(NestedFaultDeathTest, FaultsPastThePassLimitEndTheRunWithTheLastReportPrinted) {
  const std::string division = ReportPattern(200, Hex(DivisionInstruction));
  EXPECT_EXIT(
      {
        process::StartUp();
        process::BackTraceHook = NullLoadThenDivisionLine;
        DivideByZero();
      },
      ExitedWithCode(216),
      "^" + division.substr(1, division.size() - 2) + "Runtime error 216 at \\$" +
          Hex(NullLoadInstruction) + "\n$");
}

// Slots that fault before they drain, for the exit sequence to meet. The transfer slot of
// ConsoleOut, the first channel it flushes, faults on its first TransferFaults calls, and arms
// the flush slot of the report channel to fault on its next call: the first drain of the report
// that the transfer's fault starts.
constinit int TransferFaults = 0;
constinit bool FlushFaultArmed = false;
// The fault of each of those calls in turn, where a test lists them; else each loads from null.
using Fault = void (*)();
constinit const Fault* TransferFaultKinds = nullptr;

void FaultingTransfer(console::TextRec& channel) {
  if (TransferFaults > 0) {
    --TransferFaults;
    FlushFaultArmed = true;
    const Fault fault = TransferFaultKinds != nullptr ? *TransferFaultKinds++ : LoadFromNull;
    fault();
  }
  console::DescriptorDrain(channel);
}

// As on a terminal, every line of the report is drained as it ends.
void FaultingFlush(console::TextRec& channel) {
  if (FlushFaultArmed) {
    FlushFaultArmed = false;
    LoadFromNull();
  }
  console::DescriptorDrain(channel);
}

// The report of a fault at the null load, without its anchors, as many times over as asked.
std::string NullLoadReports(int count) {
  const std::string report = ReportPattern(216, Hex(NullLoadInstruction));
  std::string reports;
  for (int i = 0; i < count; ++i) reports += report.substr(1, report.size() - 2);
  return reports;
}

// The report of a fault in a report's first drain comes after that report, which resumes with
// its first byte not yet drained, however much the channel had sent before the report began.
TEST_F(NestedFaultDeathTest, FaultInAReportsFirstDrainResumesItAtItsFirstUnsentByte) {
  const std::string division = ReportPattern(200, Hex(DivisionInstruction));
  test_kit::Pipe out;
  EXPECT_EXIT(
      {
        process::StartUp();
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput, out.WriteEnd());
        console::ConsoleOut.TransferSlot = FaultingTransfer;
        console::DiagnosticErr.FlushSlot = FaultingFlush;
        TransferFaults = 1;
        console::WriteString(0, console::ConsoleOut, console::Literal("text\n"));
        DivideByZero();
      },
      ExitedWithCode(216),
      "^" + division.substr(1, division.size() - 2) + NullLoadReports(2) + "$");
  EXPECT_EQ(out.Drain(), "text\n");
}

// A drain of the report channel that sends only the first CutSent bytes of what waits, as a slow
// pipe may take them, and then faults; armed for one call.
constinit bool CutArmed = false;
constinit std::int32_t CutSent = 0;

void CutDrain(console::TextRec& channel) {
  if (CutArmed) {
    CutArmed = false;
    if (CutSent > 0) {
      console::SysWrite(channel.Descriptor, *channel.BufferAddress + console::BytesGone(channel),
                        CutSent, channel.SentCount);
    }
    LoadFromNull();
  }
  console::DescriptorDrain(channel);
}

struct CutReportRow : test_kit::Row {
  std::size_t Waiting;  // bytes the report channel holds before the report begins
  // The cut drain as the flush slot, as on a terminal, where each line goes as it ends; else as
  // the transfer slot, which runs when the buffer is full.
  bool WritesThrough;
  std::int32_t Sent;
};

class CutReportDeathTest : public ProcessTestWithParam<CutReportRow> {};

// The pass that the fault starts resumes the report at its first byte the channel does not hold
// yet, wherever the cut fell: after a short write of a line, or inside one of the report's texts
// where it crosses the end of the buffer. Then comes the fault's own report.
TEST_P(CutReportDeathTest, ResumesTheReportAtItsFirstByteNotYetGiven) {
  const CutReportRow& row = GetParam();
  const std::string waiting(row.Waiting, 'w');
  const std::string division = ReportPattern(200, Hex(DivisionInstruction));
  EXPECT_EXIT(
      {
        process::StartUp();
        console::TextRec& channel = console::DiagnosticErr;
        channel.FlushSlot = row.WritesThrough ? CutDrain : nullptr;
        channel.TransferSlot = row.WritesThrough ? console::DescriptorDrain : CutDrain;
        CutArmed = true;
        CutSent = row.Sent;
        console::WriteString(0, channel, Short(waiting));
        DivideByZero();
      },
      ExitedWithCode(216),
      "^" + waiting + division.substr(1, division.size() - 2) + NullLoadReports(1) + "$");
}

INSTANTIATE_TEST_SUITE_P(Process, CutReportDeathTest,
                         ::testing::Values(
                             // 10 of the first line's 39 bytes go, then the fault.
                             CutReportRow{"ShortWriteOfTheFirstLine", 0, true, 10},
                             // The buffer fills 4 digits into the address of the first line.
                             CutReportRow{"InsideTheAddressAtTheBuffersEnd", 230, false, 0}),
                         RowName{});

// Each fault in a flush of the exit sequence starts it again, and that pass writes the fault's
// report before it flushes again; each row faults on the first flushes of ConsoleOut, with the
// faults it lists. Four passes run in full. A fifth only flushes what the channels hold, and a
// fault in it ends the run at once: the reports still buffered for standard error are lost with
// ConsoleOut's text. The run ends with the number of the last report written, also where the
// fault of the fourth pass, whose report no pass writes, is of another kind, and where the report
// before the last written is.
struct PassRow : test_kit::Row {
  std::vector<Fault> Faults;
  std::size_t Reports;
  bool TextOut;
};

// The report of a fault that the rows list, without its anchors.
std::string ReportOf(Fault fault) {
  const std::string report = fault == DivideByZero ? ReportPattern(200, Hex(DivisionInstruction))
                                                   : ReportPattern(216, Hex(NullLoadInstruction));
  return report.substr(1, report.size() - 2);
}

class ExitPassDeathTest : public ProcessTestWithParam<PassRow> {};

TEST_P(ExitPassDeathTest, EveryPassWithinTheLimitReportsItsFault) {
  const PassRow& row = GetParam();
  std::string reports;
  for (std::size_t i = 0; i < row.Reports; ++i) reports += ReportOf(row.Faults[i]);
  test_kit::Pipe out;
  EXPECT_EXIT(
      {
        process::StartUp();
        console::OpenStandardChannel(console::ConsoleOut, console::ModeOutput, out.WriteEnd());
        console::ConsoleOut.TransferSlot = FaultingTransfer;
        TransferFaults = static_cast<int>(row.Faults.size());
        TransferFaultKinds = row.Faults.data();
        console::WriteString(0, console::ConsoleOut, console::Literal("text\n"));
        process::EndProgram();
      },
      ExitedWithCode(216), "^" + reports + "$");
  EXPECT_EQ(out.Drain(), row.TextOut ? "text\n" : "");
}

constexpr Fault Null = LoadFromNull;
constexpr Fault Division = DivideByZero;

INSTANTIATE_TEST_SUITE_P(
    Process, ExitPassDeathTest,
    ::testing::Values(PassRow{"OneFault", {Null}, 1, true},
                      PassRow{"ThreeFaults", {Null, Null, Null}, 3, true},
                      PassRow{"FaultOnTheFourthPass", {Null, Null, Null, Null}, 3, true},
                      PassRow{"DivisionOnTheFourthPass", {Null, Null, Null, Division}, 3, true},
                      PassRow{"DivisionBeforeTheLastReport", {Null, Division, Null, Null}, 3, true},
                      PassRow{"FaultOnTheLastFlush", {Null, Null, Null, Null, Null}, 0, false}),
    RowName{});

}  // namespace
}  // namespace process_test
