// Text channels of the test's own and the console layer's process-wide state: a reset around
// every in-process test, so that one test's failure or channel cannot leak into the next, input
// channels fed from a pipe, and a look into a channel's buffer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/channels.h"
#include "console/descriptor_transfer.h"
#include "console/error_state.h"
#include "console/short_string.h"
#include "console/text_rec.h"
#include "tests/support/descriptors.h"
#include "tests/support/fixtures.h"

namespace test_kit {

// The channels that set-up opens, each with the descriptor and mode it gets.
struct StandardChannel {
  const char* Name;
  console::TextRec* Channel;
  std::int32_t Descriptor;
  std::int32_t Mode;
};

inline const std::array<StandardChannel, 5> StandardChannels = {{
    {"ConsoleIn", &console::ConsoleIn, 0, console::ModeInput},
    {"ConsoleOut", &console::ConsoleOut, 1, console::ModeOutput},
    {"ConsoleErr", &console::ConsoleErr, 2, console::ModeOutput},
    {"DiagnosticOut", &console::DiagnosticOut, 1, console::ModeOutput},
    {"DiagnosticErr", &console::DiagnosticErr, 2, console::ModeOutput},
}};

// How many times CountingFill ran since the last reset.
inline int FillCalls = 0;

// A transfer slot for input channels that counts the refills and then does the real one.
inline void CountingFill(console::TextRec& channel) {
  ++FillCalls;
  console::DescriptorFill(channel);
}

// How many times CountingFlush ran since the last reset.
inline int FlushCalls = 0;

// A flush slot that only counts, so a test can see that a statement end asked for a flush.
inline void CountingFlush(console::TextRec&) { ++FlushCalls; }

// Every process-wide variable of the console layer as it is before set-up.
inline void ResetConsoleState() {
  console::IoErrorCode = 0;
  console::LastSystemError = 0;
  console::ChannelLineBreakStyle = console::tlbsLF;
  for (const StandardChannel& standard : StandardChannels) *standard.Channel = console::TextRec{};
  FillCalls = 0;
  FlushCalls = 0;
}

// The fixtures of the console tests, plain and over a table.
using ConsoleTest = ResetFixture<ResetConsoleState>;
template <typename Row>
using ConsoleTestWithParam = ResetFixture<ResetConsoleState, ::testing::TestWithParam<Row>>;

// An input channel over a pipe that holds the given pieces and is then closed, so that input
// ends after them. Each piece is one write call: on a packet pipe (O_DIRECT), one refill.
struct FedChannel {
  explicit FedChannel(const std::vector<std::string>& pieces, int flags = 0) : Pipe(flags) {
    for (const std::string& piece : pieces) Pipe.Write(piece);
    Pipe.CloseWrite();
    console::OpenStandardChannel(Channel, console::ModeInput, Pipe.ReadEnd());
  }

  test_kit::Pipe Pipe;
  console::TextRec Channel{};
};

// An output channel on the write end of a packet pipe, so that both the bytes and the write
// calls that reach the descriptor can be seen.
struct PacketChannel {
  PacketChannel() { console::OpenStandardChannel(Channel, console::ModeOutput, Pipe.WriteEnd()); }

  test_kit::Pipe Pipe{O_DIRECT};
  console::TextRec Channel{};
};

// The bytes of a channel's buffer: waiting output, or input not yet delivered.
inline std::string Waiting(const console::TextRec& channel) {
  return {*channel.BufferAddress, static_cast<std::size_t>(channel.BufferIndex)};
}
inline std::string Unread(const console::TextRec& channel) {
  if (channel.BufferIndex >= channel.BufferLimit) return {};
  return {*channel.BufferAddress + channel.BufferIndex,
          static_cast<std::size_t>(channel.BufferLimit - channel.BufferIndex)};
}

// A length-prefixed copy of up to 255 bytes, for texts built at run time.
inline console::ShortString Short(std::string_view text) {
  console::ShortString result{};
  EXPECT_LE(text.size(), 255U);
  result.Length = static_cast<std::uint8_t>(text.size());
  text.copy(result.Chars, result.Length);
  return result;
}

}  // namespace test_kit
