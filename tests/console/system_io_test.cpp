// The layer under the channels: error mapping, draining to a descriptor that is slow, full or
// gone, and the set-up that decides once whether a channel writes through.
#include "console/system_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "console/channels.h"
#include "console/system_error.h"
#include "console/write.h"
#include "tests/support/channels.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace console_test {
namespace {

using test_kit::ConsoleTest;
using test_kit::ConsoleTestWithParam;
using test_kit::Pipe;
using test_kit::PseudoTerminal;
using test_kit::RowName;
using test_kit::Short;
using test_kit::StandardChannel;

// --- The error table ---

// Each row is named after the system's number.
struct ErrorRow : test_kit::Row {
  std::int32_t SystemError;
  std::uint16_t IoError;
};

ErrorRow Maps(std::int32_t systemError, std::uint16_t ioError) {
  return {"Errno" + std::to_string(systemError), systemError, ioError};
}

class SystemErrorMapping : public ConsoleTestWithParam<ErrorRow> {};

TEST_P(SystemErrorMapping, GivesTheProgramsNumber) {
  const ErrorRow& row = GetParam();
  EXPECT_EQ(console::IoErrorForSystemError(row.SystemError), row.IoError);

  console::LastSystemError = row.SystemError;
  console::MapSystemError();
  EXPECT_EQ(console::IoErrorCode, row.IoError);
}

INSTANTIATE_TEST_SUITE_P(
    Console, SystemErrorMapping,
    ::testing::Values(Maps(2, 2), Maps(4, 101), Maps(5, 101), Maps(9, 6), Maps(11, 101),
                      Maps(12, 217), Maps(13, 5), Maps(14, 217), Maps(16, 5), Maps(17, 5),
                      Maps(20, 5), Maps(21, 5), Maps(22, 218), Maps(23, 4), Maps(24, 4),
                      Maps(28, 101), Maps(30, 5), Maps(32, 101), Maps(36, 3), Maps(39, 5),
                      // Numbers the table does not list stand for themselves, cut to 16 bits.
                      Maps(1, 1), Maps(25, 25), Maps(104, 104), Maps(65536 + 7, 7)),
    RowName{});

// --- Draining ---

// Ignores SIGPIPE for as long as it lives, so that a write to a pipe without a reader fails
// with EPIPE instead of ending the test binary.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &saved_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction saved_ {};
};

class Drain : public ConsoleTest {};

TEST_F(Drain, SlowReaderOfANearlyFullNonBlockingPipeGetsEveryByteInOrder) {
  Pipe pipe(O_NONBLOCK);
  // One page of room, so that the writer keeps meeting a full pipe.
  fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, 4096);
  const std::string filler(4000, '.');
  pipe.Write(filler);

  // Reads a little at a time until the channel's side is closed.
  std::string received;
  std::thread reader([&pipe, &received] {
    char chunk[97];
    for (;;) {
      pollfd ready{pipe.ReadEnd(), POLLIN, 0};
      poll(&ready, 1, -1);
      const ssize_t got = read(pipe.ReadEnd(), chunk, sizeof chunk);
      if (got == 0) break;
      if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  std::string expected = filler;
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeOutput, pipe.WriteEnd());
  for (int line = 0; line < 40; ++line) {
    const std::string text = "line " + std::to_string(line) + std::string(60 + line, '#');
    console::WriteString(0, channel, Short(text));
    console::WriteLineEnd(channel);
    expected += text + "\n";
  }

  console::FlushChannel(channel);
  pipe.CloseWrite();
  reader.join();

  EXPECT_EQ(console::IoErrorCode, 0);
  EXPECT_EQ(channel.BufferIndex, 0);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "bytes arrived changed or out of order";
}

struct FailedDrainRow : test_kit::Row {
  bool CloseReadEndOnly;  // else the channel's descriptor itself is closed
  std::int32_t SystemError;
};

class FailedDrain : public ConsoleTestWithParam<FailedDrainRow> {};

// Whatever the failed write maps to, the drain reports 101 and drops what was waiting.
TEST_P(FailedDrain, Records101AndEmptiesTheBuffer) {
  const FailedDrainRow& row = GetParam();
  const SigpipeIgnored ignored;
  Pipe pipe;
  const int descriptor = pipe.WriteEnd();
  pipe.CloseRead();
  if (!row.CloseReadEndOnly) pipe.CloseWrite();
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeOutput, descriptor);
  EXPECT_EQ(channel.FlushSlot, nullptr);

  console::WriteString(0, channel, Short(std::string(100, 'z')));
  console::WriteLineEnd(channel);
  EXPECT_EQ(console::IoErrorCode, 0);
  console::FlushChannel(channel);

  EXPECT_EQ(console::IoErrorCode, 101);
  EXPECT_EQ(console::LastSystemError, row.SystemError);
  EXPECT_EQ(channel.BufferIndex, 0);
  EXPECT_EQ(channel.ChannelMode, console::ModeOutput);
}

INSTANTIATE_TEST_SUITE_P(Console, FailedDrain,
                         ::testing::Values(FailedDrainRow{"ReaderGone", true, EPIPE},
                                           FailedDrainRow{"DescriptorNotOpen", false, EBADF}),
                         RowName{});

