/*
 * Runs a program as a child process with chosen standard descriptors, signal state and, on
 * request, a seccomp filter, then gathers its output and how it ended. The Child constructor
 * prepares the descriptors, forks, and learns from a close-on-exec pipe whether exec succeeded.
 * The waiting methods look at the child through /proc and wait4 and drain its output between
 * looks, so that a full pipe does not hold it up. Wait turns the result into an Outcome, and the
 * destructor kills a child that was not reaped.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_kit {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative timeout as no limit, so a deadline just passed has to give
// 0.
milliseconds Until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds{0});
}

// A file that cannot be opened gives an empty string, which the callers below take as the kernel
// not telling.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The reads that the process has completed, where the kernel counts them.
std::optional<long> ReadsMade(const std::string& proc) {
  const std::string io = ReadSmallFile(proc + "io");
  const std::size_t at = io.find("syscr: ");
  if (at == std::string::npos) return std::nullopt;
  // The label is 7 characters long, so "syscr: 42" is parsed from the 4 and gives 42.
  return std::strtol(io.c_str() + at + 7, nullptr, 10);
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void FailChild(int report) {
  // Saved first, since the write may change errno.
  const int error = errno;
  (void)!write(report, &error, sizeof error);
  // Not exit, which would run the test binary's exit handlers and flush its copied stdio buffers a
  // second time.
  _exit(127);
}

// Every call goes through but `call`, which fails with `error` without reaching the kernel; a
// program of another architecture is refused whole.
void RefuseCall(long call, int error, int report) {
  // A jump's last two numbers are the instructions to skip when it holds and when it does not. The
  // right architecture skips the kill; a matching call number skips nothing and meets the errno
  // return, and another number skips that one and is allowed.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(call), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{sizeof program / sizeof program[0], program};
  // Without this flag an unprivileged process may not install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    FailChild(report);
  }
}

// A message of one byte with room beside it for the one descriptor that SCM_RIGHTS passes: the
// listener, from the child before its exec to the test. It points into itself, so it stays put.
struct DescriptorMessage {
  // The macros treat this buffer as a cmsghdr, hence the alignment; CMSG_SPACE counts the header
  // and the padding as well as the int.
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(int))] = {};
  char Byte = 0;
  iovec Part{&Byte, 1};
  msghdr Message{};
  DescriptorMessage() {
    Message.msg_iov = &Part;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// The program's reads of descriptor 0, writes to 1 and 2 and its pselect6 wait for the test's
// answer; every other call goes through (the report's write among them), and a program of
// another architecture is refused whole. The listener goes to the test over `channel`.
void HandCallsToTheTest(int channel, int report) {
  constexpr __u32 FirstArgument = offsetof(seccomp_data, args);  // its low half, on x86-64
  // A pselect6 skips 5 instructions, straight to the last one, which notifies. A read or write
  // goes on to load its first argument: 3 or more is allowed, less skips the allow and notifies.
  // So a write to 2 waits for the test and a write to 10 does not. Inserting an instruction means
  // recounting the skips that cross it.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pselect6, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FirstArgument),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  const sock_fprog filter{sizeof program / sizeof program[0], program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) FailChild(report);
  // The listener flag exists only in the seccomp call itself; prctl has no way to hand back the
  // descriptor.
  const long listener =
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
  if (listener < 0) FailChild(report);
  DescriptorMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.Message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = static_cast<int>(listener);
  memcpy(CMSG_DATA(header), &fd, sizeof fd);
  if (sendmsg(channel, &sent.Message, 0) != 1) FailChild(report);
  // The message in flight holds its own reference, so the listener outlives this close.
  close(fd);
}

// What the child sent before its exec, if it did.
OwnedFd ReceiveListener(int channel) {
  DescriptorMessage received;
  // No need to wait: the constructor asks only after exec has succeeded, and the child sends
  // before that. The flag for close-on-exec keeps the listener out of children started later.
  if (recvmsg(channel, &received.Message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != 1) return {};
  const cmsghdr* header = CMSG_FIRSTHDR(&received.Message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return {};
  int fd = -1;
  memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return OwnedFd(fd);
}

[[noreturn]] void ExecChild(char* const* argv, const int (&fds)[3], int report, int callChannel,
                            const Inherited& inherited) {
  // Makes the child the leader of a group numbered like its pid, which is the group that KillGroup
  // signals.
  setsid();
  sigset_t mask;
  sigemptyset(&mask);
  if (inherited.BlockedSignal != 0) sigaddset(&mask, inherited.BlockedSignal);
  for (const int signal : inherited.PendingSignals) sigaddset(&mask, signal);
  // Blocked before they are sent below, or the signals would act on this process instead of
  // staying pending.
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  // Ignored signals stay ignored across exec, so the runner's choices are undone here. This comes
  // before the signals are sent, because setting the default action discards a pending signal that
  // is ignored by default, such as SIGCHLD.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
  // Blocked, it stays pending across exec.
  if (inherited.BlockedSignal != 0 && inherited.Raised) kill(getpid(), inherited.BlockedSignal);
  for (const int signal : inherited.PendingSignals) kill(getpid(), signal);

  // Out of the way first: a source may itself sit on 0, 1 or 2.
  report = fcntl(report, F_DUPFD_CLOEXEC, 10);
  if (report < 0) _exit(127);
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    // All three are copied to 10 or above before any is placed. If standard output is to be the
    // runner's descriptor 0, placing standard input first would overwrite it.
    moved[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    if (fds[i] >= 0 && moved[i] < 0) FailChild(report);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0) {
      close(i);
    } else if (dup2(moved[i], i) < 0) {
      FailChild(report);
    }
  }
  // Nothing else reaches the program, whatever the test binary inherited.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // For a kernel without this call or flag. Descriptors are marked rather than closed, since the
    // report and the call channel are still needed before exec.
    for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Last: the limit leaves no room for the copies above.
  if (inherited.NoDescriptors) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Descriptors already open keep working; only new ones are refused. The hard limit stays as it
    // was.
    limit.rlim_cur = 0;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) FailChild(report);
  }
  // A filter binds this process at once and lasts across exec, so the set-up above has to be
  // finished.
  if (inherited.RefusedCall >= 0) RefuseCall(inherited.RefusedCall, inherited.RefusedWith, report);
  if (inherited.CallsAnsweredByTheTest) HandCallsToTheTest(callChannel, report);
  execvp(argv[0], argv);
  FailChild(report);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Outcome& outcome) {
  if (!outcome.Started) return os << "not started: " << outcome.StartError;
  if (outcome.TimedOut) os << "timed out and killed; ";
  if (outcome.Exited) {
    os << "exit status " << outcome.ExitStatusOrSignal;
  } else {
    os << "signal " << outcome.ExitStatusOrSignal << " (" << strsignal(outcome.ExitStatusOrSignal)
       << ")";
  }
  os << ", stdout " << testing::PrintToString(outcome.Out) << ", stderr "
     << testing::PrintToString(outcome.Err);
  if (!outcome.Terminal.empty()) os << ", terminal " << testing::PrintToString(outcome.Terminal);
  return os << ", " << outcome.ProcessorTime.count() << " us of processor time";
}

bool SleepsIn(const std::string& proc, long syscall, long firstArgument) {
  const std::string stat = ReadSmallFile(proc + "stat");
  // The program's name stands in parentheses and may contain spaces or a parenthesis itself, so
  // the last one is the end: in "42 (a) b) S 1" the state is two characters after it.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size() || stat[nameEnd + 2] != 'S') {
    return false;
  }
  // Where the kernel does not say which call sleeps, the sleep itself has to do.
  long number = 0;
  unsigned long argument = 0;
  const std::string call = ReadSmallFile(proc + "syscall");
  if (call.empty()) return true;
  // The line starts with the call number and its arguments in hexadecimal, such as "0 0x0" for a
  // read of descriptor 0. A process that is on the processor shows the word "running", which does
  // not parse and gives false.
  return std::sscanf(call.c_str(), "%ld %lx", &number, &argument) == 2 && number == syscall &&
         argument == static_cast<unsigned long>(firstArgument);
}

// For a thread of the test's own process. A timeout of 0 returns false without a look.
bool ThreadSleepsIn(pid_t thread, long syscall, long firstArgument, milliseconds timeout) {
  const std::string proc = "/proc/self/task/" + std::to_string(thread) + "/";
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (SleepsIn(proc, syscall, firstArgument)) return true;
    std::this_thread::yield();
  }
  return false;
}

Child::Child(const std::vector<std::string>& argv, std::array<Io, 3> io,
             const Inherited& inherited) {
  int fds[3] = {-1, -1, -1};
  // Owns the ends opened here until the fork is done; fds holds bare numbers, since a terminal or
  // borrowed descriptor is not this array's to close.
  OwnedFd childEnds[3];
  const bool wantsTerminal = std::any_of(
      io.begin(), io.end(), [](const Io& one) { return one.What == Io::Kind::Terminal; });
  if (wantsTerminal) {
    terminal_.emplace(PseudoTerminal::Mode::Screen);
    if (!terminal_->IsOpen()) {
      startError_ = terminal_->Why();
      return;
    }
    SetNonBlocking(terminal_->Controller());
    // A duplicate, so that ReadAvailable can close its source at the end while Type still has the
    // controller. Both share one open file description, so the non-blocking mode covers the
    // duplicate too.
    SourceOf(Stream::Terminal).Fd = OwnedFd(fcntl(terminal_->Controller(), F_DUPFD_CLOEXEC, 3));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    switch (io[i].What) {
      case Io::Kind::Closed:
        break;
      case Io::Kind::Input: {
        Pipe pipe;
        // Small enough for the pipe to hold without a reader.
        EXPECT_LT(io[i].Bytes.size(), 60000U);
        if (!WriteAll(pipe.WriteEnd(), io[i].Bytes)) ADD_FAILURE() << "cannot fill input";
        if (io[i].NonBlocking) SetNonBlocking(pipe.ReadEnd());
        // As long as this end is open the program sees no end of input, and Send can add more.
        if (io[i].KeepOpen) input_ = pipe.TakeWriteEnd();
        childEnds[i] = pipe.TakeReadEnd();
        fds[i] = childEnds[i].Get();
        break;
      }
      case Io::Kind::Capture: {
        Pipe pipe;
        SetNonBlocking(pipe.ReadEnd());
        SourceOf(i == 2 ? Stream::Err : Stream::Out).Fd = pipe.TakeReadEnd();
        childEnds[i] = pipe.TakeWriteEnd();
        fds[i] = childEnds[i].Get();
        break;
      }
      case Io::Kind::Terminal:
        fds[i] = terminal_.value().Device();
        if (i == 0) stdinIsTerminal_ = true;
        break;
      case Io::Kind::Borrowed:
        fds[i] = io[i].Fd;
        break;
      case Io::Kind::Path:
        childEnds[i] = OwnedFd(open(io[i].FileName.c_str(), io[i].Flags | O_CLOEXEC, 0600));
        if (!childEnds[i].IsOpen())
          ADD_FAILURE() << "open " << io[i].FileName << ": " << strerror(errno);
        fds[i] = childEnds[i].Get();
        break;
    }
  }

  // Built before the fork, because the child may not allocate memory. The copy gives execvp the
  // writable strings it asks for.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  Pipe report;
  int channel[2] = {-1, -1};
  if (inherited.CallsAnsweredByTheTest &&
      socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) {
    startError_ = std::string("socketpair: ") + strerror(errno);
    return;
  }
  const OwnedFd channelEnd(channel[0]);
  OwnedFd childChannelEnd(channel[1]);

  // Taken before the fork, so WallTime includes the fork and the exec.
  startTime_ = Clock::now();
  pid_ = fork();
  if (pid_ < 0) {
    startError_ = std::string("fork: ") + strerror(errno);
    return;
  }
  if (pid_ == 0) {
    ExecChild(pointers.data(), fds, report.WriteEnd(), childChannelEnd.Get(), inherited);
  }

  // The child holds its own copies now; the runner keeps only its side.
  report.CloseWrite();
  childChannelEnd.Reset();
  // A write end left open here would keep a captured pipe from ever reaching its end.
  for (OwnedFd& end : childEnds) end.Reset();
  if (terminal_) terminal_->CloseDevice();
  int error = 0;
  ssize_t n;
  do {
    // Waits for one of two things: exec closes the child's last copy of the write end and 0 bytes
    // arrive, or FailChild sends an errno. The runner's own write end is closed by now, or the 0
    // would never come.
    n = read(report.ReadEnd(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  started_ = n == 0;
  if (started_ && inherited.CallsAnsweredByTheTest)
    callListener_ = ReceiveListener(channelEnd.Get());
  if (!started_) {
    // With bytes read, the error is the child's; otherwise the read itself failed.
    startError_ = std::string("exec ") + argv.front() + ": " + strerror(n > 0 ? error : errno);
    Reap(0);
  }
}

Child::~Child() {
  // After a failed fork pid_ is -1, and kill with -1 signals every process that the runner may
  // signal, so the test of pid_ must stay.
  if (pid_ > 0 && !reaped_) KillGroup();
}

void Child::KillGroup() {
  // The group goes with the child: a program that forks, such as strace, leaves none behind.
  kill(-pid_, SIGKILL);
  // Reaches the child itself even if no group carries its number.
  kill(pid_, SIGKILL);
  Reap(0);
}

// Returns false only when WNOHANG is given and the child still runs. Having nothing to collect
// counts as done.
bool Child::Reap(int options) {
  if (reaped_ || pid_ <= 0) return true;
  for (;;) {
    const pid_t done = wait4(pid_, &waitStatus_, options, &usage_);
    if (done == pid_) break;
    if (done == 0) return false;
    // Any other error ends the wait as if the child were collected, so that a caller's loop cannot
    // go on for ever.
    if (errno != EINTR) break;
  }
  reaped_ = true;
  endTime_ = Clock::now();
  return true;
}

void Child::Send(std::string_view bytes) {
  // -1 when the program's input is neither a pipe kept open nor the terminal.
  const int fd = input_.IsOpen() ? input_.Get() : stdinIsTerminal_ ? terminal_->Controller() : -1;
  if (!WriteAll(fd, bytes)) ADD_FAILURE() << "cannot send input: " << strerror(errno);
}

void Child::Type(std::string_view bytes) {
  const int fd = terminal_ ? terminal_->Controller() : -1;
  if (!WriteAll(fd, bytes)) ADD_FAILURE() << "cannot type: " << strerror(errno);
}

void Child::Signal(int signal) const {
  // Once reaped, the number may belong to another process.
  if (!reaped_) kill(pid_, signal);
}

bool Child::SleepsIn(long syscall, long firstArgument, bool needNewRead) {
  const std::string proc = "/proc/" + std::to_string(pid_) + "/";
  if (!needNewRead) return test_kit::SleepsIn(proc, syscall, firstArgument);
  // A read counts once it has completed. The same count before and after the look at the sleep
  // places that sleep after this many reads: a look that caught the last read's own sleep just
  // as it ended would see the count move.
  const std::optional<long> before = ReadsMade(proc);
  // The read reported last time is still the current one. After a success at 5 completed reads,
  // nothing more is reported until the count has moved on from 5.
  if (before && *before == lastReads_) return false;
  if (!test_kit::SleepsIn(proc, syscall, firstArgument)) return false;
  // Without a count, one long sleep may be reported more than once.
  if (!before) return true;
  if (ReadsMade(proc) != before) return false;
  lastReads_ = *before;
  return true;
}

bool Child::WaitUntilBlockedIn(long syscall, long firstArgument, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!Running()) return false;
    if (SleepsIn(syscall, firstArgument, false)) return true;
    // Sets the pace and also empties the output pipes: a program stuck writing to a full one would
    // never get to the awaited call.
    PollSources(milliseconds{2});
  }
  return false;
}

bool Child::EndsWithin(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!Running()) return true;
    PollSources(std::min(Until(deadline), milliseconds{2}));
  }
  // One more look, for an end during the last poll or a timeout of 0.
  return !Running();
}

bool Child::WaitUntilReading(milliseconds timeout) {
  constexpr long Read = 0;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (!Running()) return false;
    // Asks for a new read of descriptor 0, so two successes in a row stand for two different waits
    // where reads are counted.
    if (SleepsIn(Read, 0, true)) return true;
    PollSources(milliseconds{2});
  }
  return false;
}

// True means open but empty for now, false that the source is closed. The descriptor has to be
// non-blocking, or the loop would hang once it had taken what is there.
bool Child::ReadAvailable(Source& source) {
  char buffer[4096];
  while (source.Fd.IsOpen()) {
    const ssize_t n = read(source.Fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      source.Bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return true;
    } else {
      // The end, or EIO from a terminal whose other side has closed.
      source.Fd.Reset();
    }
  }
  return false;
}

void Child::PollSources(milliseconds timeout) {
  pollfd polled[3];
  Source* owners[3];
  nfds_t count = 0;
  for (Source& source : sources_) {
    if (!source.Fd.IsOpen()) continue;
    polled[count] = {source.Fd.Get(), POLLIN, 0};
    owners[count++] = &source;
  }
  // With no source open, poll just sleeps for the timeout, so the loops that call this do not
  // spin.
  if (poll(polled, count, static_cast<int>(timeout.count())) <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // Other events than POLLIN count too: a closed pipe may show only POLLHUP, and the read is
    // what closes the source.
    if (polled[i].revents != 0) ReadAvailable(*owners[i]);
  }
}

// Returns what has arrived by the end of the stream or the timeout, which may be less or more than
// `size`. The reference is to the live buffer, which later reads extend.
const std::string& Child::Collect(Stream stream, std::size_t size, milliseconds timeout) {
  Source& source = SourceOf(stream);
  const auto deadline = Clock::now() + timeout;
  while (ReadAvailable(source) && source.Bytes.size() < size && Clock::now() < deadline) {
    PollSources(std::min(Until(deadline), milliseconds{10}));
  }
  return source.Bytes;
}

Outcome Child::Wait(milliseconds timeout) {
  Outcome outcome;
  outcome.StartError = startError_;
  if (!started_) return outcome;
  const auto deadline = Clock::now() + timeout;
  while (!Reap(WNOHANG)) {
    if (Clock::now() >= deadline) {
      killed_ = true;
      KillGroup();
      break;
    }
    PollSources(std::min(Until(deadline), milliseconds{5}));
  }
  // What the child wrote is all there now; a terminal may still be passing its last bytes on.
  const auto drained = Clock::now() + milliseconds{1000};
  // Limited in time, because a process that the child left behind may hold a write end open after
  // the child is gone.
  while (std::any_of(sources_.begin(), sources_.end(),
                     [](const Source& source) { return source.Fd.IsOpen(); }) &&
         Clock::now() < drained) {
    PollSources(milliseconds{10});
  }
  outcome.Started = true;
  outcome.TimedOut = killed_;
  outcome.Exited = WIFEXITED(waitStatus_);
  outcome.ExitStatusOrSignal =
      WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : WTERMSIG(waitStatus_);
  outcome.Out = SourceOf(Stream::Out).Bytes;
  outcome.Err = SourceOf(Stream::Err).Bytes;
  outcome.Terminal = SourceOf(Stream::Terminal).Bytes;
  const auto micros = [](const timeval& time) {
    return std::chrono::seconds{time.tv_sec} + std::chrono::microseconds{time.tv_usec};
  };
  outcome.ProcessorTime = micros(usage_.ru_utime) + micros(usage_.ru_stime);
  // Reap took the end time, so the draining above is not counted.
  outcome.WallTime = std::chrono::duration_cast<std::chrono::microseconds>(endTime_ - startTime_);
  return outcome;
}

Outcome RunToEnd(const std::vector<std::string>& argv, std::array<Io, 3> io, milliseconds timeout) {
  Child child(argv, std::move(io));
  return child.Wait(timeout);
}

TempFile::TempFile() {
  const char* directory = getenv("TMPDIR");
  // mkstemp writes the real name over the X characters, so the string has to be writable and is
  // the path afterwards.
  std::string pattern = std::string(directory != nullptr ? directory : "/tmp") + "/gcdlcm-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp: " << strerror(errno);
    // path_ stays empty, which tells the destructor that there is nothing to remove.
    return;
  }
  close(fd);
  path_ = pattern;
}

TempFile::~TempFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string TempFile::Contents() const { return ReadSmallFile(path_); }

}  // namespace test_kit
