// Calls refused by a seccomp filter installed before exec. The wait for a descriptor that is not
// ready: every pselect6 fails at once without reaching the kernel. A read or a write itself,
// answered EINTR, or EAGAIN while the descriptor is ready, for as long as the test likes. However
// a call is refused, the run sleeps between its tries instead of spinning, and goes on the moment
// the call is answered.
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/end_to_end/program_run.h"
#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using std::chrono::milliseconds;
using test_kit::Child;
using test_kit::Io;
using test_kit::Outcome;
using test_kit::OwnedFd;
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

// Answers the calls that the filter hands over: one kind refused with an error number until
// LetThrough, every other call, and then that one too, made as it was asked for.
class CallAnswers {
 public:
  CallAnswers(OwnedFd listener, long refused, int error)
      : listener_(std::move(listener)), refused_(refused), error_(error) {
    thread_ = std::thread([this] { Answer(); });
  }
  CallAnswers(const CallAnswers&) = delete;
  CallAnswers& operator=(const CallAnswers&) = delete;
  ~CallAnswers() {
    done_ = true;
    thread_.join();
  }

  void LetThrough() { refusing_ = false; }
  long Refusals() const { return refusals_; }

 private:
  void Answer() {
    while (!done_) {
      pollfd ready{listener_.Get(), POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      // Gone: nobody is left under the filter.
      if ((ready.revents & POLLIN) == 0) return;
      seccomp_notif call{};
      if (ioctl(listener_.Get(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      seccomp_notif_resp answer{};
      answer.id = call.id;
      if (refusing_ && call.data.nr == refused_) {
        answer.error = -error_;
        ++refusals_;
      } else {
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      }
      ioctl(listener_.Get(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
  }

  OwnedFd listener_;
  long refused_;
  int error_;
  std::atomic<bool> refusing_{true};
  std::atomic<bool> done_{false};
  std::atomic<long> refusals_{0};
  std::thread thread_;
};

struct AnsweredRow : test_kit::Row {
  long Call;
  int Error;
};

class SeccompRefusedCall : public ::testing::TestWithParam<AnsweredRow> {};

// The input is all there, and standard output a pipe, written at the exit: the reads come first,
// then the one write. Refused for as long as the test watches, the call is tried again now and
// then, never given up on, and the run ends normally once the call is answered. Its share of a
// processor tells a run that sleeps between its tries from one that tries again at once, which
// takes it all.
TEST_P(SeccompRefusedCall, SleepsBetweenTriesAndGoesOnOnceAnswered) {
  constexpr milliseconds Watched{1000};
  const AnsweredRow& row = GetParam();
  Child child({ProgramPath}, {Io::Input("12\n18\n\n"), Io::Capture(), Io::Capture()},
              {.CallsAnsweredByTheTest = true});
  ASSERT_TRUE(child.Started());
  CallAnswers answers(child.TakeCallListener(), row.Call, row.Error);
  ASSERT_FALSE(child.EndsWithin(Watched)) << "ended while its call was refused: " << child.Wait();

  answers.LetThrough();
  const Outcome ended = child.Wait();
  EXPECT_TRUE(ended.ExitedWith(0)) << ended;
  EXPECT_EQ(ended.Out, Dialogue("12", "18", "6", "36"));
  EXPECT_EQ(ended.Err, "");
  EXPECT_GT(answers.Refusals(), 0) << "the call was never made while it was refused";
  EXPECT_LT(ended.ProcessorTime * 5, ended.WallTime)
      << ended << " in " << ended.WallTime.count() << " us, " << answers.Refusals() << " refusals";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, SeccompRefusedCall,
                         ::testing::Values(AnsweredRow{"ReadInterrupted", SYS_read, EINTR},
                                           AnsweredRow{"ReadTriedAgainWhileReady", SYS_read,
                                                       EAGAIN},
                                           AnsweredRow{"WriteInterrupted", SYS_write, EINTR}),
                         RowName{});

}  // namespace
}  // namespace end_to_end
