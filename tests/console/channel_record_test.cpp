// A record that is cleared or opened again after use: every field that a flush or a read looks at
// must read as a fresh channel's, whatever the record held before. Stale progress counts would
// make a drain skip or repeat bytes, a stale buffer would hand out old input, and a stale flush
// slot would turn a pipe into a write-through channel.
//
// The fields are read back right after the call that cleared them; at the optimisation level of
// the program's own build, a clear that the compiler may assume does not touch the fields it
// overwrites shows up here as old values.
#include <fcntl.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/channels.h"
#include "console/read.h"
#include "console/write.h"
#include "tests/support/channels.h"
#include "tests/support/rows.h"

namespace console_test {
namespace {

using test_kit::ConsoleTestWithParam;
using test_kit::CountingFlush;
using test_kit::FedChannel;
using test_kit::Pipe;
using test_kit::RowName;
using test_kit::Short;

// What a flush, a drain or a read takes from a record, side by side so that one comparison
// shows every field that differs.
struct Fields {
  std::int32_t Descriptor;
  std::int32_t ChannelMode;
  std::int64_t BufferCapacity;
  std::int64_t BufferIndex;
  std::int64_t BufferLimit;
  const void* BufferAddress;
  console::SlotRoutine OpenSlot;
  console::SlotRoutine TransferSlot;
  console::SlotRoutine FlushSlot;
  console::SlotRoutine CloseSlot;
  std::string LineEnding;
  std::int64_t SentCount;
  std::int64_t SentAtBufferStart;

  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  const auto slot = [](console::SlotRoutine routine) {
    return reinterpret_cast<const void*>(routine);
  };
  return os << "{Descriptor " << f.Descriptor << ", ChannelMode " << std::hex << f.ChannelMode
            << std::dec << ", BufferCapacity " << f.BufferCapacity << ", BufferIndex "
            << f.BufferIndex << ", BufferLimit " << f.BufferLimit << ", BufferAddress "
            << f.BufferAddress << ", OpenSlot " << slot(f.OpenSlot) << ", TransferSlot "
            << slot(f.TransferSlot) << ", FlushSlot " << slot(f.FlushSlot) << ", CloseSlot "
            << slot(f.CloseSlot) << ", LineEnding " << ::testing::PrintToString(f.LineEnding)
            << ", SentCount " << f.SentCount << ", SentAtBufferStart " << f.SentAtBufferStart
            << "}";
}

Fields FieldsOf(const console::TextRec& channel) {
  return {.Descriptor = channel.Descriptor,
          .ChannelMode = channel.ChannelMode,
          .BufferCapacity = channel.BufferCapacity,
          .BufferIndex = channel.BufferIndex,
          .BufferLimit = channel.BufferLimit,
          .BufferAddress = channel.BufferAddress,
          .OpenSlot = channel.OpenSlot,
          .TransferSlot = channel.TransferSlot,
          .FlushSlot = channel.FlushSlot,
          .CloseSlot = channel.CloseSlot,
          .LineEnding = std::string(channel.LineEnding.Chars, channel.LineEnding.Length),
          .SentCount = channel.SentCount,
          .SentAtBufferStart = channel.SentAtBufferStart};
}

// A fresh channel's fields, with the descriptor, mode and slots that opening gives.
Fields Fresh(const console::TextRec& channel, std::int32_t descriptor, std::int32_t mode,
             console::SlotRoutine transfer, console::SlotRoutine close) {
  return {.Descriptor = descriptor,
          .ChannelMode = mode,
          .BufferCapacity = console::TextBufSize,
          .BufferIndex = 0,
          .BufferLimit = 0,
          .BufferAddress = &channel.CharBuffer,
          .OpenSlot = nullptr,
          .TransferSlot = transfer,
          .FlushSlot = nullptr,
          .CloseSlot = close,
          .LineEnding = "\n",
          .SentCount = 0,
          .SentAtBufferStart = 0};
}

// The states a record can be left in before it is cleared or opened again.
struct DirtyRow : test_kit::Row {
  void (*Dirty)(console::TextRec& channel, const Pipe& scratch);
};

const DirtyRow DirtyRows[] = {
    // Between them the two patterns hold every bit of the record once set and once clear, so a
    // field that a clear leaves partly as it was differs in one of them.
    {"EveryByteA5", [](console::TextRec& channel,
                       const Pipe&) { __builtin_memset(&channel, 0xA5, sizeof channel); }},
    {"EveryByte5A", [](console::TextRec& channel,
                       const Pipe&) { __builtin_memset(&channel, 0x5A, sizeof channel); }},
    // An output channel that has sent bytes and still holds some, in the middle of a drain that
    // a short write left with part of the buffer gone.
    {"OutputHalfDrained",
     [](console::TextRec& channel, const Pipe& scratch) {
       console::OpenStandardChannel(channel, console::ModeOutput, scratch.WriteEnd());
       console::WriteString(0, channel, Short("sent before"));
       console::FlushChannel(channel);
       console::WriteString(0, channel, Short("waiting"));
       channel.SentCount += 3;
       channel.FlushSlot = CountingFlush;
     }},
    // An input channel with bytes still to deliver from its last fill.
    {"InputHalfRead",
     [](console::TextRec& channel, const Pipe& scratch) {
       scratch.Write("41 42 43\n");
       console::OpenStandardChannel(channel, console::ModeInput, scratch.ReadEnd());
       std::int64_t value = 0;
       console::ReadInteger(channel, value);
     }},
};

class DirtyRecord : public ConsoleTestWithParam<DirtyRow> {
 protected:
  DirtyRecord() { GetParam().Dirty(channel_, scratch_); }

