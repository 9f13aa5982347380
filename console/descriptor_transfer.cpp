#include "console/descriptor_transfer.h"

#include "console/drain_progress.h"
#include "console/error_state.h"
#include "console/run_time_errors.h"
#include "console/system_io.h"

namespace console {

void DescriptorFill(TextRec& channel) {
  channel.BufferLimit = SysRead(channel.Descriptor, channel.BufferAddress,
                                static_cast<std::int32_t>(channel.BufferCapacity));
  channel.BufferIndex = 0;
}

// Sends what is waiting from where the last write left off, so a drain that a fault signal cut
// short goes on with the bytes not yet taken (signal safety, "Drain from what is gone",
// docs/signal-safety.md).
void DescriptorDrain(TextRec& channel) {
  SettleBuffer(channel);
  // A short write is not a failure: a pipe or a slow disk may take the bytes in pieces. Only a
  // write that moves nothing gives up; what is still waiting is then lost, and counted as gone
  // so that no later drain sends it.
  while (BytesWaiting(channel) > 0) {
    const std::int64_t gone = BytesGone(channel);
    const std::int32_t written =
        SysWrite(channel.Descriptor, *channel.BufferAddress + gone,
                 static_cast<std::int32_t>(channel.BufferIndex - gone), channel.SentCount);
    if (written <= 0) {
      // The one place that decides a failed write's number: whatever SysWrite's mapping made of
      // the kernel's error, a write that moves nothing ends the drain with WriteFailed.
      IoErrorCode = run_time_error::WriteFailed;
      channel.SentCount = channel.SentAtBufferStart + channel.BufferIndex;
      break;
    }
  }
  SettleBuffer(channel);
}

void DescriptorRelease(TextRec& channel) {
  SysClose(channel.Descriptor);
  channel.Descriptor = -1;
}

}  // namespace console
