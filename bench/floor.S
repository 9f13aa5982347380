# The floor of every measurement: a static program whose entry only ends the process.
    .text
    .globl _start
    .type _start, @function
_start:
    movl $231, %eax
    xorl %edi, %edi
    syscall
    .size _start, . - _start
    .section .note.GNU-stack, "", @progbits
