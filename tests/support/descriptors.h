// Descriptors of the test's own: pipes, pseudo-terminals and the loops that fill and empty them.
// Every test folder binds channels or whole programs to these, so each exists once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_kit {

// A descriptor owned by the test, closed when it goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

void SetNonBlocking(int fd);
// Every byte, however many write calls it takes; false when a write fails.
bool WriteAll(int fd, std::string_view bytes);
// Reads until the end, or until a terminal whose other side has gone says EIO.
std::string ReadUntilEnd(int fd);

// A pipe that closes what is left of it; neither end survives an exec. With O_DIRECT it is a
// packet pipe: every write() is one packet and every read() returns exactly one, so the packets
// read back are the write calls that reached it.
class Pipe {
 public:
  explicit Pipe(int flags = 0);

  [[nodiscard]] int ReadEnd() const { return read_.Get(); }
  [[nodiscard]] int WriteEnd() const { return write_.Get(); }
  void CloseRead() { read_.Reset(); }
  void CloseWrite() { write_.Reset(); }
  OwnedFd TakeReadEnd() { return std::move(read_); }
  OwnedFd TakeWriteEnd() { return std::move(write_); }

  // One write call, all of it or a test failure.
  void Write(std::string_view bytes) const;
  // Everything that is in the pipe now, one string per read call, without waiting for more.
  [[nodiscard]] std::vector<std::string> Packets() const;
  // Closes our write end and reads until every writer has gone.
  std::string Drain();

 private:
  OwnedFd read_;
  OwnedFd write_;
};

// Why no pseudo-terminal can be opened here (no devpts mounted, say); empty where one can.
std::string WhyNoTerminal();

// A test that needs a pseudo-terminal is skipped, with the reason, on a machine that has none:
// at once, before it opens anything or starts a child that would wait for one.
#define TEST_KIT_SKIP_WITHOUT_TERMINAL()                                                           \
  do {                                                                                             \
    if (const std::string why_no_terminal = ::test_kit::WhyNoTerminal(); !why_no_terminal.empty()) \
      GTEST_SKIP() << why_no_terminal;                                                             \
  } while (false)

// A pseudo-terminal that the test holds both sides of: the device, which a channel or a program
// is given, and the controller, which shows what reached the screen and types what the user
// would.
class PseudoTerminal {
 public:
  enum class Mode {
    // Bytes pass unchanged both ways, one read takes what is there.
    Raw,
    // As a user's screen, without the echo: lines are edited (a read sees one whole line) and
    // Ctrl-S stops output, but no byte is changed on its way to the controller.
    Screen,
  };

  explicit PseudoTerminal(Mode mode = Mode::Raw);

  // False where none could be opened; Why() then says why.
  [[nodiscard]] bool IsOpen() const { return device_.IsOpen(); }
  [[nodiscard]] const std::string& Why() const { return why_; }

  [[nodiscard]] int Device() const { return device_.Get(); }
  [[nodiscard]] int Controller() const { return controller_.Get(); }
  void CloseDevice() { device_.Reset(); }

  // What the terminal shows within a generous time, up to `length` bytes.
  [[nodiscard]] std::string Shown(std::size_t length) const;
  // True when nothing arrives within a short while.
  [[nodiscard]] bool ShowsNothing() const;
  // Closes the device and reads what reached the controller.
  std::string Drain();

 private:
  OwnedFd controller_;
  OwnedFd device_;
  std::string why_;
};

}  // namespace test_kit
