// The kernel's records on x86-64 that the program hands to a system call or reads from one,
// written out here rather than taken from a C library, each with the layout the kernel reads
// checked as it is compiled. Which fields the program reads, and why, is its users' to say:
// console/system_io.cpp (the descriptor set, the pause, the terminal record) and
// process/signal_context.h (the interrupted context).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

// A set of signals as the kernel reads it with a set size of 8 bytes: bit n-1 for signal n.
using SignalSet = std::uint64_t;
inline constexpr std::size_t SignalSetSize = sizeof(SignalSet);

using SignalHandler = void (*)(int signal, void* info, void* context);

// What rt_sigaction reads: not the C library's struct sigaction.
struct KernelSigAction {
  SignalHandler Handler;
  std::uint64_t Flags;
  void (*Restorer)();
  SignalSet Mask;
};
static_assert(sizeof(KernelSigAction) == 32);
static_assert(offsetof(KernelSigAction, Flags) == 8);
static_assert(offsetof(KernelSigAction, Restorer) == 16);
static_assert(offsetof(KernelSigAction, Mask) == 24);

// The kernel's fd_set: one bit per descriptor, as many as select has ever allowed.
struct DescriptorSet {
  static constexpr int Capacity = 1024;
  std::uint64_t Bits[Capacity / 64];
};
static_assert(sizeof(DescriptorSet) == 128);

struct Timespec {
  std::int64_t Seconds;
  std::int64_t Nanoseconds;
};
static_assert(sizeof(Timespec) == 16);

// The kernel's struct termios; only its size matters, as room for TCGETS to fill.
struct KernelTermios {
  std::uint32_t Flags[4];
  std::uint8_t Line;
  std::uint8_t ControlChars[19];
};
static_assert(sizeof(KernelTermios) == 36);

// The ioctl request TCGETS, named apart from the C library's macro, which hosted tests also see.
inline constexpr unsigned long TcGets = 0x5401;

// The start of the kernel's siginfo: a si_code above 0 says that the kernel raised the signal for
// an instruction of the program's; 0 and below, that someone sent it (SI_USER from kill, SI_TKILL
// from tgkill, SI_QUEUE from sigqueue). Nobody but the program itself may send one with a code
// above 0.
struct KernelSignalInfo {
  std::int32_t Number;
  std::int32_t Error;
  std::int32_t Code;
};
static_assert(offsetof(KernelSignalInfo, Code) == 8);

// The start of the fxsave image that the kernel saves for the interrupted code.
struct KernelFpState {
  std::uint16_t ControlWord;
  std::uint16_t StatusWord;
};
static_assert(offsetof(KernelFpState, StatusWord) == 2);

// struct sigcontext: the general registers in the kernel's order, then the floating-point state.
struct KernelMachineContext {
  enum Register {
    R8,
    R9,
    R10,
    R11,
    R12,
    R13,
    R14,
    R15,
    RDI,
    RSI,
    RBP,
    RBX,
    RDX,
    RAX,
    RCX,
    RSP,
    RIP
  };
  std::uint64_t Registers[23];
  const KernelFpState* FpState;
  std::uint64_t Reserved[8];
};
static_assert(KernelMachineContext::RBP == 10 && KernelMachineContext::RIP == 16);
static_assert(offsetof(KernelMachineContext, FpState) == 184);
static_assert(sizeof(KernelMachineContext) == 256);

// struct ucontext, up to and including the machine context.
struct KernelUContext {
  std::uint64_t Flags;
  void* Link;
  struct {
    void* Pointer;
    std::int32_t Flags;
    std::size_t Size;
  } Stack;
  KernelMachineContext Machine;
};
static_assert(offsetof(KernelUContext, Machine) == 40);

}  // namespace kernel
