/*
 * Wraps Linux pipes and pseudo-terminals in objects that close what they own. Descriptors pass
 * between owners by move, with -1 meaning nothing is held. Setup failures are reported as test
 * failures for pipes but as text for terminals, so that a test can skip instead of fail. Both
 * Drain methods close the test's own far side before they read, because the read loop stops only
 * at end of input or an error.
 */
#include "tests/support/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace test_kit {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and keep -1.
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int OwnedFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void OwnedFd::Reset() {
  if (fd_ >= 0) close(fd_);
  // Forgetting the number makes a second Reset, or the destructor after it, harmless: the kernel
  // may have given the same number to another file by then.
  fd_ = -1;
}

void SetNonBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "fcntl O_NONBLOCK: " << strerror(errno);
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part: if 4 of 10 bytes go out, the next round offers the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ReadUntilEnd(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A controller whose device has gone says EIO once the last byte has been read.
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

Pipe::Pipe(int flags) {
  int fds[2];
  if (pipe2(fds, flags | O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return;
  }
  read_ = OwnedFd(fds[0]);
  write_ = OwnedFd(fds[1]);
}

void Pipe::Write(std::string_view bytes) const {
  const ssize_t written = write(WriteEnd(), bytes.data(), bytes.size());
  EXPECT_EQ(written, static_cast<ssize_t>(bytes.size())) << strerror(errno);
}

std::vector<std::string> Pipe::Packets() const {
  const int flags = fcntl(ReadEnd(), F_GETFL);
  // Non-blocking for the length of the loop, so that an empty pipe ends it with an error even
  // while a writer is still open; the saved flags go back afterwards.
  fcntl(ReadEnd(), F_SETFL, flags | O_NONBLOCK);
  std::vector<std::string> packets;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(ReadEnd(), chunk, sizeof chunk);
    if (got <= 0) break;
    packets.emplace_back(chunk, static_cast<std::size_t>(got));
  }
  fcntl(ReadEnd(), F_SETFL, flags);
  return packets;
}

std::string Pipe::Drain() {
  CloseWrite();
  return ReadUntilEnd(ReadEnd());
}

namespace {

// The multiplexer of the devpts file system, or the file that TEST_KIT_PTMX names: pointed at
// one that does not exist, a run shows what every test does on a machine without terminals.
const char* Multiplexer() {
  const char* chosen = getenv("TEST_KIT_PTMX");
  return chosen != nullptr && *chosen != '\0' ? chosen : "/dev/ptmx";
}

// Opens both sides, or says which step failed and why.
std::string OpenTerminal(OwnedFd& controller, OwnedFd& device) {
  const char* multiplexer = Multiplexer();
  controller = OwnedFd(open(multiplexer, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!controller.IsOpen()) return std::string("open ") + multiplexer + ": " + strerror(errno);
  // The device side cannot be opened until grantpt and unlockpt have succeeded on the controller.
  if (grantpt(controller.Get()) != 0) return std::string("grantpt: ") + strerror(errno);
  if (unlockpt(controller.Get()) != 0) return std::string("unlockpt: ") + strerror(errno);
  char name[128];
  if (ptsname_r(controller.Get(), name, sizeof name) != 0) {
    return std::string("ptsname: ") + strerror(errno);
  }
  device = OwnedFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!device.IsOpen()) return std::string("open ") + name + ": " + strerror(errno);
  return {};
}

std::string SetMode(int device, PseudoTerminal::Mode mode) {
  termios modes{};
  if (tcgetattr(device, &modes) != 0) return std::string("tcgetattr: ") + strerror(errno);
  if (mode == PseudoTerminal::Mode::Raw) {
    cfmakeraw(&modes);
  } else {
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
    modes.c_lflag |= ICANON;
    // With output processing on, a newline could reach the controller as carriage return and
    // newline.
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    modes.c_iflag |= IXON;
  }
  if (tcsetattr(device, TCSANOW, &modes) != 0) return std::string("tcsetattr: ") + strerror(errno);
  return {};
}

}  // namespace

std::string WhyNoTerminal() {
  const PseudoTerminal terminal;
  return terminal.IsOpen() ? std::string() : terminal.Why();
}

PseudoTerminal::PseudoTerminal(Mode mode) {
  std::string why = OpenTerminal(controller_, device_);
  if (why.empty()) why = SetMode(device_.Get(), mode);
  if (why.empty()) return;
  why_ = "no pseudo-terminal here: " + why;
  // IsOpen looks only at the device, so it must be closed even when only SetMode failed.
  device_.Reset();
  controller_.Reset();
}

std::string PseudoTerminal::Shown(std::size_t length) const {
  std::string shown;
  while (shown.size() < length) {
    pollfd ready{Controller(), POLLIN, 0};
    // The five seconds apply to each wait, not to the whole call. Chunks are appended whole, so
    // the result can exceed `length`: asked for 10 bytes with 40 waiting, it may return all 40.
    if (poll(&ready, 1, 5000) <= 0) break;
    char chunk[256];
    const ssize_t got = read(Controller(), chunk, sizeof chunk);
    if (got <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(got));
  }
  return shown;
}

bool PseudoTerminal::ShowsNothing() const {
  pollfd ready{Controller(), POLLIN, 0};
  // Only a timeout returns 0; a hang-up or a poll error counts as something.
  return poll(&ready, 1, 50) == 0;
}

std::string PseudoTerminal::Drain() {
  // The controller's read ends only when no process holds the device open, so a child that still
  // has it keeps this waiting.
  CloseDevice();
  return ReadUntilEnd(Controller());
}

}  // namespace test_kit
