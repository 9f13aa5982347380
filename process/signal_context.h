// The few reads the fault handler makes of the kernel's record of an interrupted context, whose
// layout is the kernel's (kernel/records.h).
#pragma once

#include <cstdint>

#include "kernel/records.h"

namespace process {

inline bool SentFromOutside(const void* info) {
  return static_cast<const kernel::KernelSignalInfo*>(info)->Code <= 0;
}

inline const kernel::KernelMachineContext& Machine(const void* context) {
  return static_cast<const kernel::KernelUContext*>(context)->Machine;
}

inline const void* SavedInstructionPointer(const void* context) {
  return reinterpret_cast<const void*>(
      Machine(context).Registers[kernel::KernelMachineContext::RIP]);
}

inline const void* SavedFramePointer(const void* context) {
  return reinterpret_cast<const void*>(
      Machine(context).Registers[kernel::KernelMachineContext::RBP]);
}

inline std::uint64_t SavedRegister(const void* context,
                                   kernel::KernelMachineContext::Register which) {
  return Machine(context).Registers[which];
}

// 0 when the context carries no floating-point state.
inline std::uint16_t SavedX87StatusWord(const void* context) {
  const kernel::KernelFpState* state = Machine(context).FpState;
  return state == nullptr ? 0 : state->StatusWord;
}

}  // namespace process
