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
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace end_to_end {

using std::chrono::milliseconds;

// The program under test.
inline constexpr const char* ProgramPath = GCDLCM_BINARY;

// Long enough for a loaded two-core machine, short enough that a hang is cheap.
inline constexpr milliseconds ChildTimeout{5000};
inline constexpr milliseconds OutputTimeout{2000};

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

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

struct Pipe {
  OwnedFd ReadEnd;
  OwnedFd WriteEnd;
};
Pipe MakePipe();
void SetNonBlocking(int fd);

// What the child finds at one of its descriptors 0, 1 and 2.
struct Io {
  enum class Kind {
    Closed,    // not open at all
    Input,     // a pipe holding `Bytes`; its write end stays with the child object when `KeepOpen`
    Capture,   // a pipe that the runner reads
    Terminal,  // the slave of a pseudo-terminal that the runner opens, one per child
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
  static Io Input(std::string bytes) { return Make(Kind::Input, std::move(bytes)); }
  // A pipe holding the bytes and kept open for Child::Send and Child::EndInput.
  static Io OpenInput(std::string bytes = {}) {
    Io io = Make(Kind::Input, std::move(bytes));
    io.KeepOpen = true;
    return io;
  }
  static Io Capture() { return Make(Kind::Capture); }
  static Io Terminal() { return Make(Kind::Terminal); }
  static Io Borrow(int fd) {
    Io io = Make(Kind::Borrowed);
    io.Fd = fd;
    return io;
  }
  static Io Open(std::string path, int flags) {
    Io io = Make(Kind::Path);
    io.FileName = std::move(path);
    io.Flags = flags;
    return io;
  }

 private:
  static Io Make(Kind kind, std::string bytes = {}) {
    Io io;
    io.What = kind;
    io.Bytes = std::move(bytes);
    return io;
  }
};

// Where the runner collects bytes from.
enum class Stream { Out, Err, Terminal };

struct Outcome {
  bool Started = false;  // false when the program could not be executed, for StartError
  int StartError = 0;
  bool TimedOut = false;  // killed by the runner
  bool Exited = false;    // ended by exit_group; else by ExitStatusOrSignal's signal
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
  Child(const std::vector<std::string>& argv, std::array<Io, 3> io);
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
  bool WaitUntilReading(milliseconds timeout = OutputTimeout);
  // True once the child sleeps in the given system call with the given first argument.
  bool WaitUntilBlockedIn(long syscall, long firstArgument, milliseconds timeout = OutputTimeout);

  // Everything collected from the stream so far, after waiting until it holds at least `size`
  // bytes or the time is up.
  const std::string& Collect(Stream stream, std::size_t size, milliseconds timeout);
  bool Running() { return !Reap(WNOHANG); }

  void Signal(int signal) const;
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
  int startError_ = 0;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool killed_ = false;
  int waitStatus_ = 0;
  rusage usage_{};
  std::chrono::steady_clock::time_point startTime_, endTime_;
  long lastReads_ = -1;
  OwnedFd input_;
  OwnedFd terminal_;
  bool stdinIsTerminal_ = false;
  std::array<Source, 3> sources_;
};

// False where no pseudo-terminal can be opened.
bool TerminalsAvailable();

// Starts and waits in one go.
Outcome RunToEnd(const std::vector<std::string>& argv, std::array<Io, 3> io,
                 milliseconds timeout = ChildTimeout);

// The program under test with the given standard input, standard output and error captured.
Outcome RunProgram(std::string input);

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

}  // namespace end_to_end
