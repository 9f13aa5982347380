#include "traced_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace every_instant {

namespace {

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Rounded up, so that a wait never spins on a deadline less than a millisecond away.
  return static_cast<int>(std::max<long>(left.count() + 1, 0));
}

std::string Failed(const char* what) { return std::string(what) + ": " + strerror(errno); }

// The side the checker reads, and the side the program is given: a pipe, or a pseudo-terminal in
// raw mode (no LF to CR LF, so the bytes read are the bytes written). Both survive the kit's
// objects, which close their own descriptors when they go.
std::string OpenOutput(bool terminal, OwnedFd& reader, OwnedFd& programSide) {
  if (terminal) {
    const test_kit::PseudoTerminal screen(test_kit::PseudoTerminal::Mode::Raw);
    if (!screen.IsOpen()) return screen.Why();
    reader = OwnedFd(fcntl(screen.Controller(), F_DUPFD_CLOEXEC, 0));
    programSide = OwnedFd(fcntl(screen.Device(), F_DUPFD_CLOEXEC, 0));
  } else {
    test_kit::Pipe pipe;
    reader = pipe.TakeReadEnd();
    programSide = pipe.TakeWriteEnd();
  }
  if (reader.IsOpen() && programSide.IsOpen()) return {};
  return Failed(terminal ? "duplicating a pseudo-terminal" : "pipe2");
}

