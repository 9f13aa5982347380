// The wait for a descriptor that is not ready, refused by a seccomp filter installed before exec:
// every pselect6 fails at once without reaching the kernel. However it fails, the run sleeps
// between its tries instead of spinning, and reads the input the moment it comes.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "tests/end_to_end/program_run.h"
#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using std::chrono::milliseconds;
using test_kit::Outcome;
using test_kit::Pipe;
using test_kit::ReadUntilEnd;
using test_kit::RowName;

struct RefusalRow : test_kit::Row {
  int Error;
};

class SeccompRefusedWait : public ::testing::TestWithParam<RefusalRow> {};

// Standard input an empty non-blocking pipe for as long as the test watches, then the dialogue's
// input. A run that tried again at once would take nearly all of the time watched; one that
// waited for the wait to succeed would never read the input.
TEST_P(SeccompRefusedWait, SleepsBetweenTriesAndReadsTheInputWhenItComes) {
  constexpr milliseconds Watched{1000};
  Pipe in;
  test_kit::SetNonBlocking(in.ReadEnd());
  Pipe out;
  Pipe err;
  ProgramRun run({.RefusedCall = SYS_pselect6, .RefusedWith = GetParam().Error}, in.ReadEnd(),
                 out.WriteEnd(), err.WriteEnd());
  ASSERT_TRUE(run.Started());
  out.CloseWrite();
  err.CloseWrite();
  ASSERT_FALSE(run.EndsWithin(Watched)) << "ended while it should wait: " << run.Wait();

  in.Write("12\n18\n\n");
  in.CloseWrite();
  const Outcome ended = run.Wait();
  EXPECT_TRUE(ended.ExitedWith(0)) << ended;
  EXPECT_EQ(ReadUntilEnd(out.ReadEnd()), Dialogue("12", "18", "6", "36"));
  EXPECT_EQ(ReadUntilEnd(err.ReadEnd()), "");
  EXPECT_LT(ended.ProcessorTime, Watched / 10) << ended;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SeccompRefusedWait,
                         ::testing::Values(RefusalRow{"Interrupted", EINTR},
                                           RefusalRow{"NotImplemented", ENOSYS}),
                         RowName{});

}  // namespace
}  // namespace end_to_end
