// The program's only door to the kernel: one typed routine per call the program makes, and the
// one place that holds the `syscall` instruction. A routine here is the bare call: the channels
// read and write through console/system_io.h (kernel::CountedWrite under SysWrite, which retries
// it, waits for a descriptor that is not ready and maps its errors), while the fault handlers and
// the exit sequence use the signal and exit calls as they are. This floor uses nothing of the
// project: console/ and process/ stand on it.
//
// Linux x86-64 convention: the call number goes in rax, the arguments in rdi, rsi, rdx, r10, r8
// and r9; `syscall` returns in rax and destroys rcx and r11. A raw result from -4095 to -1 is a
// failure: its negation is the error number. Every routine here records that number in
// LastSystemError and yields -1; a successful call leaves LastSystemError as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/records.h"

namespace kernel {

// The error number of the most recent failed system call. It lives with the calls that set it,
// so that the console's mapping and the handlers' restore read one variable.
extern std::int32_t LastSystemError;

enum class Call : long {
  Read = 0,
  Write = 1,
  Close = 3,
  RtSigaction = 13,
  RtSigprocmask = 14,
  RtSigreturn = 15,
  Ioctl = 16,
  NanoSleep = 35,
  PSelect6 = 270,
  ExitGroup = 231,
};

// Error numbers that the program tells apart.
inline constexpr std::int32_t ErrorInterrupted = 4;  // EINTR
inline constexpr std::int32_t ErrorTryAgain = 11;    // EAGAIN

inline constexpr bool IsFailure(long raw) { return raw >= -4095 && raw <= -1; }

// What rt_sigprocmask does with the set it is given: takes it out of the mask.
inline constexpr int SigUnblock = 1;

// The signal numbers the program handles, named apart from the C library's macros, which hosted
// tests also see. Which of them are handled, and how, is process::FaultTable's to say.
inline constexpr int SigIll = 4;
inline constexpr int SigBus = 7;
inline constexpr int SigFpe = 8;
inline constexpr int SigSegv = 11;

constexpr SignalSet SignalSetOf(int signal) { return SignalSet{1} << (signal - 1); }

// The flags of KernelSigAction that the program sets.
inline constexpr std::uint64_t SaSigInfo = 0x00000004;
inline constexpr std::uint64_t SaRestorer = 0x04000000;

long Read(int descriptor, void* buffer, std::size_t count);
long CountedWrite(int descriptor, const void* buffer, std::size_t count, std::int64_t& sent);
long Close(int descriptor);
long Ioctl(int descriptor, unsigned long request, void* argument);
long PSelect6(int descriptorCount, DescriptorSet* readable, DescriptorSet* writable,
              const Timespec* timeout);
long NanoSleep(const Timespec* duration);
long RtSigaction(int signal, const KernelSigAction* action);
long RtSigprocmask(int how, const SignalSet* set);
[[noreturn]] void ExitGroup(std::uint32_t status);
void SignalRestorer();
bool CompleteInterruptedWrite(std::uintptr_t instruction, long result, std::uintptr_t counter);

// Holds the instruction; only the routines above may reach it.
class SyscallSite {
  // Every argument register is set, used or not: a call that reads one the caller left out
  // would otherwise see whatever the compiler last kept there.
  static long Raw(Call call, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                  long f = 0) {
    register long r10 asm("r10"){d};
    register long r8 asm("r8"){e};
    register long r9 asm("r9"){f};
    long result = static_cast<long>(call);
    asm volatile("syscall"
                 : "+a"(result)
                 : "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
  }

  static long Issue(Call call, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
                    long f = 0) {
    return Checked(Raw(call, a, b, c, d, e, f));
  }

  static long Checked(long raw) {
    if (IsFailure(raw)) [[unlikely]] {
      LastSystemError = static_cast<std::int32_t>(-raw);
      return -1;
    }
    return raw;
  }

  template <typename T>
  static long Arg(T* pointer) {
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer));
  }

  // Signal safety, "Counted write" (docs/signal-safety.md): the count in `sent` grows right after
  // the call, and each copy of this sequence lists that span, where the kernel's answer is still
  // in rax and the address of `sent` in r8, in a table of its own section for the fault handler.
  static long WriteAndCount(int descriptor, const void* buffer, std::size_t count,
                            std::int64_t* sent) {
    register std::int64_t* counter asm("r8"){sent};
    long result = static_cast<long>(Call::Write);
    asm volatile(
        "syscall\n"
        "1:\n\t"
        "testq %%rax, %%rax\n\t"
        "jle 2f\n\t"
        "addq %%rax, (%%r8)\n"
        "2:\n\t"
        ".pushsection gcdlcm_write_windows, \"a\"\n\t"
        ".balign 4\n\t"
        ".long 1b - .\n\t"
        ".long 2b - .\n\t"
        ".popsection"
        : "+a"(result)
        : "D"(static_cast<long>(descriptor)), "S"(buffer), "d"(count), "r"(counter)
        : "rcx", "r11", "memory", "cc");
    return Checked(result);
  }

