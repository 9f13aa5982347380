/*
 * Ends a signal handler by invoking rt_sigreturn, using no stack frame.
 */
#include "process/signal_context.h"

asm(R"(
    .text
    .globl SignalRestorer
    .type SignalRestorer, @function
SignalRestorer:
    movl $15, %eax
    syscall
    hlt
    .size SignalRestorer, . - SignalRestorer
)");
