// What the console tests share: a reset of the process-wide console state around every test,
// pipes of our own to bind channels to, and a look into a channel's buffer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/channels.h"
#include "console/short_string.h"
#include "console/system_calls.h"
#include "console/text_rec.h"

namespace console_test {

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

// Names each row of a table after its Name field.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.Name;
  }
};

// Puts every process-wide variable of the console layer back into its state before set-up, so
// one test's failure or channel cannot leak into the next.
inline void ResetConsoleState() {
  console::IoErrorCode = 0;
  console::LastSystemError = 0;
  console::ChannelLineBreakStyle = console::tlbsLF;
  for (console::TextRec* channel : {&console::ConsoleIn, &console::ConsoleOut, &console::ConsoleErr,
                                    &console::DiagnosticOut, &console::DiagnosticErr}) {
    *channel = console::TextRec{};
  }
  FillCalls = 0;
  FlushCalls = 0;
}

class ConsoleStateReset {
 public:
  ConsoleStateReset() { ResetConsoleState(); }
  ~ConsoleStateReset() { ResetConsoleState(); }
  ConsoleStateReset(const ConsoleStateReset&) = delete;
  ConsoleStateReset& operator=(const ConsoleStateReset&) = delete;
};

class ConsoleTest : public ::testing::Test {
 private:
  ConsoleStateReset reset_;
};

template <typename Row>
class ConsoleTestWithParam : public ::testing::TestWithParam<Row> {
 private:
  ConsoleStateReset reset_;
};

// A pipe that closes what is left of it. With O_DIRECT it is a packet pipe: every write() is
// one packet and every read() returns exactly one, so the packets read back are the write calls
// that reached it.
class Pipe {
 public:
  explicit Pipe(int flags = 0) {
    if (pipe2(fds_, flags) != 0) ADD_FAILURE() << "pipe2: " << errno;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  [[nodiscard]] int ReadEnd() const { return fds_[0]; }
  [[nodiscard]] int WriteEnd() const { return fds_[1]; }
  void CloseRead() { Close(fds_[0]); }
  void CloseWrite() { Close(fds_[1]); }

  // One write call, all of it or a test failure.
  void Write(std::string_view bytes) const {
    const ssize_t written = write(fds_[1], bytes.data(), bytes.size());
    EXPECT_EQ(written, static_cast<ssize_t>(bytes.size())) << "errno " << errno;
  }

  // Everything that is in the pipe now, one string per read call, without waiting for more.
  [[nodiscard]] std::vector<std::string> Packets() const {
    const int flags = fcntl(fds_[0], F_GETFL);
    fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    std::vector<std::string> packets;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fds_[0], chunk, sizeof chunk);
      if (got <= 0) break;
      packets.emplace_back(chunk, static_cast<std::size_t>(got));
    }
    fcntl(fds_[0], F_SETFL, flags);
    return packets;
  }

 private:
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// An input channel over a pipe that holds the given pieces and is then closed, so that input
// ends after them. Each piece is one write call: on a packet pipe (O_DIRECT), one refill.
struct FedChannel {
  explicit FedChannel(const std::vector<std::string>& pieces, int flags = 0) : pipe(flags) {
    for (const std::string& piece : pieces) pipe.Write(piece);
    pipe.CloseWrite();
    console::OpenStandardChannel(channel, console::ModeInput, pipe.ReadEnd());
  }

  Pipe pipe;
  console::TextRec channel{};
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

}  // namespace console_test