  Pipe scratch_{O_DIRECT};
  console::TextRec channel_{};
};

TEST_P(DirtyRecord, InitChannelRecordLeavesAClosedChannel) {
  console::InitChannelRecord(channel_);
  EXPECT_EQ(FieldsOf(channel_), Fresh(channel_, -1, console::ModeClosed, nullptr, nullptr));
}

TEST_P(DirtyRecord, ReopenedForOutputSendsOnlyTheNewBytesOnce) {
  Pipe pipe(O_DIRECT);
  console::OpenStandardChannel(channel_, console::ModeOutput, pipe.WriteEnd());
  ASSERT_EQ(FieldsOf(channel_), Fresh(channel_, pipe.WriteEnd(), console::ModeOutput,
                                      console::DescriptorDrain, console::DescriptorRelease));

  console::WriteString(0, channel_, Short("new text"));
  console::EndWrite(channel_);
  EXPECT_EQ(pipe.Packets(), std::vector<std::string>{}) << "a pipe gets whole buffers";
  console::FlushChannel(channel_);
  EXPECT_EQ(console::IoErrorCode, 0);
  EXPECT_EQ(pipe.Packets(), std::vector<std::string>{"new text"});
  EXPECT_EQ(test_kit::FlushCalls, 0);
}

TEST_P(DirtyRecord, ReopenedForInputReadsOnlyTheNewInput) {
  FedChannel fed({"7\n"});
  console::OpenStandardChannel(channel_, console::ModeInput, fed.Pipe.ReadEnd());
  ASSERT_EQ(FieldsOf(channel_), Fresh(channel_, fed.Pipe.ReadEnd(), console::ModeInput,
                                      console::DescriptorFill, console::DescriptorRelease));

  std::int64_t value = -1;
  console::ReadInteger(channel_, value);
  EXPECT_EQ(console::IoErrorCode, 0);
  EXPECT_EQ(value, 7);
}

INSTANTIATE_TEST_SUITE_P(Console, DirtyRecord, ::testing::ValuesIn(DirtyRows), RowName{});

}  // namespace
}  // namespace console_test
