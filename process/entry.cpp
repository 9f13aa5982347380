// The process entry. The kernel starts here with the stack pointer on the argument count and
// 16-byte aligned. The frame pointer is cleared before the calculator is called, so the frame
// link that the calculator saves is nil and every back-trace ends at it.
#include "calculator/calculator_main.h"
#include "process/start_values.h"

asm(R"(
    .text
    .globl _start
    .type _start, @function
_start:
    xorl %ebp, %ebp
    movq %rsp, %rdi
    call RecordStartValues
    call CalculatorMain
    hlt
    .size _start, . - _start
)");