// Between fork and exec: async-signal-safe calls only. The sources are moved above 2 first, since
// one of them may itself be 0, 1 or 2.
[[noreturn]] void ExecTraced(const char* program, const int (&sources)[3]) {
  // Whatever the checker inherited, the program starts with default actions and nothing blocked:
  // an ignored SIGSEGV would pass for a handler that is not there yet.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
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
    : watch_(watch),
      deadline_(Clock::now() + timeLimit),
      terminal_(surroundings.OutputOnTerminal),
      shortWrites_(surroundings.ShortWrites) {
  OwnedFd outSink, errSink;
  if (error_ = OpenOutput(surroundings.OutputOnTerminal, out_, outSink); !error_.empty()) return;
  if (error_ = OpenOutput(surroundings.OutputOnTerminal, err_, errSink); !error_.empty()) return;
  test_kit::Pipe inputPipe;
  // The whole input fits the pipe, so the program never waits for it.
  if (inputPipe.WriteEnd() < 0 || !test_kit::WriteAll(inputPipe.WriteEnd(), surroundings.Input)) {
    error_ = Failed("filling standard input");
    return;
  }
  inputPipe.CloseWrite();
  OwnedFd input = inputPipe.TakeReadEnd();
  test_kit::SetNonBlocking(out_.Get());
  test_kit::SetNonBlocking(err_.Get());

  const int sources[3] = {input.Get(), outSink.Get(), errSink.Get()};
  pid_ = fork();
  if (pid_ < 0) {
    error_ = Failed("fork");
    return;
  }
  if (pid_ == 0) ExecTraced(program.c_str(), sources);

  // The program's ends are its own now: its exit is the end of its output.
  input.Reset();
  if (terminal_) {
    // Held open on this side as well, so that the program's end hangs up neither terminal: a
    // read that met the hang-up might stop before the last bytes the program wrote.
    outHold_ = std::move(outSink);
    errHold_ = std::move(errSink);
  } else {
    outSink.Reset();
    errSink.Reset();
  }
  int status = 0;
  if (!AwaitChange(status)) {
    error_ = "no stop at the first instruction within the time limit";
  } else if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    NoteEnd(status);
    error_ = "the program did not start under ptrace (exit status " +
             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  } else if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD) !=
             0) {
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

bool TracedRun::AtSystemCall() const {
  return (PeekWord(Registers().rip) & 0xFFFF) == 0x050F;  // 0F 05
}

void TracedRun::ShortenWrite(bool atSystemCallEntry) {
  if (!shortWrites_) return;
  user_regs_struct registers = Registers();
  // Stepped, the program stands on its `syscall` with the call number still in rax; stopped at
  // the kernel's entry, the number has moved to orig_rax.
  const std::uint64_t call = atSystemCallEntry ? registers.orig_rax : registers.rax;
  if (!atSystemCallEntry && !AtSystemCall()) return;
  if (call != SYS_write || registers.rdx < 2) return;
  registers.rdx /= 2;
  ptrace(PTRACE_SETREGS, pid_, nullptr, &registers);
}

TracedRun::StepResult TracedRun::Step() {
  ShortenWrite(false);
  return SingleStep(0);
}

TracedRun::StepResult TracedRun::StepIntoHandler(int signal) {
  // A single step that delivers a signal stops once the kernel has set up the handler's frame,
  // before the handler's first instruction.
  GiveAsFault(signal);
  return SingleStep(signal);
}

void TracedRun::GiveAsFault(int signal) {
  // A signal given with a restart that differs from the stop's own reaches the program as one
  // sent by the tracer (SI_USER), which the program tells apart from a fault of its own. The
  // stop's record rewritten to the signal, with a code the processor's faults carry (1 is the
  // first of each of the four), is delivered as it stands.
  siginfo_t info{};
  info.si_signo = signal;
  info.si_code = 1;
  if (ptrace(PTRACE_SETSIGINFO, pid_, nullptr, &info) != 0) error_ = Failed("PTRACE_SETSIGINFO");
}

TracedRun::StepResult TracedRun::SingleStep(int signal) {
  if (ptrace(PTRACE_SINGLESTEP, pid_, nullptr, static_cast<long>(signal)) != 0) {
    return StepResult::Ended;
  }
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

bool TracedRun::RunToHit(std::uint64_t address, std::size_t hit) {
  const long original = static_cast<long>(PeekWord(address));
  const long trap = static_cast<long>((static_cast<std::uint64_t>(original) & ~0xFFULL) | 0xCC);
  auto* const place = reinterpret_cast<void*>(address);
  // Stopping at each system call costs little and lets a short write be made short.
  const int resume = shortWrites_ ? PTRACE_SYSCALL : PTRACE_CONT;
  bool inSystemCall = false;
  std::size_t seen = 0;
  while (seen < hit) {
    if (ptrace(PTRACE_POKEDATA, pid_, place, trap) != 0) return false;
    for (;;) {
      if (ptrace(static_cast<__ptrace_request>(resume), pid_, nullptr, nullptr) != 0) return false;
      int status = 0;
      if (!AwaitChange(status)) {
        KillAndReap();
        ending_.TimedOut = true;
        return false;
      }
      if (!WIFSTOPPED(status)) {
        NoteEnd(status);
        return false;
      }
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        if (!inSystemCall) ShortenWrite(true);
        inSystemCall = !inSystemCall;
        continue;
      }
      if (WSTOPSIG(status) != SIGTRAP) return false;
      break;
    }
    // The trap has run: back onto the instruction, with its own first byte in place again.
    user_regs_struct registers = Registers();
    if (registers.rip != address + 1) return false;
    registers.rip = address;
    ptrace(PTRACE_SETREGS, pid_, nullptr, &registers);
    if (ptrace(PTRACE_POKEDATA, pid_, place, original) != 0) return false;
    if (++seen < hit && Step() != StepResult::Stopped) return false;
  }
  return true;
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

Ending TracedRun::SendAndFinish(int signal) {
  // Restarting a stop that follows the set-up of a handler does not deliver a signal given with
  // the restart, so the signal is queued instead, as a sender's would be.
  if (syscall(SYS_tgkill, pid_, pid_, signal) != 0) {
    error_ = Failed("tgkill");
    return ending_;
  }
  return Resume(0);
}

Ending TracedRun::DeliverAndFinish(int signal) {
  // Restarting from the trap's stop with another signal delivers that one instead, with the
  // program's context at the instruction it stands on: as if that instruction had faulted.
  GiveAsFault(signal);
  return Resume(signal);
}

Ending TracedRun::Resume(int signal) {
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
    if (ending_.SignalsTaken++ == 0) {
      ending_.FirstSignalTaken = static_cast<int>(pass);
      ending_.FirstSignalAt = Registers().rip;
    }
  }
  return Collect();
}

Ending TracedRun::Collect() {
  if (terminal_) {
    // The program is gone and every byte it wrote is in the terminals, which the kernel hands
    // on before it says that none is left.
    TakeAvailable(out_, ending_.Out);
    TakeAvailable(err_, ending_.Err);
    out_.Reset();
    err_.Reset();
    outHold_.Reset();
    errHold_.Reset();
    return ending_;
  }
  // The program is gone; what it wrote is in the pipes.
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
  } else if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) {
    reason = Failed("PTRACE_SINGLESTEP on a traced child");
  } else if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status) ||
             WSTOPSIG(status) != SIGTRAP) {
    // Some emulators trace but cannot step one instruction at a time.
    reason = "a single step of a traced child does not stop it with SIGTRAP";
  }
  kill(child, SIGKILL);
  waitpid(child, &status, __WALL);
  return reason;
}

}  // namespace every_instant
