// The kernel's own records for signals on x86-64, written out here rather than taken from a C
// library, and the few reads the fault handler makes of an interrupted context. The signal
// numbers are named apart from the C library's macros, which hosted tests also see.
#pragma once

#include <cstddef>
#include <cstdint>

namespace process {

inline constexpr int SigIll = 4;
inline constexpr int SigBus = 7;
inline constexpr int SigFpe = 8;
inline constexpr int SigSegv = 11;

using SignalHandler = void (*)(int signal, void* info, void* context);

// What rt_sigaction reads: not the C library's struct sigaction.
struct KernelSigAction {
  SignalHandler Handler;
  std::uint64_t Flags;
  void (*Restorer)();
  std::uint64_t Mask;
};
static_assert(sizeof(KernelSigAction) == 32);
static_assert(offsetof(KernelSigAction, Flags) == 8);
static_assert(offsetof(KernelSigAction, Restorer) == 16);
static_assert(offsetof(KernelSigAction, Mask) == 24);

inline constexpr std::uint64_t SaSigInfo = 0x00000004;
inline constexpr std::uint64_t SaRestorer = 0x04000000;
inline constexpr long SigUnblock = 1;
inline constexpr long SignalSetSize = 8;

constexpr std::uint64_t SignalSetOf(int signal) { return std::uint64_t{1} << (signal - 1); }

// Returns from a handler through rt_sigreturn; the kernel needs one when SA_RESTORER is given.
extern "C" void SignalRestorer();

// The start of the fxsave image that the kernel saves for the interrupted code.
struct KernelFpState {
  std::uint16_t ControlWord;
  std::uint16_t StatusWord;
};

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
static_assert(offsetof(KernelMachineContext, FpState) == 184);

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

inline const KernelMachineContext& Machine(const void* context) {
  return static_cast<const KernelUContext*>(context)->Machine;
}

inline const void* SavedInstructionPointer(const void* context) {
  return reinterpret_cast<const void*>(Machine(context).Registers[KernelMachineContext::RIP]);
}

inline const void* SavedFramePointer(const void* context) {
  return reinterpret_cast<const void*>(Machine(context).Registers[KernelMachineContext::RBP]);
}

// 0 when the context carries no floating-point state.
inline std::uint16_t SavedX87StatusWord(const void* context) {
  const KernelFpState* state = Machine(context).FpState;
  return state == nullptr ? 0 : state->StatusWord;
}

}  // namespace process
