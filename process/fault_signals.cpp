#include "process/fault_signals.h"

#include "console/error_state.h"
#include "console/run_time_errors.h"
#include "kernel/system_calls.h"
#include "process/exit.h"
#include "process/fatal_error.h"
#include "process/fpu.h"
#include "process/signal_context.h"

namespace process {

namespace {

// x87 status word flags, bits 0 to 6.
constexpr std::uint16_t InvalidOperation = 1U << 0;
constexpr std::uint16_t DenormalOperand = 1U << 1;
constexpr std::uint16_t ZeroDivide = 1U << 2;
constexpr std::uint16_t Overflow = 1U << 3;
constexpr std::uint16_t Underflow = 1U << 4;
constexpr std::uint16_t Precision = 1U << 5;
constexpr std::uint16_t StackFault = 1U << 6;

using namespace console::run_time_error;

struct FaultRow {
  int Signal;
  std::uint16_t StatusFlags;  // the row matches when one of these is set; 0 matches always
  std::uint16_t ErrorNumber;
};

// The handled signals and what each one means. The first matching row decides, so zero-divide
// wins over every other flag; an integer division fault leaves the x87 flags clear and falls to
// the last SIGFPE row. The signals are installed in the order of their first rows.
constexpr FaultRow FaultTable[] = {
    {SigFpe, ZeroDivide, DivisionByZero},
    {SigFpe, Overflow, FloatingPointOverflow},
    {SigFpe, Underflow, FloatingPointUnderflow},
    {SigFpe, DenormalOperand, ProcessorFault},
    {SigFpe, InvalidOperation | Precision | StackFault, InvalidFloatingPointOperation},
    {SigFpe, 0, DivisionByZero},
    {SigSegv, 0, ProcessorFault},
    {SigBus, 0, ProcessorFault},
    {SigIll, 0, ProcessorFault},
};

constexpr bool FlagRowsCoverBitsZeroToSix() {
  std::uint16_t covered = 0;
  for (const FaultRow& row : FaultTable) {
    if (row.Signal == SigFpe) covered |= row.StatusFlags;
  }
  return covered == 0x7F;
}
static_assert(FlagRowsCoverBitsZeroToSix());

// Each signal's rows stand together, ending in one that always matches, so every handled signal
// has a number and is installed once.
constexpr bool RowsGroupedBySignal() {
  kernel::SignalSet finished = 0;
  const FaultRow* previous = nullptr;
  for (const FaultRow& row : FaultTable) {
    if (previous != nullptr && previous->Signal != row.Signal) {
      if (previous->StatusFlags != 0) return false;
      finished |= kernel::SignalSetOf(previous->Signal);
    }
    if ((finished & kernel::SignalSetOf(row.Signal)) != 0) return false;
    previous = &row;
  }
  return previous != nullptr && previous->StatusFlags == 0;
}
static_assert(RowsGroupedBySignal());

constexpr kernel::SignalSet HandledSignals() {
  kernel::SignalSet set = 0;
  for (const FaultRow& row : FaultTable) set |= kernel::SignalSetOf(row.Signal);
  return set;
}
static_assert(HandledSignals() == (kernel::SignalSetOf(SigFpe) | kernel::SignalSetOf(SigSegv) |
                                   kernel::SignalSetOf(SigBus) | kernel::SignalSetOf(SigIll)));

constexpr std::uint16_t UnknownFault = ProcessorFault;

void Install(int signal) {
  kernel::KernelSigAction action{};
  action.Handler = FaultSignalHandler;
  // No alternate stack: the handler runs on the stack it interrupts (signal safety, "The
  // handler's stack", docs/signal-safety.md).
  action.Flags = kernel::SaSigInfo | kernel::SaRestorer;
  action.Restorer = kernel::SignalRestorer;
  // All four are held off, not only the handled signal, until the handler has settled an
  // interrupted write and recorded its fault: a second one entering on top of the first would
  // see its own context instead of the write's (signal safety, "Handler holds the four",
  // docs/signal-safety.md).
  action.Mask = HandledSignals();
  // A refused action keeps the signal's previous one; there is nobody to tell yet.
  kernel::RtSigaction(signal, &action);
}

}  // namespace

std::uint16_t FaultErrorNumber(int signal, std::uint16_t x87Status) {
  for (const FaultRow& row : FaultTable) {
    if (row.Signal == signal && (row.StatusFlags == 0 || (x87Status & row.StatusFlags) != 0)) {
      return row.ErrorNumber;
    }
  }
  return UnknownFault;
}

void InstallFaultHandlers() {
  int previous = 0;
  for (const FaultRow& row : FaultTable) {
    if (row.Signal != previous) Install(row.Signal);
    previous = row.Signal;
  }
  // A parent may have blocked them, and the kernel kills a process whose synchronous fault is
  // blocked without running its handler ("Handlers before channels"). Every other signal keeps
  // the mask it came with.
  UnblockFaultSignals();
}

// Only decides what happened; the fatal path owns the report and the end of the process. Its
// order is that of "Handler holds the four" (docs/signal-safety.md).
void FaultSignalHandler(int Signal, void* /*Info*/, void* Context) {
  // "Counted write": a write cut off between the kernel's answer and its count is counted now.
  kernel::CompleteInterruptedWrite(
      reinterpret_cast<std::uintptr_t>(SavedInstructionPointer(Context)),
      static_cast<long>(SavedRegister(Context, KernelMachineContext::RAX)),
      SavedRegister(Context, KernelMachineContext::R8));
  const std::uint16_t number =
      FaultErrorNumber(Signal, Signal == SigFpe ? SavedX87StatusWord(Context) : 0);
  // The kernel gave the handler a fresh floating-point state; the exit sequence runs under the
  // program's own.
  if (Signal == SigFpe) ResetFpu();
  // "A fault outranks a pending I/O error", which would otherwise silence the fault's report.
  console::IoErrorCode = 0;
  // Recorded, with its place in the order of reports, before another fault can come in.
  RecordFatalError(number, SavedInstructionPointer(Context), AsFrame(SavedFramePointer(Context)));
  // Before anything that can fault itself: a synchronous fault while its signal is blocked kills
  // the process unreported.
  UnblockFaultSignals();
  // The recorded number, not this signal's: a fault the full queue of reports drops ends the run
  // with the last report's number.
  EndProgramWithStatus(FatalErrorNumber);
}

void UnblockFaultSignals() {
  const std::int32_t kept = kernel::LastSystemError;
  const kernel::SignalSet set = HandledSignals();
  kernel::RtSigprocmask(kernel::SigUnblock, &set);
  kernel::LastSystemError = kept;
}

}  // namespace process
