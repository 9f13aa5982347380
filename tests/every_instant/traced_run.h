// One run of the program under ptrace, stopped at its first instruction: single-stepped by the
// caller, then either stepped to its end or given a signal where it stands and let run out.
//
// A process that traces blocks SIGCHLD and learns of its child's stops through a signalfd, so that
// every wait has a deadline and can drain the child's output at the same time: a run that hangs,
// or fills a pipe that nobody reads, becomes a verdict instead of a stalled checker.
#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/descriptors.h"

namespace every_instant {

using Clock = std::chrono::steady_clock;
using test_kit::OwnedFd;

// SIGCHLD of this process as a readable descriptor. One per process, made before its first child.
class ChildWatch {
 public:
  ChildWatch();
  int Fd() const { return fd_.Get(); }
  // Takes the notices that are waiting; the wait that follows asks the kernel itself.
  void Clear() const;

 private:
  OwnedFd fd_;
};

// What the program finds at its descriptors 0, 1 and 2.
struct Surroundings {
  std::string Input;              // standard input: a pipe holding these bytes, then its end
  bool OutputOnTerminal = false;  // standard output and error each on a pseudo-terminal, or pipes
  // Every write of more than one byte that the run makes while the checker leads it takes only
  // half of what was asked, as a descriptor with little room would: the program must go on from
  // where the kernel stopped.
  bool ShortWrites = false;
};

// How a run ended and what it left.
struct Ending {
  bool TimedOut = false;  // killed by the checker at the deadline
  bool Exited = false;    // by exit_group; otherwise killed by StatusOrSignal
  int StatusOrSignal = -1;
  int SignalsTaken = 0;  // signals the program received after the checker let it go
  int FirstSignalTaken = 0;
  std::uint64_t FirstSignalAt = 0;  // the instruction where that first signal was taken
  std::string Out, Err;
};

class TracedRun {
 public:
  // Returns with the program stopped before its first instruction, or not started (Error()).
  TracedRun(const std::string& program, const Surroundings& surroundings, const ChildWatch& watch,
            Clock::duration timeLimit);
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;
  ~TracedRun();

  bool Started() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  enum class StepResult { Stopped, Ended, OtherStop, TimedOut };
  // One instruction. OtherStop: the program stopped for a signal of its own (StopSignal()).
  StepResult Step();
  int StopSignal() const { return stopSignal_; }
  // Steps `count` instructions, or fewer where the run stops otherwise; returns how many.
  std::size_t StepTimes(std::size_t count);
  // Gives `signal` where the program stands and stops again at the first instruction of its
  // handler; Ended when there is none and the signal ends the run.
  StepResult StepIntoHandler(int signal);
  // Runs on at full speed until the instruction at `address` is about to run for the `hit`-th
  // time (1 for the first), with a breakpoint there; false when the run ends or stops otherwise.
  // Only for a run that takes the same path whether stepped or not.
  bool RunToHit(std::uint64_t address, std::size_t hit);

  // Of the stopped program.
  user_regs_struct Registers() const;
  std::uint64_t PeekWord(std::uint64_t address) const;

  // Delivers `signal` at the instruction where the program stands and lets it run to its end.
  Ending DeliverAndFinish(int signal);
  // Sends `signal` as another process would and lets the program run to its end: the kernel
  // delivers it once the program resumes, or later where a mask held it off, with a stop of its
  // own either way (Ending's FirstSignalTaken and FirstSignalAt).
  Ending SendAndFinish(int signal);
  // After Step() returned Ended: the status and everything the program wrote.
  Ending Collect();

 private:
  // Waits for the next change of the child, draining its output meanwhile; false at the deadline.
  bool AwaitChange(int& status);
  void DrainReadable(bool wait, Clock::time_point until);
  static void TakeAvailable(OwnedFd& source, std::string& bytes);
  void NoteEnd(int status);
  // One single step, delivering `signal` (0 for none), and what it ended in.
  StepResult SingleStep(int signal);
  // Restarts the stopped program with `signal` (0 for none) and lets it run out, passing every
  // signal it stops for on to it.
  Ending Resume(int signal);
  // In a run with short writes: halves the count of a write about to be made.
  void ShortenWrite(bool atSystemCallEntry);
  // Makes the signal that the next restart gives look raised by the instruction the program
  // stands on, as the processor's fault would be, not sent by the tracer.
  void GiveAsFault(int signal);
  bool AtSystemCall() const;
  void KillAndReap();

  const ChildWatch& watch_;
  Clock::time_point deadline_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int stopSignal_ = 0;
  bool terminal_ = false;
  bool shortWrites_ = false;
  std::string error_;
  OwnedFd out_, err_;
  OwnedFd outHold_, errHold_;  // the program's side of the terminals, kept until its output is in
  Ending ending_;
};

// Empty where this process may trace its children, else why not.
std::string TracingUnavailable();

}  // namespace every_instant
