#include "process/fault_signals.h"

#include "console/system_calls.h"
#include "process/fatal_error.h"
#include "process/fpu.h"
#include "process/signal_context.h"

namespace process {

namespace {

constexpr int HandledSignals[] = {SigFpe, SigSegv, SigBus, SigIll};

// x87 status word flags, bits 0 to 6.
constexpr std::uint16_t InvalidOperation = 1U << 0;
constexpr std::uint16_t DenormalOperand = 1U << 1;
constexpr std::uint16_t ZeroDivide = 1U << 2;
constexpr std::uint16_t Overflow = 1U << 3;
constexpr std::uint16_t Underflow = 1U << 4;
constexpr std::uint16_t Precision = 1U << 5;
constexpr std::uint16_t StackFault = 1U << 6;

struct FaultRow {
  int Signal;
  std::uint16_t StatusFlags;  // the row matches when one of these is set; 0 matches always
  std::uint16_t ErrorNumber;
};

// The first matching row decides, so zero-divide wins over every other flag. An integer
// division fault leaves the x87 flags clear and falls to the last SIGFPE row.
constexpr FaultRow FaultTable[] = {
    {SigFpe, ZeroDivide, 200},
    {SigFpe, Overflow, 205},
    {SigFpe, Underflow, 206},
    {SigFpe, DenormalOperand, 216},
    {SigFpe, InvalidOperation | Precision | StackFault, 207},
    {SigFpe, 0, 200},
    {SigSegv, 0, 216},
    {SigBus, 0, 216},
    {SigIll, 0, 216},
};

constexpr bool FlagRowsCoverBitsZeroToSix() {
  std::uint16_t covered = 0;
  for (const FaultRow& row : FaultTable) {
    if (row.Signal == SigFpe) covered |= row.StatusFlags;
  }
  return covered == 0x7F;
}
static_assert(FlagRowsCoverBitsZeroToSix());

constexpr std::uint16_t UnknownFault = 216;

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
  for (const int signal : HandledSignals) {
    KernelSigAction action{};
    action.Handler = FaultSignalHandler;
    action.Flags = SaSigInfo | SaRestorer;
    action.Restorer = SignalRestorer;
    // A refused action keeps the signal's previous one; there is nobody to tell yet.
    console::sys::Issue(console::sys::Call::RtSigaction, signal, console::sys::Arg(&action), 0,
                        SignalSetSize);
  }
}

// Only decides what happened; the fatal path owns the report and the end of the process.
void FaultSignalHandler(int Signal, void* /*Info*/, void* Context) {
  const std::uint16_t number =
      FaultErrorNumber(Signal, Signal == SigFpe ? SavedX87StatusWord(Context) : 0);
  // The kernel gave the handler a fresh floating-point state; the exit sequence runs under the
  // program's own.
  if (Signal == SigFpe) ResetFpu();
  UnblockSignal(Signal);
  RaiseFatalError(number, SavedInstructionPointer(Context), AsFrame(SavedFramePointer(Context)));
}

void UnblockSignal(int Signal) {
  const std::int32_t kept = console::LastSystemError;
  const std::uint64_t set = SignalSetOf(Signal);
  console::sys::Issue(console::sys::Call::RtSigprocmask, SigUnblock, console::sys::Arg(&set), 0,
                      SignalSetSize);
  console::LastSystemError = kept;
}

}  // namespace process