// A file that may grow only to 100 bytes takes the first 100 of 256 in one write; the drain
// must go on with the rest, and only the write that then fails gives 101. Run in a child so
// the size limit stays out of this process.
void DrainIntoFileThatMayGrowTo100Bytes() {
  std::string problems;
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{100, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &limit);
  const int file = memfd_create("drain", 0);

  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeOutput, file);
  std::string text(255, 'q');
  text[0] = 'a';
  console::WriteString(0, channel, Short(text));
  console::WriteString(0, channel, console::Literal("!"));
  console::FlushChannel(channel);

  if (console::IoErrorCode != 101)
    problems += " IoErrorCode " + std::to_string(console::IoErrorCode);
  if (console::LastSystemError != EFBIG) {
    problems += " no further write after the short one (LastSystemError " +
                std::to_string(console::LastSystemError) + ")";
  }
  if (channel.BufferIndex != 0) problems += " BufferIndex " + std::to_string(channel.BufferIndex);
  char stored[256];
  const ssize_t length = pread(file, stored, sizeof stored, 0);
  if (length != 100 || std::string(stored, 100) != text.substr(0, 100)) {
    problems += " file holds " + std::to_string(length) + " bytes";
  }
  std::fputs(problems.c_str(), stderr);
  std::fflush(stderr);
  _exit(problems.empty() ? 0 : 1);
}

TEST_F(Drain, ShortWriteGoesOnAndOnlyTheFailedWriteGives101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DrainIntoFileThatMayGrowTo100Bytes(), ::testing::ExitedWithCode(0), "^$");
}

// --- Terminals ---

class Terminal : public ConsoleTest {};

TEST_F(Terminal, OutputChannelOnATerminalWritesEachStatementAsItEnds) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  const PseudoTerminal terminal;
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeOutput, terminal.Device());
  EXPECT_EQ(channel.FlushSlot, console::DescriptorDrain);

  console::WriteString(0, channel, console::Literal("Cho biet so a: "));
  EXPECT_TRUE(terminal.ShowsNothing());
  console::EndWrite(channel);
  EXPECT_EQ(terminal.Shown(15), "Cho biet so a: ");

  console::WriteSigned(0, channel, 6);
  console::WriteLineEnd(channel);
  EXPECT_EQ(terminal.Shown(2), "6\n");
  EXPECT_EQ(channel.BufferIndex, 0);
  EXPECT_EQ(console::IoErrorCode, 0);
}

TEST_F(Terminal, InputChannelOnATerminalGetsNoFlushSlot) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  const PseudoTerminal terminal;
  console::TextRec channel{};
  console::OpenStandardChannel(channel, console::ModeInput, terminal.Device());
  EXPECT_EQ(channel.FlushSlot, nullptr);
  EXPECT_EQ(channel.TransferSlot, console::DescriptorFill);
}

// --- Set-up of the standard channels ---

class StandardChannels : public ConsoleTest {};

TEST_F(StandardChannels, SetUpGivesModesDescriptorsAndAnLfLineEnding) {
  console::SetUpStandardChannels();
  for (const StandardChannel& row : test_kit::StandardChannels) {
    SCOPED_TRACE(row.Name);
    const console::TextRec& channel = *row.Channel;
    EXPECT_EQ(channel.Descriptor, row.Descriptor);
    EXPECT_EQ(channel.ChannelMode, row.Mode);
    EXPECT_EQ(channel.BufferCapacity, 256);
    EXPECT_EQ(channel.BufferIndex, 0);
    EXPECT_EQ(channel.BufferLimit, 0);
    EXPECT_EQ(channel.BufferAddress, &channel.CharBuffer);
    EXPECT_EQ(channel.LineEnding.Length, 1);
    EXPECT_EQ(channel.LineEnding.Chars[0], '\n');
    EXPECT_EQ(channel.CloseSlot, console::DescriptorRelease);
    EXPECT_EQ(channel.TransferSlot,
              row.Mode == console::ModeInput ? console::DescriptorFill : console::DescriptorDrain);
    EXPECT_EQ(channel.CharsetCode, 0);
  }
}

// In a child whose descriptor 1 is a pipe and whose descriptors 0 and 2 are a terminal: only
// the output channels on 2 may write through, and the input channel never does.
void SetUpWithPipeOnOneAndTerminalOnZeroAndTwo() {
  const int report = dup(2);
  int fds[2];
  if (pipe(fds) != 0) _exit(2);
  const PseudoTerminal terminal;
  dup2(terminal.Device(), 0);
  dup2(fds[1], 1);
  dup2(terminal.Device(), 2);

  console::SetUpStandardChannels();

  std::string problems;
  for (const StandardChannel& row : test_kit::StandardChannels) {
    const bool expectFlush = row.Descriptor == 2;
    if ((row.Channel->FlushSlot == console::DescriptorDrain) != expectFlush ||
        (!expectFlush && row.Channel->FlushSlot != nullptr)) {
      problems += std::string(" ") + row.Name;
    }
  }
  if (!problems.empty()) {
    const std::string message = "wrong flush slot:" + problems;
    if (write(report, message.data(), message.size()) < 0) _exit(3);
  }
  _exit(problems.empty() ? 0 : 1);
}

TEST_F(StandardChannels, OnlyATerminalOutputGetsTheFlushSlot) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SetUpWithPipeOnOneAndTerminalOnZeroAndTwo(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace console_test
