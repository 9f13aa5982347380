#include "process/fatal_error.h"

#include "console/error_state.h"
#include "process/exit.h"
#include "process/report_queue.h"

namespace process {

constinit std::uint16_t FatalErrorNumber = 0;
constinit CodeAddress FatalErrorAddress = nullptr;
constinit const Frame* FatalErrorFrame = nullptr;

// Its own frame names the statement that failed, so it is never inlined.
[[gnu::noinline]] void CheckIo() {
  if (console::IoErrorCode == 0) [[likely]]
    return;
  const std::uint32_t number = console::IoErrorCode;
  // Cleared first, so that the report's own statements are not suppressed by it.
  console::IoErrorCode = 0;
  RaiseFatalErrorInCaller(static_cast<std::int32_t>(number), AsFrame(__builtin_frame_address(0)));
}

[[gnu::noinline]] void RaiseFatalErrorInCaller(std::int32_t errNo, const Frame* frame) {
  if (frame == nullptr) RaiseFatalError(errNo, nullptr, nullptr);
  RaiseFatalError(errNo, frame->ReturnAddress, frame->Link);
}

[[gnu::noinline]] void RaiseFatalError(std::int32_t errNo, CodeAddress address,
                                       const Frame* frame) {
  RecordFatalError(errNo, address, frame);
  EndProgramWithStatus(FatalErrorNumber);
}

void RecordFatalError(std::int32_t errNo, CodeAddress address, const Frame* frame) {
  // An error whose report the full queue cannot take is dropped whole, so that the run ends with
  // the number of the last report it writes (signal safety, "Reports in a queue").
  if (address != nullptr && ReportQueueIsFull()) return;
  FatalErrorNumber = static_cast<std::uint16_t>(errNo);
  FatalErrorAddress = address;
  FatalErrorFrame = frame;
  if (address != nullptr) QueueReport(FatalErrorNumber, address, frame);
}

}  // namespace process
