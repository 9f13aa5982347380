#include "traced_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace every_instant {

namespace {

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Rounded up, so that a wait never spins on a deadline less than a millisecond away.
  return static_cast<int>(std::max<long>(left.count() + 1, 0));
}

std::string Failed(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool MakePipe(OwnedFd& readEnd, OwnedFd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = OwnedFd(fds[0]);
  writeEnd = OwnedFd(fds[1]);
  return true;
}

// Raw mode on the program's side: no LF to CR LF, so the bytes read are the bytes written.
bool MakeTerminal(OwnedFd& master, OwnedFd& slave) {
  master = OwnedFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.IsOpen() || grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) return false;
  char name[128];
  if (ptsname_r(master.Get(), name, sizeof name) != 0) return false;
  slave = OwnedFd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (!slave.IsOpen() || tcgetattr(slave.Get(), &mode) != 0) return false;
  cfmakeraw(&mode);
  return tcsetattr(slave.Get(), TCSANOW, &mode) == 0;
}

// Between fork and exec: async-signal-safe calls only. The sources are moved above 2 first, since
// one of them may itself be 0, 1 or 2.
[[noreturn]] void ExecTraced(const char* program, const int (&sources)[3]) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int moved[3];
  for (int i = 0; i < 3; ++i) moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
  for (int i = 0; i < 3; ++i) {
    if (moved[i] < 0 || dup2(moved[i], i) < 0) _exit(127);
  }
  // The same stack addresses in every run, so that every run takes the same path.
  personality(ADDR_NO_RANDOMIZE);
  // Thousands of runs die of a signal on purpose; none of them is worth a core file.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
  char* const argv[] = {const_cast<char*>(program), nullptr};
  char* const envp[] = {nullptr};
  execve(program, argv, envp);
  _exit(127);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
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
  fd_ = -1;
}

ChildWatch::ChildWatch() {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, nullptr);
  fd_ = OwnedFd(signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC));
}

void ChildWatch::Clear() const {
  signalfd_siginfo notices[8];
  while (read(fd_.Get(), notices, sizeof notices) > 0) {
  }
}

TracedRun::TracedRun(const std::string& program, const Surroundings& surroundings,
                     const ChildWatch& watch, Clock::duration timeLimit)
    : watch_(watch), deadline_(Clock::now() + timeLimit) {
  OwnedFd input, inputFeed, outSink, errSink;
  const bool made =
      MakePipe(input, inputFeed) &&
      (surroundings.OutputOnTerminal ? MakeTerminal(out_, outSink) && MakeTerminal(err_, errSink)
                                     : MakePipe(out_, outSink) && MakePipe(err_, errSink));
  if (!made) {
    error_ = Failed("setting up the descriptors");
    return;
  }
  // The whole input fits the pipe, so the program never waits for it.
  if (!WriteAll(inputFeed.Get(), surroundings.Input)) {
    error_ = Failed("filling standard input");
    return;
  }
  inputFeed.Reset();
  SetNonBlocking(out_.Get());
  SetNonBlocking(err_.Get());

  const int sources[3] = {input.Get(), outSink.Get(), errSink.Get()};
  pid_ = fork();
  if (pid_ < 0) {
    error_ = Failed("fork");
    return;
  }
  if (pid_ == 0) ExecTraced(program.c_str(), sources);

  // The program's ends are its own now: its exit is the end of its output.
  input.Reset();
  outSink.Reset();
  errSink.Reset();
  int status = 0;
  if (!AwaitChange(status)) {
    error_ = "no stop at the first instruction within the time limit";
  } else if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    NoteEnd(status);
    error_ = "the program did not start under ptrace (exit status " +
             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  } else if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_EXITKILL) != 0) {
    error_ = Failed("PTRACE_SETOPTIONS");
  }
}

TracedRun::~TracedRun() { KillAndReap(); }

void TracedRun::KillAndReap() {
  if (pid_ <= 0 || ended_) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, __WALL) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

void TracedRun::NoteEnd(int status) {
  ended_ = true;
  ending_.Exited = WIFEXITED(status);
  ending_.StatusOrSignal = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
}

