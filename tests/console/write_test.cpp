// The write statements on a channel bound to a packet pipe, so that both the bytes and the
// write calls that reach the descriptor can be seen.
#include "console/write.h"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "console/channels.h"
#include "console/decimal.h"
#include "tests/support/channels.h"
#include "tests/support/rows.h"

namespace console_test {
namespace {

using test_kit::ConsoleTest;
using test_kit::ConsoleTestWithParam;
using test_kit::CountingFlush;
using test_kit::FlushCalls;
using test_kit::PacketChannel;
using test_kit::Pipe;
using test_kit::RowName;
using test_kit::Short;
using test_kit::Waiting;

using Packets = std::vector<std::string>;

class PacketOutput : public ConsoleTest {
 protected:
  PacketChannel output_;
  // This and `pipe_` are short names for parts of `output_`, which must stay declared first
  // because members are initialised in declaration order.
  console::TextRec& channel_ = output_.Channel;
  Pipe& pipe_ = output_.Pipe;
};

// --- Decimal text at the 64-bit extremes ---

// The conversion and the write statement of one kind of number.
console::DecimalText ConvertAndWrite(std::int64_t value, console::TextRec& channel) {
  // The two overloads differ only in the type of `value`, which is what lets one generic lambda
  // pick the signed or the unsigned pair of functions.
  console::WriteSigned(0, channel, value);
  return console::SignedToDecimal(value);
}
console::DecimalText ConvertAndWrite(std::uint64_t value, console::TextRec& channel) {
  console::WriteUnsigned(0, channel, value);
  return console::UnsignedToDecimal(value);
}

struct DecimalRow : test_kit::Row {
  // Keeps the signedness with the value, so that 18446744073709551615 is not taken for -1.
  std::variant<std::int64_t, std::uint64_t> Value;
  const char* Text;
};

class Decimal : public ConsoleTestWithParam<DecimalRow> {};

TEST_P(Decimal, ConvertsAndWritesInFull) {
  const DecimalRow& row = GetParam();
  PacketChannel output;
  // The conversion result comes back for a direct check, while the same value goes into the
  // channel for the check on the pipe.
  const console::DecimalText text = std::visit(
      [&output](auto value) { return ConvertAndWrite(value, output.Channel); }, row.Value);
  // Built with the explicit length, so the check does not rely on a terminating zero after the
  // digits.
  EXPECT_EQ(std::string(text.Chars, text.Length), row.Text);

  console::FlushChannel(output.Channel);
  EXPECT_EQ(output.Pipe.Packets(), Packets{row.Text});
  EXPECT_EQ(console::IoErrorCode, 0);
}

// The smallest signed value is the hard one: its magnitude, 9223372036854775808, does not fit the
// signed type, so plain negation would overflow.
INSTANTIATE_TEST_SUITE_P(
    Console, Decimal,
    ::testing::Values(DecimalRow{"SignedZero", std::int64_t{0}, "0"},
                      DecimalRow{"SignedSmallest16Bit", std::int64_t{-32768}, "-32768"},
                      DecimalRow{"SignedLargest16Bit", std::int64_t{32767}, "32767"},
                      DecimalRow{"SignedMinusOne", std::int64_t{-1}, "-1"},
                      DecimalRow{"SignedSmallest", std::numeric_limits<std::int64_t>::min(),
                                 "-9223372036854775808"},
                      DecimalRow{"SignedLargest", std::numeric_limits<std::int64_t>::max(),
                                 "9223372036854775807"},
                      DecimalRow{"UnsignedZero", std::uint64_t{0}, "0"},
                      DecimalRow{"Unsigned200", std::uint64_t{200}, "200"},
                      DecimalRow{"UnsignedLargest", std::numeric_limits<std::uint64_t>::max(),
                                 "18446744073709551615"}),
    RowName{});

// --- Field widths ---

struct WidthRow : test_kit::Row {
  // A minimum, not a limit: zero, a negative number or a width below the text's length adds no
  // blanks and cuts nothing.
  std::int32_t Width;
  const char* Text;
  const char* Stored;
};

class FieldWidth : public ConsoleTestWithParam<WidthRow> {};

// Width 10 with "42" gives 10 - 2 = 8 blanks. An empty text is padded too, so width 3 gives three
// blanks.
TEST_P(FieldWidth, BlanksGoInFrontAndNothingIsWrittenBeforeTheDrain) {
  const WidthRow& row = GetParam();
  PacketChannel output;
  console::TextRec& channel = output.Channel;
  const Pipe& pipe = output.Pipe;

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

// The minus sign counts as part of the text: "-42" in width 6 gets three blanks, and "7" in width
// 4 gets three as well.
TEST_F(PacketOutput, SignedNumberTakesTheFieldWidthToo) {
  console::WriteSigned(6, channel_, -42);
  console::WriteUnsigned(4, channel_, 7);
  EXPECT_EQ(Waiting(channel_), "   -42   7");
}

// --- Buffer boundaries ---

TEST_F(PacketOutput, TextThatExactlyFillsTheRoomWaitsForTheNextDrain) {
  // Two statements are needed to fill the buffer, since a short string holds at most 255
  // characters: 56 + 200 = 256, the full capacity.
  console::WriteString(0, channel_, Short(std::string(56, 'a')));
  console::WriteString(0, channel_, Short(std::string(200, 'b')));
  // A buffer that is exactly full is a valid state, so the index may equal the capacity. The drain
  // comes only with the next byte that finds no room or with an explicit flush.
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

  // After 250 bytes there is room for 6, so "abcdef" completes the packet of 256 and the 14
  // letters from "g" on wait in the emptied buffer.
  EXPECT_EQ(pipe_.Packets(), Packets{waiting + text.substr(0, 6)});
  EXPECT_EQ(Waiting(channel_), text.substr(6));
  EXPECT_EQ(console::IoErrorCode, 0);
}

TEST_F(PacketOutput, WideFieldDrainsFullBuffersOfBlanks) {
  console::WriteString(1000, channel_, console::Literal("7"));

  const std::string full(256, ' ');
  // Width 1000 means 999 blanks and the "7". Three full buffers take 768 blanks, which leaves 231
  // and the digit. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(pipe_.Packets(), (Packets{full, full, full}));
  EXPECT_EQ(Waiting(channel_), std::string(231, ' ') + "7");
}

TEST_F(PacketOutput, LineEndIsOneLfAndWaitsOnANonTerminal) {
  console::WriteString(0, channel_, console::Literal("ab"));
  console::WriteLineEnd(channel_);
  // This channel has no flush slot, so ending the statement leaves the three bytes in the buffer.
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
  // Stored while no error is pending, so that the later `FlushChannel` has something it could
  // wrongly drain.
  console::WriteString(0, channel_, console::Literal("kept"));
  console::IoErrorCode = 2;

  console::WriteString(5, channel_, console::Literal("x"));
  console::WriteSigned(0, channel_, -1);
  console::WriteUnsigned(0, channel_, 1);
  console::WriteLineEnd(channel_);
  console::FlushChannel(channel_);

  // Nothing was added, and nothing was drained or dropped either: the text waits until the error
  // is cleared.
  EXPECT_EQ(Waiting(channel_), "kept");
  EXPECT_EQ(pipe_.Packets(), Packets{});
  EXPECT_EQ(console::IoErrorCode, 2);
}

// `EndWrite` differs from the other write parts here: it calls the slot whatever the error number
// is, and the pending 101 is still there afterwards.
TEST_F(PacketOutput, PendingErrorStillLetsEndWriteCallTheFlushSlot) {
  channel_.FlushSlot = CountingFlush;
  console::IoErrorCode = 101;
  console::EndWrite(channel_);
  EXPECT_EQ(FlushCalls, 1);
  EXPECT_EQ(console::IoErrorCode, 101);
}

// The first `EndWrite` runs before a slot is set and is not counted. The 2 comes from the second
// `EndWrite` and from `WriteLineEnd`, which ends its statement by itself and so calls the slot
// too.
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

// Every write statement part, each on every mode that is not output.
struct NotOutputRow : test_kit::Row {
  // A plain function pointer is enough, because the lambdas below capture nothing and convert to
  // it.
  void (*Run)(console::TextRec& channel);
  std::int32_t Mode;
  std::uint16_t Error;
};

// Crosses the five statement parts with the three modes into 15 rows. A new part or mode needs
// just one entry in its table.
std::vector<NotOutputRow> NotOutputRows() {
  const struct {
    const char* Name;
    void (*Run)(console::TextRec& channel);
  } parts[] = {
      {"WriteString",
       [](console::TextRec& channel) { console::WriteString(0, channel, console::Literal("x")); }},
      {"WriteSigned", [](console::TextRec& channel) { console::WriteSigned(3, channel, -5); }},
      {"WriteUnsigned", [](console::TextRec& channel) { console::WriteUnsigned(0, channel, 5); }},
      {"WriteLineEnd", [](console::TextRec& channel) { console::WriteLineEnd(channel); }},
      {"FlushChannel", [](console::TextRec& channel) { console::FlushChannel(channel); }},
  };
  const struct {
    const char* Name;
    std::int32_t Mode;
    std::uint16_t Error;
  } modes[] = {
      {"Input", console::ModeInput, 105},
      {"Closed", console::ModeClosed, 103},
      {"Zero", 0, 103},
  };
  std::vector<NotOutputRow> rows;
  for (const auto& part : parts) {
    for (const auto& mode : modes) {
      // The joined name, such as "WriteStringOnInput", must differ for each row, because the test
      // framework rejects duplicate names within a suite.
      rows.push_back({std::string(part.Name) + "On" + mode.Name, part.Run, mode.Mode, mode.Error});
    }
  }
  return rows;
}

class WriteOnNonOutput : public ConsoleTestWithParam<NotOutputRow> {};

TEST_P(WriteOnNonOutput, RecordsTheErrorAndStoresNothing) {
  const NotOutputRow& row = GetParam();
  Pipe pipe(O_DIRECT);
  console::TextRec channel{};
  console::InitChannelRecord(channel);
  channel.Descriptor = pipe.WriteEnd();
  channel.ChannelMode = row.Mode;
  // The real drain is installed, so bytes that wrongly got through would reach the pipe and be
  // seen there.
  channel.TransferSlot = console::DescriptorDrain;

  row.Run(channel);

  EXPECT_EQ(console::IoErrorCode, row.Error);
  // Checked besides the pipe, because a byte that was stored but not drained would show only here.
  EXPECT_EQ(channel.BufferIndex, 0);
  EXPECT_EQ(pipe.Packets(), Packets{});
}

INSTANTIATE_TEST_SUITE_P(Console, WriteOnNonOutput, ::testing::ValuesIn(NotOutputRows()),
                         RowName{});

}  // namespace
}  // namespace console_test
