// Starts a program with chosen descriptors 0, 1 and 2, watches it and collects what it leaves.
//
// Every child runs in a session of its own with default signal actions and an empty signal mask,
// whatever the test binary inherited, and is killed with its whole process group when it
// outlives its time: a hang fails the test instead of stalling the run.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/descriptors.h"

namespace test_kit {

using std::chrono::milliseconds;

// Long enough for a loaded two-core machine, short enough that a hang is cheap.
inline constexpr milliseconds ChildTimeout{5000};
inline constexpr milliseconds OutputTimeout{2000};
// A wait for a state that the child is bound to reach, asleep in a given system call, ends the
// moment it is reached. However long a busy machine keeps the child from running, only a hang
// takes this long, and it still fails the test well before the test's own time is up.
inline constexpr milliseconds StateTimeout{20000};

// What the child finds at one of its descriptors 0, 1 and 2.
struct Io {
  enum class Kind {
    Closed,    // not open at all
    Input,     // a pipe holding `Bytes`; its write end stays with the child object when `KeepOpen`
    Capture,   // a pipe that the runner reads
    Terminal,  // the device of a pseudo-terminal that the runner opens, one per child
    Borrowed,  // a descriptor of the test's own, shared with the child
    Path,      // the file `FileName`, which the runner opens with `Flags`
  };
  Kind What = Kind::Closed;
  std::string Bytes;
  bool KeepOpen = false;
  bool NonBlocking = false;
  int Fd = -1;
  std::string FileName;
  int Flags = 0;

  static Io Closed() { return {}; }
  // A pipe holding the bytes, at its end of input once they are read.
  static Io Input(std::string bytes) { return Of(Kind::Input, std::move(bytes)); }
  // A pipe holding the bytes and kept open for Child::Send and Child::EndInput.
  static Io OpenInput(std::string bytes = {}) {
    Io io = Of(Kind::Input, std::move(bytes));
    io.KeepOpen = true;
    return io;
  }
  static Io Capture() { return Of(Kind::Capture); }
  static Io Terminal() { return Of(Kind::Terminal); }
  static Io Borrow(int fd) {
    Io io = Of(Kind::Borrowed);
    io.Fd = fd;
    return io;
  }
  static Io Open(std::string path, int flags) {
    Io io = Of(Kind::Path);
    io.FileName = std::move(path);
    io.Flags = flags;
    return io;
  }

 private:
  static Io Of(Kind what, std::string bytes = {}) {
    Io io;
    io.What = what;
    io.Bytes = std::move(bytes);
    return io;
  }
};

// Where the runner collects bytes from.
enum class Stream { Out, Err, Terminal };

// What a hostile parent may leave in place across exec, on top of the runner's clean defaults.
struct Inherited {
  int BlockedSignal = 0;       // a signal blocked in the mask the program starts with
  bool Raised = false;         // and sent before exec: pending from the program's first instruction
  bool NoDescriptors = false;  // RLIMIT_NOFILE 0: no room to open even one more descriptor
  // More signals blocked and sent before exec, all pending at once from the first instruction.
  std::vector<int> PendingSignals{};
  // A system call that a seccomp filter answers with this error number instead of making it.
  long RefusedCall = -1;
  int RefusedWith = 0;
  // A seccomp filter hands the program's reads of descriptor 0, writes to 1 and 2, and every
  // pselect6 to the test, which answers each through the listener that Child::TakeCallListener
  // gives it: as it likes, for as long as it likes, and then lets them through.
  bool CallsAnsweredByTheTest = false;
};

struct Outcome {
  bool Started = false;    // false when the program could not be started, for StartError
  std::string StartError;  // what stood in the way
  bool TimedOut = false;   // killed by the runner
  bool Exited = false;     // ended by exit_group; else by ExitStatusOrSignal's signal
  int ExitStatusOrSignal = -1;
  std::string Out, Err, Terminal;
  std::chrono::microseconds ProcessorTime{0};  // user and system time of the child
  std::chrono::microseconds WallTime{0};       // from the start to the end of the child

