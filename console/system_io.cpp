#include "console/system_io.h"

#include "console/error_state.h"
#include "console/system_error.h"
#include "kernel/records.h"
#include "kernel/system_calls.h"

namespace console {

namespace {

enum class Readiness { Readable, Writable };

// When the kernel cannot say when a descriptor will be ready, the program looks again after
// this long: slow enough not to spin, soon enough that a person does not notice.
constexpr kernel::Timespec RetryPause{0, 10'000'000};

// A call that the kernel refuses (a wait cut short, or a read or write answered EINTR, or EAGAIN
// while its descriptor says it is ready) is made again at once, this many times in a row at most;
// then the pause is taken, so that a call refused every time (a seccomp filter, a tracer) sleeps
// instead of spinning.
constexpr unsigned TriesBeforeAPause = 4;

// A descriptor in non-blocking mode says EAGAIN until it is ready; sleeping in the kernel until
// then costs no processor time, where trying again at once would spin. pselect6 and not poll:
// poll refuses to wait at all when RLIMIT_NOFILE is 0, while pselect6 only asks that the
// descriptor lie within the process's descriptor table, which it does when it is open. The
// transfer's error is kept for its mapping. Out of line, as Transfer below: inlined, the compiler
// copies the loop for each direction, beyond the installed program's size budget.
[[gnu::noinline]] void BeforeTryingAgain(std::int32_t descriptor, Readiness readiness,
                                         unsigned refusals) {
  const std::int32_t kept = LastSystemError;
  long result = 0;
  if (kept == kernel::ErrorTryAgain) {
    kernel::DescriptorSet wanted{};
    const bool fits = descriptor >= 0 && descriptor < kernel::DescriptorSet::Capacity;
    if (fits) wanted.Bits[descriptor / 64] = std::uint64_t{1} << (descriptor % 64);
    kernel::DescriptorSet* readable = readiness == Readiness::Readable ? &wanted : nullptr;
    kernel::DescriptorSet* writable = readiness == Readiness::Writable ? &wanted : nullptr;
    result = -1;
    for (unsigned waits = 0; fits && waits < TriesBeforeAPause; ++waits) {
      result = kernel::PSelect6(descriptor + 1, readable, writable, nullptr);
      if (result != -1 || LastSystemError != kernel::ErrorInterrupted) break;
    }
  }
  // No wait could be made, or the call keeps being refused: pause, and let the caller try the
  // descriptor again. The pause is a call of its own, not a pselect6 without descriptors: where
  // pselect6 itself is refused (a seccomp filter answering ENOSYS), that pause would fail at once
  // too and the caller would spin. Where the pause is refused as well, nothing is left to wait
  // with: the caller tries again at once, a busy wait.
  if (result == -1 || refusals % TriesBeforeAPause == 0) kernel::NanoSleep(&RetryPause);
  LastSystemError = kept;
}

// Tries again after EINTR and EAGAIN, without a limit: at once, or once the descriptor is ready,
// and every few refusals in a row after a pause. One loop for both directions, a read or, given
// `sent`, a counted write: one copy of it keeps the installed program within its size budget.
[[gnu::noinline]] std::int32_t Transfer(std::int32_t descriptor, void* address, std::int32_t count,
                                        std::int64_t* sent) {
  const auto bytes = static_cast<std::size_t>(count);
  const Readiness readiness = sent == nullptr ? Readiness::Readable : Readiness::Writable;
  for (unsigned refusals = 1;; ++refusals) {
    const long moved = sent == nullptr ? kernel::Read(descriptor, address, bytes)
                                       : kernel::CountedWrite(descriptor, address, bytes, *sent);
    if (moved >= 0) {
      IoErrorCode = 0;
      return static_cast<std::int32_t>(moved);
    }
    if (LastSystemError != kernel::ErrorInterrupted && LastSystemError != kernel::ErrorTryAgain) {
      MapSystemError();
      return 0;
    }
    BeforeTryingAgain(descriptor, readiness, refusals);
  }
}

}  // namespace

std::int32_t SysRead(std::int32_t descriptor, void* address, std::int32_t count) {
  return Transfer(descriptor, address, count, nullptr);
}

std::int32_t SysWrite(std::int32_t descriptor, const void* address, std::int32_t count,
                      std::int64_t& sent) {
  return Transfer(descriptor, const_cast<void*>(address), count, &sent);
}

void SysClose(std::int32_t descriptor) {
  long result = 0;
  do {
    result = kernel::Close(descriptor);
  } while (result == -1 && LastSystemError == kernel::ErrorInterrupted);
  if (result != 0) MapSystemError();
}

bool IsTerminal(std::int32_t descriptor) {
  kernel::KernelTermios scratch;
  return kernel::Ioctl(descriptor, kernel::TcGets, &scratch) != -1;
}

}  // namespace console
