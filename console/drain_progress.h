// How much of an output channel's buffer has already gone to its descriptor. A fault signal may
// end the program at any instruction, and the exit sequence then drains the same channels
// again: every step here leaves the record in a state from which that second drain sends each
// waiting byte once and no byte twice.
#pragma once

#include <atomic>
#include <cstdint>

#include "console/text_rec.h"

namespace console {

// Keeps the compiler from moving stores across it, so a signal handler sees them in order.
inline void SignalFence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// The bytes at the start of the buffer that the kernel has taken (or that were given up).
inline std::int64_t BytesGone(const TextRec& channel) {
  return channel.SentCount - channel.SentAtBufferStart;
}

inline std::int64_t BytesWaiting(const TextRec& channel) {
  const std::int64_t gone = BytesGone(channel);
  return channel.BufferIndex > gone ? channel.BufferIndex - gone : 0;
}

// Every byte the channel has ever been given, gone or waiting: it grows only as bytes are stored.
inline std::int64_t ChannelPosition(const TextRec& channel) {
  return channel.SentCount + BytesWaiting(channel);
}

// Once everything in the buffer has gone, the buffer starts again from its first byte. Emptying
// comes first: a signal between the two stores leaves an empty buffer whose bytes all count as
// gone, which the next settle finishes the same way, where the other order would make sent
// bytes look unsent. So anyone about to store or drain settles first.
inline void SettleBuffer(TextRec& channel) {
  const std::int64_t gone = BytesGone(channel);
  if (gone == 0 || gone < channel.BufferIndex) return;
  channel.BufferIndex = 0;
  SignalFence();
  channel.SentAtBufferStart = channel.SentCount;
}

}  // namespace console
