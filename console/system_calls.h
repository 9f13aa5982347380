// The program's only door to the kernel.
//
// Linux x86-64 convention: the call number goes in rax, the arguments in rdi, rsi, rdx, r10, r8
// and r9; `syscall` returns in rax and destroys rcx and r11. A raw result from -4095 to -1 is a
// failure: its negation is the error number. `Issue` records that number in LastSystemError and
// yields -1; a successful call leaves LastSystemError as it was.
#pragma once

#include <cstdint>

namespace console {

// The error number of the most recent failed system call.
extern std::int32_t LastSystemError;

namespace sys {

enum class Call : long {
  Read = 0,
  Write = 1,
  Close = 3,
  Poll = 7,
  RtSigaction = 13,
  RtSigprocmask = 14,
  RtSigreturn = 15,
  Ioctl = 16,
  ExitGroup = 231,
};

// Error numbers that the program tells apart.
inline constexpr std::int32_t ErrorInterrupted = 4;  // EINTR
inline constexpr std::int32_t ErrorTryAgain = 11;    // EAGAIN

inline long Raw(Call call, long a = 0, long b = 0, long c = 0, long d = 0) {
  register long r10 asm("r10") = d;
  long result = static_cast<long>(call);
  asm volatile("syscall"
               : "+a"(result)
               : "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
}

inline constexpr bool IsFailure(long raw) { return raw >= -4095 && raw <= -1; }

inline long Issue(Call call, long a = 0, long b = 0, long c = 0, long d = 0) {
  const long raw = Raw(call, a, b, c, d);
  if (IsFailure(raw)) [[unlikely]] {
    LastSystemError = static_cast<std::int32_t>(-raw);
    return -1;
  }
  return raw;
}

template <typename T>
inline long Arg(T* pointer) {
  return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer));
}

[[noreturn]] inline void ExitGroup(std::uint32_t status) {
  Raw(Call::ExitGroup, static_cast<long>(status));
  __builtin_unreachable();
}

}  // namespace sys
}  // namespace console
