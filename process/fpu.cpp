#include "process/fpu.h"

namespace process {

namespace {
constexpr std::uint16_t ControlWord = FpuControlDefault;
constexpr std::uint32_t Mxcsr = MxcsrDefault;
}  // namespace

void ResetFpu() {
  asm volatile(
      "fninit\n\t"
      "fldcw %0\n\t"
      "ldmxcsr %1"
      :
      : "m"(ControlWord), "m"(Mxcsr));
}

}  // namespace process
