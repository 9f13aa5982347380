#include "process/fpu.h"

namespace process {

// fldcw and ldmxcsr take memory operands: the defaults are read straight from read-only data.
void ResetFpu() {
  asm volatile(
      "fninit\n\t"
      "fldcw %0\n\t"
      "ldmxcsr %1"
      :
      : "m"(FpuControlDefault), "m"(MxcsrDefault));
}

}  // namespace process
