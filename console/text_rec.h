// A buffered text channel bound to a descriptor: plain fields, a buffer of its own and routine
// slots chosen once when the channel is opened.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/short_string.h"

namespace console {

inline constexpr std::int64_t TextBufSize = 256;
using TextBuf = char[TextBufSize];

struct TextRec;
using SlotRoutine = void (*)(TextRec& channel);

// Mode codes. Any other value counts as not open.
inline constexpr std::int32_t ModeClosed = 0xD7B0;
inline constexpr std::int32_t ModeInput = 0xD7B1;
inline constexpr std::int32_t ModeOutput = 0xD7B2;

enum TTextLineBreakStyle : std::uint8_t { tlbsLF, tlbsCRLF, tlbsCR };
using TLineEndStr = LengthPrefixed<3>;

// The fields of a buffered text channel, in their usual order, with two changes: no name field,
// since no channel here is opened by name (a channel bound to a named file would keep its name
// beside the record), and, at the end, the drain's progress.
struct TextRec {
  std::int32_t Descriptor;
  std::int32_t ChannelMode;
  std::int64_t BufferCapacity;
  // Always 0 and read by nothing, like OpenSlot, ClientData and CharsetCode below: each holds its
  // place in the record's layout, which the static_asserts at the end pin.
  std::int64_t ReservedWord;
  // Output: bytes waiting (the next free position). Input: the next byte to deliver.
  std::int64_t BufferIndex;
  // Input: valid bytes after the last fill. Output: stays 0.
  std::int64_t BufferLimit;
  TextBuf* BufferAddress;
  // The opening routine of a channel bound to a file by name. The standard channels are bound to
  // their descriptors when they are set up, so it stays empty and is never called.
  SlotRoutine OpenSlot;
  // Moves bytes between buffer and descriptor, either way.
  SlotRoutine TransferSlot;
  // Runs at the end of every write statement and line; set only where output writes through.
  SlotRoutine FlushSlot;
  // DescriptorRelease on every open channel, and never called: no channel is closed before the
  // process ends, and its end closes the descriptors. An open record names its closing routine
  // all the same, so the chain below it (DescriptorRelease, then SysClose) stays, unused; this is
  // where the chain begins and the one place that says so.
  SlotRoutine CloseSlot;
  std::uint8_t ClientData[32];
  TLineEndStr LineEnding;
  TextBuf CharBuffer;
  // The code page of the channel's text, 0 on every channel: nothing converts text.
  std::uint16_t CharsetCode;
  // Output: bytes done with since the channel was opened, taken by the kernel or given up after
  // a failed write; it only grows, and a write adds to it in the step that a fault signal cannot
  // split (docs/signal-safety.md, "Counted write"). Of the waiting bytes, the first
  // SentCount - SentAtBufferStart have gone already.
  std::int64_t SentCount;
  std::int64_t SentAtBufferStart;
};

static_assert(sizeof(TLineEndStr) == 4);
static_assert(offsetof(TextRec, BufferCapacity) == 8);
static_assert(offsetof(TextRec, BufferAddress) == 40);
static_assert(offsetof(TextRec, ClientData) == 80);
static_assert(offsetof(TextRec, BufferIndex) == 24);
static_assert(offsetof(TextRec, LineEnding) == 112);
static_assert(offsetof(TextRec, CharsetCode) == 372);
static_assert(offsetof(TextRec, SentCount) == 376);

}  // namespace console
