// How much of an output channel's buffer has already gone to its descriptor, in a record that
// the exit sequence may drain again after a fault signal at any instruction: the rules that
// keep each byte leaving once are in docs/signal-safety.md.
#pragma once

#include <atomic>
#include <cstdint>

#include "console/text_rec.h"

namespace console {

// Keeps the compiler from moving stores across it, so a signal handler on this thread sees
// them in order.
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

// Once everything in the buffer has gone, the buffer starts again from its first byte; emptying
// comes first, and anyone about to store or drain settles first (signal safety,
// "Empty before restart", docs/signal-safety.md).
inline void SettleBuffer(TextRec& channel) {
  const std::int64_t gone = BytesGone(channel);
  if (gone == 0 || gone < channel.BufferIndex) return;
  channel.BufferIndex = 0;
  SignalFence();
  channel.SentAtBufferStart = channel.SentCount;
}

}  // namespace console
