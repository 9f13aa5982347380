/*
 * Gives a run pipes that the test fills, drains and closes, pins the run behind the test while
 * signals are sent, and reads its processor time from /proc. The write ends the test holds must be
 * closed once the run has started, or reading until the end would never finish. A filler put in a
 * pipe beforehand is taken out first, which leaves the run's own bytes next in line.
 */
#include "tests/end_to_end/program_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/end_to_end/program_text.h"

namespace end_to_end {

using std::chrono::milliseconds;
using test_kit::Io;

void SendBurst(pid_t pid, int signal, int count, std::chrono::microseconds gap, bool byKill) {
  auto due = std::chrono::steady_clock::now();
  for (int sent = 0; sent < count; ++sent) {
    while (std::chrono::steady_clock::now() < due) {
    }
    const long refused = byKill ? kill(pid, signal) : syscall(SYS_tgkill, pid, pid, signal);
    if (refused != 0) return;  // the run has ended
    // Counted from the schedule, not from the last send: with a gap of 4 us, a signal sent late at
    // 5 is still followed by one at 8.
    due += gap;
  }
}

ProgramRun::ProgramRun(const test_kit::Inherited& inherited, int in, int out, int err)
    : Child({ProgramPath}, {Io::Borrow(in), Io::Borrow(out), Io::Borrow(err)}, inherited) {
  EXPECT_TRUE(Started());
}

Pipes::Pipes(const std::string& input) {
  Input.Write(input);
  Input.CloseWrite();
}

void Pipes::Started() {
  Output.CloseWrite();
  Error.CloseWrite();
}

std::string Pipes::Out() const { return test_kit::ReadUntilEnd(Output.ReadEnd()); }
std::string Pipes::Err() const { return test_kit::ReadUntilEnd(Error.ReadEnd()); }

std::string FillPipe(const test_kit::Pipe& pipe) {
  // The kernel may round the size up, so the filler is sized by what fcntl returns.
  const int size = fcntl(pipe.WriteEnd(), F_SETPIPE_SZ, 4096);
  EXPECT_GT(size, 0) << std::strerror(errno);
  std::string filler(static_cast<std::size_t>(size > 0 ? size : 0), '#');
  pipe.Write(filler);
  return filler;
}

// Pipe is declared before Filler, so it is already open when FillPipe writes to it.
FullPipe::FullPipe() : Filler(FillPipe(Pipe)) {}

void FullPipe::DrainFiller() const {
  std::string taken(Filler.size(), '\0');
  std::size_t got = 0;
  while (got < taken.size()) {
    const ssize_t n = read(Pipe.ReadEnd(), taken.data() + got, taken.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(taken.substr(0, got), Filler);
}

RunWaitsForTheTest::RunWaitsForTheTest(pid_t run) : run_(run) {
  EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0) << std::strerror(errno);
  EXPECT_EQ(sched_setaffinity(run_, sizeof one, &one), 0) << std::strerror(errno);
  const sched_param none{};
  EXPECT_EQ(sched_setscheduler(run_, SCHED_IDLE, &none), 0) << std::strerror(errno);
}

RunWaitsForTheTest::~RunWaitsForTheTest() {
  const sched_param none{};
  sched_setscheduler(run_, SCHED_OTHER, &none);
  // The run gets the test's saved mask, not one read from the run itself.
  sched_setaffinity(run_, sizeof saved_, &saved_);
  sched_setaffinity(0, sizeof saved_, &saved_);
}

milliseconds ProcessorTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The name may itself hold spaces or parentheses, so the last one ends it.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return milliseconds{-1};
  // After the name: the state, fields 4 to 13, then the user and system ticks.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  // At 100 ticks a second, 7 user and 3 system ticks give 10 * 1000 / 100 = 100 ms.
  return milliseconds{(user + system) * 1000 / sysconf(_SC_CLK_TCK)};
}

}  // namespace end_to_end
