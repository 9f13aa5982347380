// Fatal run-time errors: a number, a code address and a frame address. Whoever raises one never
// gets control back.
#pragma once

#include <cstdint>

namespace process {

using CodeAddress = const void*;

// One link of the frame-pointer chain: the word at a frame address is the caller's frame
// address, the word after it the return address into the caller.
struct Frame {
  const Frame* Link;
  CodeAddress ReturnAddress;
};
static_assert(sizeof(Frame) == 16);

extern std::uint16_t FatalErrorNumber;
// The report is written exactly when this is set.
extern CodeAddress FatalErrorAddress;
extern const Frame* FatalErrorFrame;

inline bool FatalErrorRecorded() { return FatalErrorNumber != 0 || FatalErrorAddress != nullptr; }

// A frame address as the frame record it points at.
inline const Frame* AsFrame(const void* frameAddress) {
  return static_cast<const Frame*>(frameAddress);
}

// Ends the program with the pending I/O error, if there is one, reported at the caller's
// return address.
void CheckIo();
[[noreturn]] void RaiseFatalErrorInCaller(std::int32_t errNo, const Frame* frame);
// Records the error, then ends the program with its number.
[[noreturn]] void RaiseFatalError(std::int32_t errNo, CodeAddress address, const Frame* frame);
// The first half of RaiseFatalError: the error becomes the one recorded and, when it has an
// address, the next report to write. The fault handler records before it lets other faults in.
// With the queue of reports full, an error with an address leaves everything as it was: the run
// ends with FatalErrorNumber, the last report's number.
void RecordFatalError(std::int32_t errNo, CodeAddress address, const Frame* frame);

}  // namespace process