bool TracedRun::AwaitChange(int& status) {
  for (;;) {
    const pid_t changed = waitpid(pid_, &status, WNOHANG | __WALL);
    if (changed == pid_) return true;
    if (changed < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline_) return false;
    pollfd watched[] = {{watch_.Fd(), POLLIN, 0}, {out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
    if (poll(watched, 3, MillisecondsUntil(deadline_)) > 0) {
      watch_.Clear();
      // Taken as it comes: a program that writes more than a pipe holds must not wait for us.
      if (watched[1].revents != 0) TakeAvailable(out_, ending_.Out);
      if (watched[2].revents != 0) TakeAvailable(err_, ending_.Err);
    }
  }
}

void TracedRun::TakeAvailable(OwnedFd& source, std::string& bytes) {
  char buffer[4096];
  while (source.IsOpen()) {
    const ssize_t n = read(source.Get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // The end of a pipe, or EIO from a terminal whose program side has closed.
      source.Reset();
    }
  }
}

void TracedRun::DrainReadable(bool wait, Clock::time_point until) {
  do {
    TakeAvailable(out_, ending_.Out);
    TakeAvailable(err_, ending_.Err);
    if (!out_.IsOpen() && !err_.IsOpen()) return;
    pollfd watched[] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
    if (wait && poll(watched, 2, MillisecondsUntil(until)) <= 0) return;
  } while (wait);
}

std::size_t TracedRun::StepTimes(std::size_t count) {
  for (std::size_t done = 0; done < count; ++done) {
    if (Step() != StepResult::Stopped) return done;
  }
  return count;
}

TracedRun::StepResult TracedRun::Step() {
  if (ptrace(PTRACE_SINGLESTEP, pid_, nullptr, nullptr) != 0) return StepResult::Ended;
  int status = 0;
  if (!AwaitChange(status)) {
    KillAndReap();
    ending_.TimedOut = true;
    return StepResult::TimedOut;
  }
  if (!WIFSTOPPED(status)) {
    NoteEnd(status);
    return StepResult::Ended;
  }
  stopSignal_ = WSTOPSIG(status);
  return stopSignal_ == SIGTRAP ? StepResult::Stopped : StepResult::OtherStop;
}

user_regs_struct TracedRun::Registers() const {
  user_regs_struct registers{};
  ptrace(PTRACE_GETREGS, pid_, nullptr, &registers);
  return registers;
}

std::uint64_t TracedRun::PeekWord(std::uint64_t address) const {
  errno = 0;
  return static_cast<std::uint64_t>(
      ptrace(PTRACE_PEEKDATA, pid_, reinterpret_cast<void*>(address), nullptr));
}

Ending TracedRun::DeliverAndFinish(int signal) {
  // Restarting from the trap's stop with another signal delivers that one instead, with the
  // program's context at the instruction it stands on: as if that instruction had faulted.
  long pass = signal;
  while (!ended_) {
    if (ptrace(PTRACE_CONT, pid_, nullptr, pass) != 0) break;
    int status = 0;
    if (!AwaitChange(status)) {
      KillAndReap();
      ending_.TimedOut = true;
      break;
    }
    if (!WIFSTOPPED(status)) {
      NoteEnd(status);
      break;
    }
    // A signal of the program's own making (or anyone else's) goes on to it as it would untraced.
    pass = WSTOPSIG(status);
    if (ending_.SignalsTaken++ == 0) ending_.FirstSignalTaken = static_cast<int>(pass);
  }
  return Collect();
}

Ending TracedRun::Collect() {
  // The program is gone; what it wrote is in the pipes or on its way through the terminals.
  DrainReadable(true, deadline_);
  return ending_;
}

std::string TracingUnavailable() {
  const pid_t child = fork();
  if (child < 0) return Failed("fork");
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, __WALL);
  std::string reason;
  if (!WIFSTOPPED(status)) {
    reason = "PTRACE_TRACEME is refused here";
  } else if (user_regs_struct registers{};
             ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) {
    reason = Failed("PTRACE_GETREGS on a traced child");
  }
  kill(child, SIGKILL);
  waitpid(child, &status, __WALL);
  return reason;
}

}  // namespace every_instant
