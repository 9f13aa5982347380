#include "console/write.h"

#include "console/decimal.h"
#include "console/drain_progress.h"
#include "console/error_state.h"
#include "console/run_time_errors.h"

namespace console {

namespace {

// Bytes stored beyond BufferIndex count only once BufferIndex takes them in, after they are all
// in place (signal safety, "Commit after fill", docs/signal-safety.md).
void Commit(TextRec& channel, std::int64_t count) {
  SignalFence();
  channel.BufferIndex += count;
}

// Stores `count` bytes made by `fill`, sending the buffer on through the transfer slot each time
// it is full. Neither the error status nor the mode is looked at: once a text has begun, all of
// it goes into the buffer.
template <typename Fill>
void AppendRun(TextRec& channel, std::int64_t count, Fill fill) {
  SettleBuffer(channel);
  std::int64_t room = channel.BufferCapacity - channel.BufferIndex;
  while (count > room) {
    fill(*channel.BufferAddress + channel.BufferIndex, room);
    Commit(channel, room);
    channel.TransferSlot(channel);
    count -= room;
    room = channel.BufferCapacity - channel.BufferIndex;
  }
  fill(*channel.BufferAddress + channel.BufferIndex, count);
  Commit(channel, count);
}

// True for an output channel; for any other records why it cannot be written.
bool OpenForOutputOrRecordWhy(const TextRec& channel) {
  if (channel.ChannelMode == ModeOutput) return true;
  IoErrorCode = channel.ChannelMode == ModeInput ? run_time_error::ChannelNotOpenForOutput
                                                 : run_time_error::ChannelNotOpen;
  return false;
}

void AppendBytes(TextRec& channel, const char* source, std::int64_t count) {
  AppendRun(channel, count, [&source](char* to, std::int64_t n) {
    __builtin_memcpy(to, source, static_cast<std::size_t>(n));
    source += n;
  });
}

void AppendBlanks(TextRec& channel, std::int32_t count) {
  AppendRun(channel, count, [](char* to, std::int64_t n) {
    __builtin_memset(to, ' ', static_cast<std::size_t>(n));
  });
}

}  // namespace

void WriteString(std::int32_t width, TextRec& channel, TextRef text) {
  if (IoErrorCode != 0) return;
  if (!OpenForOutputOrRecordWhy(channel)) return;
  // Right-aligned: the blanks go first. A text wider than its field is never cut.
  if (text.Length < width) AppendBlanks(channel, width - text.Length);
  AppendBytes(channel, text.Chars, text.Length);
}

void WriteSigned(std::int32_t width, TextRec& channel, std::int64_t value) {
  if (IoErrorCode != 0) return;
  WriteString(width, channel, SignedToDecimal(value));
}

void WriteUnsigned(std::int32_t width, TextRec& channel, std::uint64_t value) {
  if (IoErrorCode != 0) return;
  WriteString(width, channel, UnsignedToDecimal(value));
}

void EndWrite(TextRec& channel) {
  if (channel.FlushSlot != nullptr) channel.FlushSlot(channel);
}

void WriteLineEnd(TextRec& channel) {
  if (IoErrorCode != 0) return;
  if (!OpenForOutputOrRecordWhy(channel)) return;
  AppendBytes(channel, channel.LineEnding.Chars, channel.LineEnding.Length);
  if (channel.FlushSlot != nullptr) channel.FlushSlot(channel);
}

void FlushChannel(TextRec& channel) {
  if (IoErrorCode != 0) return;
  if (!OpenForOutputOrRecordWhy(channel)) return;
  channel.TransferSlot(channel);
}

}  // namespace console
