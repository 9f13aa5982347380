// The layer under the channels: error mapping, draining to a descriptor that is slow, full or
// gone, and the set-up that decides once whether a channel writes through.
#include "console/system_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// --- The error numbers a failure gives ---

// The statuses the manual promises, each for the system's error by its name in <cerrno>, so the
// rows say what a user is told and rest on the system's numbering, not the program's table.
struct StatusRow : test_kit::Row {
  std::int32_t SystemError;
  std::uint16_t Status;
};

const StatusRow DocumentedStatuses[] = {
    {"NoSuchFile", ENOENT, 2},
    {"NameTooLong", ENAMETOOLONG, 3},
    {"TooManyOpenFilesInTheSystem", ENFILE, 4},
    {"TooManyOpenFiles", EMFILE, 4},
    // Access denied, and the refusals the manual counts with it.
    {"AccessDenied", EACCES, 5},
    {"Busy", EBUSY, 5},
    {"Exists", EEXIST, 5},
    {"NotADirectory", ENOTDIR, 5},
    {"IsADirectory", EISDIR, 5},
    {"ReadOnlyFileSystem", EROFS, 5},
    {"DirectoryNotEmpty", ENOTEMPTY, 5},
    {"BadDescriptor", EBADF, 6},
    // Failures of the transfer itself. A read gives EIO (FailedRead below); a read or write
    // repeats after EINTR and EAGAIN, and a failed drain gives 101 whatever its error, so the
    // other four rows show only where a close fails.
    {"InputOutputError", EIO, 101},
    {"NoSpaceLeft", ENOSPC, 101},
    {"BrokenPipe", EPIPE, 101},
    {"Interrupted", EINTR, 101},
    {"TryAgain", EAGAIN, 101},
    {"NoMemory", ENOMEM, 217},
    {"BadAddress", EFAULT, 217},
    {"InvalidArgument", EINVAL, 218},
    // Any other error is its own status, in the 16 bits a status has.
    {"NotPermittedIsItself", EPERM, EPERM},
    {"NotATerminalIsItself", ENOTTY, ENOTTY},
    {"ConnectionResetIsItself", ECONNRESET, ECONNRESET},
    {"HighestErrorIsItself", 4095, 4095},
    {"AboveSixteenBitsIsCut", 65536 + ENOTTY, ENOTTY},
};

class SystemErrorMapping : public ConsoleTestWithParam<StatusRow> {};

TEST_P(SystemErrorMapping, GivesTheDocumentedStatus) {
  const StatusRow& row = GetParam();
  EXPECT_EQ(console::IoErrorForSystemError(row.SystemError), row.Status);

  console::LastSystemError = row.SystemError;
  console::MapSystemError();
  EXPECT_EQ(console::IoErrorCode, row.Status);
  EXPECT_EQ(console::LastSystemError, row.SystemError) << "the mapping reads the error, no more";
}

INSTANTIATE_TEST_SUITE_P(Console, SystemErrorMapping, ::testing::ValuesIn(DocumentedStatuses),
                         RowName{});

// What a read that the kernel refuses needs: a descriptor, and room or no room to read into.
struct RefusedRead {
  test_kit::OwnedFd Opened;
  Pipe Fed;
  std::optional<PseudoTerminal> Terminal;
  char Room[64] = {};
  void* Unmapped = MAP_FAILED;

  RefusedRead() = default;
  RefusedRead(const RefusedRead&) = delete;
  RefusedRead& operator=(const RefusedRead&) = delete;
  ~RefusedRead() {
    if (Unmapped != MAP_FAILED) munmap(Unmapped, PageSize);
  }
  static constexpr std::size_t PageSize = 4096;
};

// A read the kernel refuses with the row's error, through the layer that maps it.
struct FailedReadRow : test_kit::Row {
  std::int32_t SystemError;
  std::uint16_t Status;
  bool NeedsTerminal;
  // Sets up the refusal; gives the descriptor and the address to read into.
  std::pair<int, void*> (*Prepare)(RefusedRead& read);
};

const FailedReadRow FailedReads[] = {
    {"Directory", EISDIR, 5, false,
     [](RefusedRead& read) {
       read.Opened = test_kit::OwnedFd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
       return std::pair<int, void*>{read.Opened.Get(), read.Room};
     }},
    // A terminal whose every device has closed answers its controller with EIO.
    {"TerminalWithoutDevice", EIO, 101, true,
     [](RefusedRead& read) {
       read.Terminal.emplace();
       read.Terminal->CloseDevice();
       return std::pair<int, void*>{read.Terminal->Controller(), read.Room};
     }},
    {"BufferNotMapped", EFAULT, 217, false,
     [](RefusedRead& read) {
       read.Fed.Write("7\n");
       read.Unmapped =
           mmap(nullptr, RefusedRead::PageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       return std::pair<int, void*>{read.Fed.ReadEnd(), read.Unmapped};
     }},
    // An epoll descriptor is not one to read from.
    {"EpollDescriptor", EINVAL, 218, false,
     [](RefusedRead& read) {
       read.Opened = test_kit::OwnedFd(epoll_create1(EPOLL_CLOEXEC));
       return std::pair<int, void*>{read.Opened.Get(), read.Room};
     }},
};

class FailedRead : public ConsoleTestWithParam<FailedReadRow> {};

TEST_P(FailedRead, GivesTheDocumentedStatus) {
  const FailedReadRow& row = GetParam();
  if (row.NeedsTerminal) TEST_KIT_SKIP_WITHOUT_TERMINAL();
  RefusedRead read;
  const auto [descriptor, address] = row.Prepare(read);
  ASSERT_GE(descriptor, 0);
  ASSERT_NE(address, MAP_FAILED);

  EXPECT_EQ(console::SysRead(descriptor, address, 32), 0);
  EXPECT_EQ(console::LastSystemError, row.SystemError);
  EXPECT_EQ(console::IoErrorCode, row.Status);
}

INSTANTIATE_TEST_SUITE_P(Console, FailedRead, ::testing::ValuesIn(FailedReads), RowName{});

// --- Draining ---

// Ignores SIGPIPE for as long as it lives, so that a write to a pipe without a reader fails
// with EPIPE instead of ending the test binary.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &saved_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction saved_ = {};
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
