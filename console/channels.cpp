#include "console/channels.h"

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

}  // namespace

void InitChannelRecord(TextRec& channel) {
  __builtin_memset(&channel, 0, sizeof channel);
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
