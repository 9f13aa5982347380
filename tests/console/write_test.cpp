// The write statements on a channel bound to a packet pipe, so that both the bytes and the
// write calls that reach the descriptor can be seen.
#include "console/write.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "console/channels.h"
#include "console/decimal.h"
#include "console_test_support.h"

namespace console_test {
namespace {

using Packets = std::vector<std::string>;

// An output channel on the write end of a packet pipe.
struct PacketChannel {
  PacketChannel() { console::OpenStandardChannel(channel, console::ModeOutput, pipe.WriteEnd()); }

  Pipe pipe{O_DIRECT};
  console::TextRec channel{};
};

class PacketOutput : public ConsoleTest {
 protected:
  PacketChannel output_;
  console::TextRec& channel_ = output_.channel;
  Pipe& pipe_ = output_.pipe;
};

// --- Decimal text at the 64-bit extremes ---

struct SignedRow {
  std::int64_t Value;
  const char* Text;
};

void PrintTo(const SignedRow& row, std::ostream* out) { *out << row.Text; }

class SignedDecimal : public ConsoleTestWithParam<SignedRow> {};

TEST_P(SignedDecimal, ConvertsAndWritesInFull) {
  const SignedRow& row = GetParam();
  const console::DecimalText text = console::SignedToDecimal(row.Value);
  EXPECT_EQ(std::string(text.Chars, text.Length), row.Text);

  PacketChannel output;
  console::TextRec& channel = output.channel;
  const Pipe& pipe = output.pipe;
  console::WriteSigned(0, channel, row.Value);
  console::FlushChannel(channel);
  EXPECT_EQ(pipe.Packets(), Packets{row.Text});
  EXPECT_EQ(console::IoErrorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Console, SignedDecimal,
    ::testing::Values(SignedRow{0, "0"}, SignedRow{-32768, "-32768"}, SignedRow{32767, "32767"},
                      SignedRow{-1, "-1"},
                      SignedRow{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
                      SignedRow{std::numeric_limits<std::int64_t>::max(), "9223372036854775807"}));

struct UnsignedRow {
  std::uint64_t Value;
  const char* Text;
};

void PrintTo(const UnsignedRow& row, std::ostream* out) { *out << row.Text; }

class UnsignedDecimal : public ConsoleTestWithParam<UnsignedRow> {};

TEST_P(UnsignedDecimal, ConvertsAndWritesInFull) {
  const UnsignedRow& row = GetParam();
  const console::DecimalText text = console::UnsignedToDecimal(row.Value);
  EXPECT_EQ(std::string(text.Chars, text.Length), row.Text);

  PacketChannel output;
  console::TextRec& channel = output.channel;
  const Pipe& pipe = output.pipe;
  console::WriteUnsigned(0, channel, row.Value);
  console::FlushChannel(channel);
  EXPECT_EQ(pipe.Packets(), Packets{row.Text});
}

INSTANTIATE_TEST_SUITE_P(Console, UnsignedDecimal,
                         ::testing::Values(UnsignedRow{0, "0"}, UnsignedRow{200, "200"},
                                           UnsignedRow{std::numeric_limits<std::uint64_t>::max(),
                                                       "18446744073709551615"}));

// --- Field widths ---

struct WidthRow {
  const char* Name;
  std::int32_t Width;
  const char* Text;
  const char* Stored;
};

void PrintTo(const WidthRow& row, std::ostream* out) { *out << row.Name; }

class FieldWidth : public ConsoleTestWithParam<WidthRow> {};

TEST_P(FieldWidth, BlanksGoInFrontAndNothingIsWrittenBeforeTheDrain) {
  const WidthRow& row = GetParam();
  PacketChannel output;
  console::TextRec& channel = output.channel;
  const Pipe& pipe = output.pipe;

  console::WriteString(row.Width, channel, Short(row.Text));
  EXPECT_EQ(Waiting(channel), row.Stored);
  EXPECT_EQ(pipe.Packets(), Packets{});

  console::FlushChannel(channel);
  EXPECT_EQ(pipe.Packets(), Packets{row.Stored});
  EXPECT_EQ(channel.BufferIndex, 0);
}

INSTANTIATE_TEST_SUITE_P(Console, FieldWidth,
                         ::testing::Values(WidthRow{"Ten", 10, "42", "        42"},
                                           WidthRow{"AsWideAsTheText", 2, "42", "42"},
                                           WidthRow{"Zero", 0, "42", "42"},
                                           WidthRow{"Negative", -5, "42", "42"},
                                           WidthRow{"NarrowerThanTheText", 1, "42", "42"},
                                           WidthRow{"EmptyText", 3, "", "   "}),
                         RowName{});

TEST_F(PacketOutput, SignedNumberTakesTheFieldWidthToo) {
  console::WriteSigned(6, channel_, -42);
  console::WriteUnsigned(4, channel_, 7);
  EXPECT_EQ(Waiting(channel_), "   -42   7");
}

// --- Buffer boundaries ---

TEST_F(PacketOutput, TextThatExactlyFillsTheRoomWaitsForTheNextDrain) {
  console::WriteString(0, channel_, Short(std::string(56, 'a')));
  console::WriteString(0, channel_, Short(std::string(200, 'b')));
  EXPECT_EQ(channel_.BufferIndex, 256);
  EXPECT_EQ(pipe_.Packets(), Packets{});

  console::FlushChannel(channel_);
  EXPECT_EQ(pipe_.Packets(), Packets{std::string(56, 'a') + std::string(200, 'b')});
  EXPECT_EQ(channel_.BufferIndex, 0);
}

TEST_F(PacketOutput, TextThatOverflowsWritesOneFullBufferAndKeepsTheRest) {
  const std::string waiting(250, 'w');
  const std::string text = "abcdefghijklmnopqrst";
  console::WriteString(0, channel_, Short(waiting));
  console::WriteString(0, channel_, Short(text));

  EXPECT_EQ(pipe_.Packets(), Packets{waiting + text.substr(0, 6)});
  EXPECT_EQ(Waiting(channel_), text.substr(6));
  EXPECT_EQ(console::IoErrorCode, 0);
}

TEST_F(PacketOutput, WideFieldDrainsFullBuffersOfBlanks) {
  console::WriteString(1000, channel_, console::Literal("7"));

  const std::string full(256, ' ');
  EXPECT_EQ(pipe_.Packets(), (Packets{full, full, full}));
  EXPECT_EQ(Waiting(channel_), std::string(231, ' ') + "7");
}

TEST_F(PacketOutput, LineEndIsOneLfAndWaitsOnANonTerminal) {
  console::WriteString(0, channel_, console::Literal("ab"));
  console::WriteLineEnd(channel_);
  console::EndWrite(channel_);
  EXPECT_EQ(pipe_.Packets(), Packets{});
  EXPECT_EQ(Waiting(channel_), "ab\n");
}

TEST_F(PacketOutput, DrainOfAnEmptyBufferWritesNothing) {
  console::FlushChannel(channel_);
  EXPECT_EQ(pipe_.Packets(), Packets{});
  EXPECT_EQ(console::IoErrorCode, 0);
}

// --- A pending error ---

TEST_F(PacketOutput, PendingErrorMakesEveryWritePartDoNothing) {
  console::WriteString(0, channel_, console::Literal("kept"));
  console::IoErrorCode = 2;

  console::WriteString(5, channel_, console::Literal("x"));
  console::WriteSigned(0, channel_, -1);
  console::WriteUnsigned(0, channel_, 1);
  console::WriteLineEnd(channel_);
  console::FlushChannel(channel_);

  EXPECT_EQ(Waiting(channel_), "kept");
  EXPECT_EQ(pipe_.Packets(), Packets{});
  EXPECT_EQ(console::IoErrorCode, 2);
}

TEST_F(PacketOutput, PendingErrorStillLetsEndWriteCallTheFlushSlot) {
  channel_.FlushSlot = CountingFlush;
  console::IoErrorCode = 101;
  console::EndWrite(channel_);
  EXPECT_EQ(FlushCalls, 1);
  EXPECT_EQ(console::IoErrorCode, 101);
}

TEST_F(PacketOutput, EndWriteOnlyCallsTheFlushSlotWhereThereIsOne) {
  console::WriteString(0, channel_, console::Literal("a"));
  console::EndWrite(channel_);
  EXPECT_EQ(pipe_.Packets(), Packets{});

  channel_.FlushSlot = CountingFlush;
  console::EndWrite(channel_);
  console::WriteLineEnd(channel_);
  EXPECT_EQ(FlushCalls, 2);
}

// --- Channels not open for output ---

struct WritePart {
  const char* Name;
  void (*Run)(console::TextRec& channel);
};

const WritePart WriteParts[] = {
    {"WriteString",
     [](console::TextRec& channel) { console::WriteString(0, channel, console::Literal("x")); }},
    {"WriteSigned", [](console::TextRec& channel) { console::WriteSigned(3, channel, -5); }},
    {"WriteUnsigned", [](console::TextRec& channel) { console::WriteUnsigned(0, channel, 5); }},
    {"WriteLineEnd", [](console::TextRec& channel) { console::WriteLineEnd(channel); }},
    {"FlushChannel", [](console::TextRec& channel) { console::FlushChannel(channel); }},
};

struct ModeRow {
  const char* Name;
  std::int32_t Mode;
  std::uint16_t Error;
};

const ModeRow NotOutputModes[] = {
    {"Input", console::ModeInput, 105},
    {"Closed", console::ModeClosed, 103},
    {"Zero", 0, 103},
};

class WriteOnNonOutput : public ConsoleTestWithParam<std::tuple<const WritePart*, const ModeRow*>> {
};

TEST_P(WriteOnNonOutput, RecordsTheErrorAndStoresNothing) {
  const auto [part, mode] = GetParam();
  Pipe pipe(O_DIRECT);
  console::TextRec channel;
  console::InitChannelRecord(channel);
  channel.Descriptor = pipe.WriteEnd();
  channel.ChannelMode = mode->Mode;
  channel.TransferSlot = console::DescriptorDrain;

  part->Run(channel);

  EXPECT_EQ(console::IoErrorCode, mode->Error);
  EXPECT_EQ(channel.BufferIndex, 0);
  EXPECT_EQ(pipe.Packets(), Packets{});
}

std::vector<const WritePart*> AllWriteParts() {
  std::vector<const WritePart*> parts;
  for (const WritePart& part : WriteParts) parts.push_back(&part);
  return parts;
}

std::vector<const ModeRow*> AllNotOutputModes() {
  std::vector<const ModeRow*> modes;
  for (const ModeRow& mode : NotOutputModes) modes.push_back(&mode);
  return modes;
}

INSTANTIATE_TEST_SUITE_P(
    Console, WriteOnNonOutput,
    ::testing::Combine(::testing::ValuesIn(AllWriteParts()),
                       ::testing::ValuesIn(AllNotOutputModes())),
    [](const ::testing::TestParamInfo<std::tuple<const WritePart*, const ModeRow*>>& param_info) {
      return std::string(std::get<0>(param_info.param)->Name) + "On" +
             std::get<1>(param_info.param)->Name;
    });

}  // namespace
}  // namespace console_test
