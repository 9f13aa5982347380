#include "console/channels.h"

#include <cstddef>

#include "console/system_io.h"

namespace console {

constinit TextRec ConsoleIn{};
constinit TextRec ConsoleOut{};
constinit TextRec ConsoleErr{};
constinit TextRec DiagnosticOut{};
constinit TextRec DiagnosticErr{};

constinit TTextLineBreakStyle ChannelLineBreakStyle = tlbsLF;
constinit std::uint16_t IoErrorCode = 0;

namespace {

constexpr TLineEndStr LineEndings[] = {
    {1, {'\n'}},
    {2, {'\r', '\n'}},
    {1, {'\r'}},
};
static_assert(sizeof LineEndings / sizeof LineEndings[0] == tlbsCR + 1);

// Start-up clears five records of nearly 900 bytes each, much of a run's work: in 16-byte
// stores it costs a third of what a string instruction does, which takes one step per word.
using ZeroBlock = unsigned long long __attribute__((vector_size(16)));
static_assert(sizeof(TextRec) % sizeof(ZeroBlock) == 0 && alignof(TextRec) == alignof(ZeroBlock));

[[gnu::noinline]] void ClearRecord(TextRec& channel) {
  auto* blocks = reinterpret_cast<ZeroBlock*>(&channel);
#pragma GCC unroll 64
  for (std::size_t i = 0; i < sizeof(TextRec) / sizeof(ZeroBlock); ++i) blocks[i] = ZeroBlock{};
}

}  // namespace

void InitChannelRecord(TextRec& channel) {
  ClearRecord(channel);
  channel.Descriptor = -1;
  channel.ChannelMode = ModeClosed;
  channel.BufferCapacity = TextBufSize;
  channel.BufferAddress = &channel.CharBuffer;
  channel.LineEnding = LineEndings[ChannelLineBreakStyle];
}

void OpenStandardChannel(TextRec& channel, std::int32_t mode, std::int32_t descriptor) {
  InitChannelRecord(channel);
  channel.Descriptor = descriptor;
  channel.ChannelMode = mode;
  channel.CloseSlot = DescriptorRelease;
  if (mode == ModeInput) {
    channel.TransferSlot = DescriptorFill;
  } else if (mode == ModeOutput) {
    channel.TransferSlot = DescriptorDrain;
    // Decided once: a terminal sees every statement as it ends, anything else gets whole buffers.
    if (IsTerminal(descriptor)) channel.FlushSlot = DescriptorDrain;
  }
}

void SetUpStandardChannels() {
  OpenStandardChannel(ConsoleIn, ModeInput, 0);
  OpenStandardChannel(ConsoleOut, ModeOutput, 1);
  OpenStandardChannel(ConsoleErr, ModeOutput, 2);
  OpenStandardChannel(DiagnosticOut, ModeOutput, 1);
  OpenStandardChannel(DiagnosticErr, ModeOutput, 2);
}

}  // namespace console
