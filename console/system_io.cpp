#include "console/system_io.h"

#include "console/channels.h"
#include "console/system_calls.h"

namespace console {

namespace {

// The kernel's struct pollfd.
struct PollRecord {
  std::int32_t Descriptor;
  std::int16_t Events;
  std::int16_t ReturnedEvents;
};
static_assert(sizeof(PollRecord) == 8);

constexpr std::int16_t PollIn = 0x001;
constexpr std::int16_t PollOut = 0x004;

// A descriptor in non-blocking mode says EAGAIN until it is ready; sleeping in poll until then
// costs no processor time, where trying again at once would spin.
bool WaitUntilReady(std::int32_t descriptor, std::int16_t events) {
  PollRecord record{descriptor, events, 0};
  for (;;) {
    if (sys::Issue(sys::Call::Poll, sys::Arg(&record), 1, -1) >= 0) return true;
    if (LastSystemError != sys::ErrorInterrupted) return false;
  }
}

std::int32_t Transfer(sys::Call call, std::int16_t readiness, std::int32_t descriptor,
                      const void* address, std::int32_t count) {
  for (;;) {
    const long moved = sys::Issue(call, descriptor, sys::Arg(address), count);
    if (moved >= 0) {
      IoErrorCode = 0;
      return static_cast<std::int32_t>(moved);
    }
    if (LastSystemError == sys::ErrorInterrupted) continue;
    if (LastSystemError == sys::ErrorTryAgain && WaitUntilReady(descriptor, readiness)) continue;
    MapSystemError();
    return 0;
  }
}

// The kernel's struct termios; only its size matters, as room for TCGETS to fill.
struct KernelTermios {
  std::uint32_t Flags[4];
  std::uint8_t Line;
  std::uint8_t ControlChars[19];
};
static_assert(sizeof(KernelTermios) == 36);

constexpr long TCGETS = 0x5401;

}  // namespace

std::int32_t SysRead(std::int32_t descriptor, void* address, std::int32_t count) {
  return Transfer(sys::Call::Read, PollIn, descriptor, address, count);
}

std::int32_t SysWrite(std::int32_t descriptor, const void* address, std::int32_t count) {
  return Transfer(sys::Call::Write, PollOut, descriptor, address, count);
}

void SysClose(std::int32_t descriptor) {
  long result = 0;
  do {
    result = sys::Issue(sys::Call::Close, descriptor);
  } while (result == -1 && LastSystemError == sys::ErrorInterrupted);
  if (result != 0) MapSystemError();
}

bool IsTerminal(std::int32_t descriptor) {
  KernelTermios scratch;
  return sys::Issue(sys::Call::Ioctl, descriptor, TCGETS, sys::Arg(&scratch)) != -1;
}

}  // namespace console
