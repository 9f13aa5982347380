# Starts one program and reports its peak resident memory, for the peak-memory column.
#
#   launch PROGRAM ARG...   writes six words of the rusage of PROGRAM on descriptor 3, from
#                           ru_maxrss (KiB) to ru_majflt, ru_minflt the fifth
#
# The kernel counts into a child's ru_maxrss the memory of the process that forked it, as it was
# at the fork. This starter has no heap and no data of its own and forks with only its stack
# resident, so what it adds is a page or two, below any program's own peak; the driver, which
# forks it, weighs far more. Its child's one fault between fork and exec, on this starter's own
# code, is in every program's count alike, the floor's included.
    .text
    .globl _start
    .type _start, @function
_start:
    movq (%rsp), %rbx               # argument count
    leaq 16(%rsp), %r12             # argv + 1: the program and its arguments
    leaq 16(%rsp,%rbx,8), %r13      # the environment vector, after argv's null entry
    subq $160, %rsp                 # room for the rusage record (144 bytes), aligned
    movl $57, %eax                  # fork
    syscall
    testq %rax, %rax
    js .Lfail
    jnz .Lparent
    movl $59, %eax                  # execve(argv[1], argv + 1, envp)
    movq (%r12), %rdi
    movq %r12, %rsi
    movq %r13, %rdx
    syscall
    movl $127, %edi
    jmp .Lexit
.Lparent:
    movq %rax, %rdi                 # wait4(child, &status, 0, &usage)
    leaq 152(%rsp), %rsi
    xorl %edx, %edx
    movq %rsp, %r10
    movl $61, %eax
    syscall
    testq %rax, %rax
    js .Lfail
    movl $1, %eax                   # write(3, &usage.ru_maxrss, 48)
    movl $3, %edi
    leaq 32(%rsp), %rsi
    movl $48, %edx
    syscall
    movl 152(%rsp), %edi            # the child's exit status, or 128 + its signal
    movl %edi, %eax
    andl $0x7f, %eax
    jnz .Lsignal
    shrl $8, %edi
    andl $0xff, %edi
    jmp .Lexit
.Lsignal:
    leal 128(%rax), %edi
    jmp .Lexit
.Lfail:
    movl $126, %edi
.Lexit:
    movl $231, %eax
    syscall
    .size _start, . - _start
    .section .note.GNU-stack, "", @progbits
