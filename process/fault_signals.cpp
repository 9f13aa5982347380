#include "process/fault_signals.h"

#include "console/error_state.h"
#include "kernel/system_calls.h"
#include "process/exit.h"
#include "process/fatal_error.h"
#include "process/fault_table.h"
#include "process/fpu.h"
#include "process/report_queue.h"
#include "process/signal_context.h"

namespace process {

namespace {

void Install(int signal) {
  kernel::KernelSigAction action{};
  action.Handler = FaultSignalHandler;
  // No alternate stack: the handler runs on the stack it interrupts (signal safety, "The
  // handler's stack", docs/signal-safety.md).
  action.Flags = kernel::SaSigInfo | kernel::SaRestorer;
  action.Restorer = kernel::SignalRestorer;
  // Every fault signal is held off, not only the handled one, until the handler has settled an
  // interrupted write and recorded its fault: a second one entering on top of the first would
  // see its own context instead of the write's (signal safety, "Handler holds every fault
  // signal", docs/signal-safety.md).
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
// order is that of "Handler holds every fault signal" (docs/signal-safety.md).
void FaultSignalHandler(int Signal, void* Info, void* Context) {
  const bool sent = SentFromOutside(Info);
  // A sent signal that the full queue of reports would drop changes nothing, so it is let go
  // before it touches anything, and the pass it cut into goes on where it was; a fault is never
  // let go, since its instruction would only fault again. So a burst nests no deeper than the
  // queue is long, however long it lasts.
  if (sent && ReportQueueIsFull()) return;
  // "Counted write": a write cut off between the kernel's answer and its count is counted now.
  kernel::CompleteInterruptedWrite(
      reinterpret_cast<std::uintptr_t>(SavedInstructionPointer(Context)),
      static_cast<long>(SavedRegister(Context, kernel::KernelMachineContext::RAX)),
      SavedRegister(Context, kernel::KernelMachineContext::R8));
  const std::uint16_t number =
      FaultErrorNumber(Signal, Signal == kernel::SigFpe ? SavedX87StatusWord(Context) : 0);
  // The kernel gave the handler a fresh floating-point state; the exit sequence runs under the
  // program's own.
  if (Signal == kernel::SigFpe) ResetFpu();
  // "A fault outranks a pending I/O error", which would otherwise silence the fault's report.
  console::IoErrorCode = 0;
  // Recorded, with its place in the order of reports, before another fault can come in.
  RecordFatalError(number, SavedInstructionPointer(Context), AsFrame(SavedFramePointer(Context)));
  // A sent signal is no fault of the exit sequence's own, which may come back on every pass: the
  // pass it starts does not count against their bound ("Bounded exit passes"), or a burst would
  // use the passes up before any of them wrote a byte. The queue bounds how many it starts.
  if (sent) --ExitPasses;
  // Before anything that can fault itself: a synchronous fault while its signal is blocked kills
  // the process unreported.
  UnblockFaultSignals();
  // The recorded number, not this signal's: a fault the full queue of reports drops ends the run
  // with the last report's number.
  EndProgramWithStatus(FatalErrorNumber);
}

// Out of line: one copy for start-up and the handler keeps the installed program within its size
// budget.
[[gnu::noinline]] void UnblockFaultSignals() {
  const std::int32_t kept = kernel::LastSystemError;
  const kernel::SignalSet set = HandledSignals();
  kernel::RtSigprocmask(kernel::SigUnblock, &set);
  kernel::LastSystemError = kept;
}

}  // namespace process
