// How the end-to-end tests run the program when the shared kit's one-call run is not enough: on
// descriptors of the test's own, behind pipes that are full, and held behind the test on the
// processor, so that a signal lands at the moment the test picks.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/child.h"
#include "tests/support/descriptors.h"

namespace end_to_end {

// The program on three descriptors of the test's.
class ProgramRun : public test_kit::Child {
 public:
  ProgramRun(const test_kit::Inherited& inherited, int in, int out, int err);
};

// Standard input holding the given bytes and then at its end, standard output and error
// captured; each read once the run has ended.
struct Pipes {
  explicit Pipes(const std::string& input);
  // The test keeps only its own ends, so that a read sees the end once the run has gone.
  void Started();
  [[nodiscard]] std::string Out() const;
  [[nodiscard]] std::string Err() const;

  test_kit::Pipe Input;
  test_kit::Pipe Output;
  test_kit::Pipe Error;
};

// Makes the pipe hold as little as the kernel allows and fills it, so that the program's next
// write to it waits until the test reads; returns the filler, which the test reads back before
// the program's bytes. One write into the empty pipe, which the kernel takes whole whether or not
// the write end blocks: the program shares the write end's mode, and the test may set it either
// way before or after.
std::string FillPipe(const test_kit::Pipe& pipe);

// A pipe that FillPipe has filled.
struct FullPipe {
  FullPipe();
  // Takes the filler out at once, the program's bytes not yet.
  void DrainFiller() const;

  test_kit::Pipe Pipe;
  std::string Filler;
};

// While it lasts, the run cannot take the processor from the test: both on one processor and the
// run at idle priority, and a task of that class that wakes never preempts a normal one. What the
// test does meanwhile, room in a pipe and then a signal, the run finds together when it next
// runs, however fast its side would otherwise be.
class RunWaitsForTheTest {
 public:
  explicit RunWaitsForTheTest(pid_t run);
  RunWaitsForTheTest(const RunWaitsForTheTest&) = delete;
  RunWaitsForTheTest& operator=(const RunWaitsForTheTest&) = delete;
  ~RunWaitsForTheTest();

 private:
  pid_t run_;
  cpu_set_t saved_{};
};

// `count` signals to the process's one thread, `gap` apart, by tgkill (the kernel's code SI_TKILL)
// or by kill (SI_USER, code 0, which a shell's kill sends too): faster than the program handles
// one.
void SendBurst(pid_t pid, int signal, int count, std::chrono::microseconds gap, bool byKill);

// User and system time of a running process so far.
std::chrono::milliseconds ProcessorTimeOf(pid_t pid);

}  // namespace end_to_end