  bool ExitedWith(int status) const { return Started && Exited && ExitStatusOrSignal == status; }
  bool KilledBy(int signal) const { return Started && !Exited && ExitStatusOrSignal == signal; }
};
std::ostream& operator<<(std::ostream& os, const Outcome& outcome);

// One running child. Destroying it kills what is left of its process group.
class Child {
 public:
  // Returns once the program runs, or once it is clear that it cannot (Started() false).
  Child(const std::vector<std::string>& argv, std::array<Io, 3> io,
        const Inherited& inherited = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }

  // Into the kept-open input pipe, or the terminal when descriptor 0 is the terminal.
  void Send(std::string_view bytes);
  // Into the terminal, as if typed.
  void Type(std::string_view bytes);
  // End of input on the kept-open input pipe.
  void EndInput() { input_.Reset(); }

  // True once the child sleeps in read on descriptor 0 having completed at least one read more
  // than at the last call: each call sees the next wait for input.
  bool WaitUntilReading(milliseconds timeout = StateTimeout);
  // True once the child sleeps in the given system call with the given first argument.
  bool WaitUntilBlockedIn(long syscall, long firstArgument, milliseconds timeout = StateTimeout);

  // Everything collected from the stream so far, after waiting until it holds at least `size`
  // bytes or the time is up.
  const std::string& Collect(Stream stream, std::size_t size, milliseconds timeout);
  bool Running() { return !Reap(WNOHANG); }
  // True once the child has ended within the time, which it is left to run out otherwise.
  bool EndsWithin(milliseconds timeout);

  void Signal(int signal) const;
  // The seccomp listener of Inherited::CallsAnsweredByTheTest, once; closed when not asked for.
  OwnedFd TakeCallListener() { return std::move(callListener_); }
  // Waits for the end, then drains every stream; kills the child if the time runs out.
  Outcome Wait(milliseconds timeout = ChildTimeout);

 private:
  struct Source {
    OwnedFd Fd;
    std::string Bytes;
  };
  Source& SourceOf(Stream stream) { return sources_[static_cast<std::size_t>(stream)]; }
  // Takes what the descriptor holds now; false once it is at its end.
  static bool ReadAvailable(Source& source);
  // Polls every open source for at most `timeout`, taking what arrives.
  void PollSources(milliseconds timeout);
  bool Reap(int options);
  void KillGroup();
  bool SleepsIn(long syscall, long firstArgument, bool needNewRead);

  bool started_ = false;
  std::string startError_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool killed_ = false;
  int waitStatus_ = 0;
  rusage usage_{};
  std::chrono::steady_clock::time_point startTime_, endTime_;
  long lastReads_ = -1;
  OwnedFd input_;
  std::optional<PseudoTerminal> terminal_;
  bool stdinIsTerminal_ = false;
  std::array<Source, 3> sources_;
  OwnedFd callListener_;
};

// True when the process or thread whose /proc folder (with its final slash) is `proc` sleeps in
// the given system call with the given first argument.
bool SleepsIn(const std::string& proc, long syscall, long firstArgument);

// True once a thread of the test's own sleeps in the given system call with the given first
// argument, false if it does not within the time: for a thread that must be waiting before
// another one gives it what it waits for.
bool ThreadSleepsIn(pid_t thread, long syscall, long firstArgument,
                    milliseconds timeout = StateTimeout);

// Starts and waits in one go.
Outcome RunToEnd(const std::vector<std::string>& argv, std::array<Io, 3> io,
                 milliseconds timeout = ChildTimeout);

// A file under the temporary directory, removed when it goes.
class TempFile {
 public:
  TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& Path() const { return path_; }
  std::string Contents() const;

 private:
  std::string path_;
};

}  // namespace test_kit
