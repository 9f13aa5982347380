// The slot routines that bind a channel's buffer to its descriptor.
#include "console/channels.h"
#include "console/system_io.h"

namespace console {

void DescriptorFill(TextRec& channel) {
  channel.BufferLimit = SysRead(channel.Descriptor, channel.BufferAddress,
                                static_cast<std::int32_t>(channel.BufferCapacity));
  channel.BufferIndex = 0;
}

void DescriptorDrain(TextRec& channel) {
  const char* next = *channel.BufferAddress;
  std::int64_t left = channel.BufferIndex;
  // A short write is not a failure: a pipe or a slow disk may take the bytes in pieces. Only a
  // write that moves nothing gives up, and then what is still waiting is lost.
  while (left > 0) {
    const std::int32_t written =
        SysWrite(channel.Descriptor, next, static_cast<std::int32_t>(left));
    if (written <= 0) {
      IoErrorCode = 101;
      break;
    }
    next += written;
    left -= written;
  }
  channel.BufferIndex = 0;
}

void DescriptorRelease(TextRec& channel) {
  SysClose(channel.Descriptor);
  channel.Descriptor = -1;
}

}  // namespace console
