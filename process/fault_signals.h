// Processor faults become fatal run-time errors with a report, not a killed process.
#pragma once

#include <cstdint>

namespace process {

void InstallFaultHandlers();
// Never returns, but for a signal sent from outside that changes nothing. Cold: it runs a few
// times in a run at most, and compiled for size it keeps the installed program within its budget.
// Its own prologue aligns the stack for what it calls: an emulator may enter it with the stack 8
// bytes off the call's alignment (qemu-user 7.2 does), and the first aligned store of the report
// would then fault again and again. Its frame stays where the kernel's left it, linked as any
// other, so a walk from inside it passes through to the interrupted routine's.
[[gnu::cold, gnu::force_align_arg_pointer]] void FaultSignalHandler(int Signal, void* Info,
                                                                    void* Context);
// Lets the fault signals in again, leaving LastSystemError as it was.
void UnblockFaultSignals();

// The run-time error for a signal, and for SIGFPE the saved x87 status word.
std::uint16_t FaultErrorNumber(int signal, std::uint16_t x87Status);

}  // namespace process
