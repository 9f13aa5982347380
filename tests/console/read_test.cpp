// The read statements on an input channel fed from a pipe. A packet pipe makes each refill
// receive exactly one of the pieces written, and a counting transfer slot shows every refill.
#include "console/read.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "console/channels.h"
#include "tests/support/channels.h"
#include "tests/support/child.h"
#include "tests/support/rows.h"

namespace console_test {
namespace {

using test_kit::ConsoleTest;
using test_kit::ConsoleTestWithParam;
using test_kit::CountingFill;
using test_kit::FedChannel;
using test_kit::FillCalls;
using test_kit::Pipe;
using test_kit::RowName;
using test_kit::Unread;

// The system call that waits for a descriptor to become ready.
constexpr long PSelect6 = 270;

// A packet-pipe input channel, one refill per piece, that counts its refills.
struct PacketInput : FedChannel {
  explicit PacketInput(const std::vector<std::string>& pieces) : FedChannel(pieces, O_DIRECT) {
    // Replaces the transfer slot once the base has built the channel, so a later refill goes
    // through the counter and shows up in `FillCalls`.
    Channel.TransferSlot = CountingFill;
  }
};

// --- The end of a read-line ---

struct LineEndRow : test_kit::Row {
  // Each element arrives as one refill, and an empty list means that the very first refill meets
  // the end of input.
  std::vector<std::string> Pieces;
  const char* Left;  // what the next statement still sees in the buffer
  // Counts the refill that finds the end of input as well: a lone piece "12" takes 2, one for the
  // bytes and one that brings nothing.
  int Refills;
};

class EndReadLineCases : public ConsoleTestWithParam<LineEndRow> {};

TEST_P(EndReadLineCases, ConsumesUpToAndIncludingTheLineEnd) {
  const LineEndRow& row = GetParam();
  PacketInput input(row.Pieces);

  console::EndReadLine(input.Channel);

  EXPECT_EQ(Unread(input.Channel), row.Left);
  EXPECT_EQ(FillCalls, row.Refills);
  EXPECT_EQ(console::IoErrorCode, 0);
}

// A line ends at LF, at CR LF or at a lone CR. After a CR that is the last byte of the buffer, one
// more refill is needed to see whether an LF belongs to it: "12\r" then "\nrest" drops the LF,
// while "12\r" then "rest" keeps all of "rest". After an LF nothing more is asked for, since on an
// interactive input that would wait for a line nobody has typed yet.
INSTANTIATE_TEST_SUITE_P(
    Console, EndReadLineCases,
    ::testing::Values(LineEndRow{"Lf", {"12 34\nrest"}, "rest", 1},
                      LineEndRow{"CrLf", {"12 34\r\nrest"}, "rest", 1},
                      LineEndRow{"LoneCrLeavesTheNextByte", {"12\rrest"}, "rest", 1},
                      LineEndRow{"LoneCrBeforeCrLf", {"1\r\r\n"}, "\r\n", 1},
                      LineEndRow{"LfIsNotFollowedByARefill", {"12\n", "more"}, "", 1},
                      LineEndRow{"CrEndsARefillAndLfStartsTheNext", {"12\r", "\nrest"}, "rest", 2},
                      LineEndRow{"CrEndsARefillAndNoLfFollows", {"12\r", "rest"}, "rest", 2},
                      LineEndRow{"LineAcrossRefills", {"12", "34\nrest"}, "rest", 2},
                      LineEndRow{"EndOfInputAtOnce", {}, "", 1},
                      LineEndRow{"EndOfInputWithoutLineEnd", {"12"}, "", 2},
                      LineEndRow{"EndOfInputAfterCr", {"12\r"}, "", 2}),
    RowName{});

// --- Numbers line by line ---

struct DialogueRow : test_kit::Row {
  const char* Input;
  std::int64_t First;
  // Starts with the blank or line end that stopped the number, because `ReadInteger` leaves that
  // byte in the buffer.
  const char* LeftAfterFirst;
  std::int64_t Second;
};

class LineByLine : public ConsoleTestWithParam<DialogueRow> {};

// With "12 34\n56\n" the first number is 12, `EndReadLine` drops " 34\n", and the second number is
// 56, not 34. In the "3\r4\r" row the last CR empties the buffer, so the closing `EndReadLine`
// runs into the end of input while looking for an LF, and that must leave the error number at 0.
TEST_P(LineByLine, EachNumberTakesTheRestOfItsLineWithIt) {
  const DialogueRow& row = GetParam();
  FedChannel input({row.Input});
  console::TextRec& channel = input.Channel;

  std::int64_t first = 99;
  console::ReadInteger(channel, first);
  EXPECT_EQ(first, row.First);
  EXPECT_EQ(Unread(channel), row.LeftAfterFirst);
  console::EndReadLine(channel);
  std::int64_t second = 99;
  console::ReadInteger(channel, second);
  EXPECT_EQ(second, row.Second);
  console::EndReadLine(channel);
  EXPECT_EQ(console::IoErrorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Console, LineByLine,
    ::testing::Values(DialogueRow{"TwoOnALine", "12 34\n56\n", 12, " 34\n56\n", 56},
                      DialogueRow{"LoneCrLines", "3\r4\r", 3, "\r4\r", 4},
                      DialogueRow{"CrLfLines", "\t 9\r\n8\r\n", 9, "\r\n8\r\n", 8}),
    RowName{});

// --- End of input ---

struct EndOfInputRow : test_kit::Row {
  std::vector<std::string> Pieces;
  std::int64_t Value;
  // A number at the very end needs a second refill: after "5" the statement has to learn whether
  // more digits follow.
  int RefillsAfterReadInteger;
};

class EndOfInput : public ConsoleTestWithParam<EndOfInputRow> {};

TEST_P(EndOfInput, IsNoErrorAndIsAskedForAgainByTheNextStatement) {
  const EndOfInputRow& row = GetParam();
  PacketInput input(row.Pieces);

  // No row expects 99, so a statement that left the variable alone would fail the check.
  std::int64_t value = 99;
  console::ReadInteger(input.Channel, value);
  EXPECT_EQ(value, row.Value);
  EXPECT_EQ(FillCalls, row.RefillsAfterReadInteger);

  console::EndReadLine(input.Channel);
  // The end of input is not remembered in the channel: the next statement asks the descriptor once
  // more, hence exactly one extra refill, and still no error.
  EXPECT_EQ(FillCalls, row.RefillsAfterReadInteger + 1);
  EXPECT_EQ(console::IoErrorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Console, EndOfInput,
                         ::testing::Values(EndOfInputRow{"AtOnce", {}, 0, 1},
                                           EndOfInputRow{"AfterBlanks", {"  \n"}, 0, 2},
                                           EndOfInputRow{"NumberWithoutLineEnd", {"5"}, 5, 2}),
                         RowName{});

// --- Channels not open for input ---

struct ReadModeRow : test_kit::Row {
  std::int32_t Mode;
  std::uint16_t Error;
};

class ReadOnNonInput : public ConsoleTestWithParam<ReadModeRow> {
 protected:
  // A channel whose buffer holds a number and whose descriptor has another one waiting: a
  // statement that wrongly went ahead would take bytes from one or the other.
  ReadOnNonInput() {
    pipe_.Write("42\n");
    console::InitChannelRecord(channel_);
    channel_.Descriptor = pipe_.ReadEnd();
    channel_.ChannelMode = GetParam().Mode;
    channel_.TransferSlot = CountingFill;
    (*channel_.BufferAddress)[0] = '7';
    (*channel_.BufferAddress)[1] = '\n';
    // Marks the two bytes just stored as received and not yet read.
    channel_.BufferLimit = 2;
  }

  void ExpectNothingConsumed() {
    EXPECT_EQ(console::IoErrorCode, GetParam().Error);
    EXPECT_EQ(Unread(channel_), "7\n");
    EXPECT_EQ(FillCalls, 0);
    // The packet put in by the constructor must still be in the pipe, which also catches a read
    // that bypassed the counted slot.
    EXPECT_EQ(pipe_.Packets(), std::vector<std::string>{"42\n"});
  }

  // Owns the descriptor that `channel_` only borrows, so it has to live as long as the channel is
  // used.
  Pipe pipe_;
  console::TextRec channel_{};
};

TEST_P(ReadOnNonInput, ReadIntegerRecordsTheErrorAndGivesZero) {
  std::int64_t value = 99;
  console::ReadInteger(channel_, value);
  // A refused statement still overwrites the variable: 99 becomes 0.
  EXPECT_EQ(value, 0);
  ExpectNothingConsumed();
}

TEST_P(ReadOnNonInput, EndReadLineRecordsTheError) {
  console::EndReadLine(channel_);
  ExpectNothingConsumed();
}

INSTANTIATE_TEST_SUITE_P(Console, ReadOnNonInput,
                         ::testing::Values(ReadModeRow{"Output", console::ModeOutput, 104},
                                           ReadModeRow{"Closed", console::ModeClosed, 103},
                                           ReadModeRow{"Zero", 0, 103}),
                         RowName{});

class ReadStatement : public ConsoleTest {};

TEST_F(ReadStatement, PendingErrorMakesBothStatementsDoNothing) {
  PacketInput input({"42\n"});
  // Stands for an error left by an earlier statement. The number 5 must survive both calls, and
  // the variable is still set to 0.
  console::IoErrorCode = 5;

  std::int64_t value = 99;
  console::ReadInteger(input.Channel, value);
  console::EndReadLine(input.Channel);

  EXPECT_EQ(value, 0);
  EXPECT_EQ(FillCalls, 0);
  EXPECT_EQ(console::IoErrorCode, 5);
}

// The conversion gives up at the "a", but the whole run "12abc" up to the blank is taken from the
// buffer, so a following read would start at " 5".
TEST_F(ReadStatement, RejectedTokenIsConsumedAndTheRestOfItsLineStays) {
  PacketInput input({"12abc 5\n"});
  std::int64_t value = 99;
  console::ReadInteger(input.Channel, value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(console::IoErrorCode, 106);
  EXPECT_EQ(Unread(input.Channel), " 5\n");
}

// --- Failed and waiting reads ---

TEST_F(ReadStatement, FailedReadRecordsTheMappedNumberAndGivesZero) {
  int closed = -1;
  {
    // Leaving this block closes both ends, so `closed` names a descriptor that is no longer open.
    // Opening anything between here and the read could be given the same number and make the read
    // succeed.
    const Pipe gone;
    closed = gone.ReadEnd();
  }
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeInput, closed);

  std::int64_t value = 99;
  console::ReadInteger(channel, value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(console::IoErrorCode, 6);
  EXPECT_EQ(console::LastSystemError, EBADF);
  EXPECT_EQ(Unread(channel), "");

  // Cleared by hand, because with the error still pending `EndReadLine` would do nothing and the 6
  // seen below would be the old one.
  console::IoErrorCode = 0;
  console::EndReadLine(channel);
  EXPECT_EQ(console::IoErrorCode, 6);
}

TEST_F(ReadStatement, NonBlockingInputWaitsUntilTheNumberArrives) {
  Pipe pipe(O_NONBLOCK);
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeInput, pipe.ReadEnd());
  // The number is written only once the read statement waits for it in the kernel.
  const pid_t reader = gettid();
  // The thread id is taken before this thread starts, since inside the lambda `gettid` would name
  // the writer. The last argument of the check is the first one of the system call, the highest
  // descriptor waited for plus one.
  std::thread writer([&pipe, reader] {
    // An expectation and not an assertion: the write below must happen even when this fails, or
    // the reader would wait forever.
    EXPECT_TRUE(test_kit::ThreadSleepsIn(reader, PSelect6, pipe.ReadEnd() + 1))
        << "the read statement does not wait for input";
    pipe.Write("42\n");
  });

  std::int64_t value = 99;
  console::ReadInteger(channel, value);
  // Joined before the checks, as the writer uses `pipe` and a thread still joinable at its
  // destruction ends the program.
  writer.join();

  EXPECT_EQ(value, 42);
  EXPECT_EQ(console::IoErrorCode, 0);
  EXPECT_EQ(Unread(channel), "\n");
}

}  // namespace
}  // namespace console_test