  friend long Read(int, void*, std::size_t);
  friend long CountedWrite(int, const void*, std::size_t, std::int64_t&);
  friend long Close(int);
  friend long Ioctl(int, unsigned long, void*);
  friend long PSelect6(int, DescriptorSet*, DescriptorSet*, const Timespec*);
  friend long NanoSleep(const Timespec*);
  friend long RtSigaction(int, const KernelSigAction*);
  friend long RtSigprocmask(int, const SignalSet*);
  friend void ExitGroup(std::uint32_t);
  friend void SignalRestorer();
};

inline long Read(int descriptor, void* buffer, std::size_t count) {
  return SyscallSite::Issue(Call::Read, descriptor, SyscallSite::Arg(buffer),
                            static_cast<long>(count));
}

// Adds what the kernel took to `sent`, in a way a fault signal cannot split ("Counted write").
inline long CountedWrite(int descriptor, const void* buffer, std::size_t count,
                         std::int64_t& sent) {
  return SyscallSite::WriteAndCount(descriptor, buffer, count, &sent);
}

// Under SysClose, which the run never reaches: close is not among the run's system calls.
inline long Close(int descriptor) { return SyscallSite::Issue(Call::Close, descriptor); }

inline long Ioctl(int descriptor, unsigned long request, void* argument) {
  return SyscallSite::Issue(Call::Ioctl, descriptor, static_cast<long>(request),
                            SyscallSite::Arg(argument));
}

// No descriptor set for exceptions and no signal mask: the program only waits for readiness. Its
// pause for when no wait can be made is NanoSleep, which does not depend on this call.
inline long PSelect6(int descriptorCount, DescriptorSet* readable, DescriptorSet* writable,
                     const Timespec* timeout) {
  return SyscallSite::Issue(Call::PSelect6, descriptorCount, SyscallSite::Arg(readable),
                            SyscallSite::Arg(writable), 0, SyscallSite::Arg(timeout), 0);
}

// The time left after an interruption is not asked for.
inline long NanoSleep(const Timespec* duration) {
  return SyscallSite::Issue(Call::NanoSleep, SyscallSite::Arg(duration), 0);
}

// The previous action is not asked for.
inline long RtSigaction(int signal, const KernelSigAction* action) {
  return SyscallSite::Issue(Call::RtSigaction, signal, SyscallSite::Arg(action), 0,
                            static_cast<long>(SignalSetSize));
}

// The previous mask is not asked for.
inline long RtSigprocmask(int how, const SignalSet* set) {
  return SyscallSite::Issue(Call::RtSigprocmask, how, SyscallSite::Arg(set), 0,
                            static_cast<long>(SignalSetSize));
}

[[noreturn]] inline void ExitGroup(std::uint32_t status) {
  SyscallSite::Raw(Call::ExitGroup, static_cast<long>(status));
  __builtin_unreachable();
}

// Where a handler returns through rt_sigreturn; the kernel needs one when SA_RESTORER is given.
// The stack pointer must stay on the signal frame, so the routine has no frame of its own.
[[gnu::naked]] inline void SignalRestorer() {
  asm volatile("movl %0, %%eax\n\tsyscall\n\thlt" : : "i"(static_cast<int>(Call::RtSigreturn)));
}

// One span of WriteAndCount: from just after its `syscall` to just after its addition, each end
// stored as an offset from the field that holds it, so the table needs no relocation.
struct WriteWindow {
  std::int32_t Begin;
  std::int32_t End;

  std::uintptr_t BeginAddress() const { return At(&Begin, Begin); }
  std::uintptr_t EndAddress() const { return At(&End, End); }

 private:
  static std::uintptr_t At(const std::int32_t* field, std::int32_t offset) {
    return reinterpret_cast<std::uintptr_t>(field) + static_cast<std::uintptr_t>(offset);
  }
};

// The linker's bounds of the table; weak, so that a program without a counted write links too.
extern "C" [[gnu::weak]] const WriteWindow __start_gcdlcm_write_windows[];  // NOLINT
extern "C" [[gnu::weak]] const WriteWindow __stop_gcdlcm_write_windows[];   // NOLINT

// For a fault handler ("Counted write"): when `instruction` lies inside a counted write's span,
// the write's result has not yet been added; this adds it (a positive result only) and says so.
inline bool CompleteInterruptedWrite(std::uintptr_t instruction, long result,
                                     std::uintptr_t counter) {
  for (const WriteWindow* window = __start_gcdlcm_write_windows;
       window != __stop_gcdlcm_write_windows; ++window) {
    if (instruction >= window->BeginAddress() && instruction < window->EndAddress()) {
      if (result > 0) *reinterpret_cast<std::int64_t*>(counter) += result;
      return true;
    }
  }
  return false;
}

}  // namespace kernel
