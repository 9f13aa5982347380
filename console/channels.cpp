#include "console/channels.h"

#include "console/descriptor_transfer.h"
#include "console/drain_progress.h"
#include "console/system_io.h"

namespace console {

constinit TextRec ConsoleIn{};
constinit TextRec ConsoleOut{};
constinit TextRec ConsoleErr{};
constinit TextRec DiagnosticOut{};
constinit TextRec DiagnosticErr{};

constinit TTextLineBreakStyle ChannelLineBreakStyle = tlbsLF;

namespace {

constexpr TLineEndStr LineEndings[] = {
    {1, {'\n'}},
    {2, {'\r', '\n'}},
    {1, {'\r'}},
};
static_assert(sizeof LineEndings / sizeof LineEndings[0] == tlbsCR + 1);

struct StandardChannel {
  TextRec* Channel;
  std::int32_t Mode;
  std::int32_t Descriptor;
};

// The standard channels in the order of their set-up, which is also the order of the run's
// terminal tests, one for each output channel.
constexpr StandardChannel StandardChannels[] = {
    {&ConsoleIn, ModeInput, 0},      {&ConsoleOut, ModeOutput, 1},    {&ConsoleErr, ModeOutput, 2},
    {&DiagnosticOut, ModeOutput, 1}, {&DiagnosticErr, ModeOutput, 2},
};

constexpr bool EachChannelOnce() {
  for (const StandardChannel& one : StandardChannels) {
    int seen = 0;
    for (const StandardChannel& other : StandardChannels) seen += other.Channel == one.Channel;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(EachChannelOnce());

// A record that no one has set up yet is still the zeroed image the program was loaded with:
// its mode is 0, which no set-up ever leaves. Clearing it again would only cost time.
bool IsFresh(const TextRec& channel) { return channel.ChannelMode == 0; }

// The closed default state, for a record whose other fields are all zero.
void SetDefaults(TextRec& channel) {
  channel.Descriptor = -1;
  channel.BufferCapacity = TextBufSize;
  channel.BufferAddress = &channel.CharBuffer;
  channel.LineEnding = LineEndings[ChannelLineBreakStyle];
  channel.ChannelMode = ModeClosed;
}

}  // namespace

void InitChannelRecord(TextRec& channel) {
  // An open record stops counting as open before its slots go (signal safety,
  // "Open last, closed first", docs/signal-safety.md).
  channel.ChannelMode = 0;
  SignalFence();
  __builtin_memset(&channel, 0, sizeof channel);
  SetDefaults(channel);
}

void OpenStandardChannel(TextRec& channel, std::int32_t mode, std::int32_t descriptor) {
  if (IsFresh(channel)) {
    SetDefaults(channel);
  } else {
    InitChannelRecord(channel);
  }
  channel.Descriptor = descriptor;
  // An open record names its closing routine (TextRec::CloseSlot).
  channel.CloseSlot = DescriptorRelease;
  if (mode == ModeInput) {
    channel.TransferSlot = DescriptorFill;
  } else if (mode == ModeOutput) {
    channel.TransferSlot = DescriptorDrain;
    // Decided once: a terminal sees every statement as it ends, anything else gets whole buffers.
    if (IsTerminal(descriptor)) channel.FlushSlot = DescriptorDrain;
  }
  // The mode says open only once every slot a flush or a read calls is in place
  // ("Open last, closed first").
  SignalFence();
  channel.ChannelMode = mode;
}

void SetUpStandardChannels() {
  for (const StandardChannel& standard : StandardChannels) {
    OpenStandardChannel(*standard.Channel, standard.Mode, standard.Descriptor);
  }
}

void OpenStandardChannelsLeftClosed() {
  for (const StandardChannel& standard : StandardChannels) {
    // Only by the mode, as every reader of a record judges it (signal safety, "Open last, closed
    // first"): a set-up that a fault cut short has not stored its mode yet, and is made again.
    if (standard.Channel->ChannelMode == standard.Mode) continue;
    OpenStandardChannel(*standard.Channel, standard.Mode, standard.Descriptor);
  }
}

}  // namespace console
