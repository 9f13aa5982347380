// The kernel's record of an interrupted context on x86-64, written out here rather than taken
// from a C library, and the few reads the fault handler makes of it. The signal numbers and the
// records that rt_sigaction and rt_sigprocmask read belong to the system-call layer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace process {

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

inline bool SentFromOutside(const void* info) {
  return static_cast<const KernelSignalInfo*>(info)->Code <= 0;
}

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

inline std::uint64_t SavedRegister(const void* context, KernelMachineContext::Register which) {
  return Machine(context).Registers[which];
}

// 0 when the context carries no floating-point state.
inline std::uint16_t SavedX87StatusWord(const void* context) {
  const KernelFpState* state = Machine(context).FpState;
  return state == nullptr ? 0 : state->StatusWord;
}

}  // namespace process
