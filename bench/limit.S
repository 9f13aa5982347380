# The limit for gcdlcm on this kernel: a static program that makes exactly the system calls of a
# gcdlcm run, in its order, with the same arguments and the same reply, and does nothing else.
# What gcdlcm costs beyond this is the price of its own image and instructions; what this costs
# beyond the floor is the kernel's work that the dialogue needs whatever the program.
#
# Its scratch memory (the signal action, the terminal record, the input) is the entry stack at
# and above the stack pointer: argc, argv, envp and the auxiliary vector, already mapped and
# touched by exec, so that the stand-in adds no page of its own. Its reply follows its code, so
# that its image is the floor's: one page of headers, one of code.
#
# Built by bench/run.sh once per input, with REPLY the file that holds gcdlcm's reply to it:
#   LAYOUT      the image laid out as gcdlcm's: CODE_PAD bytes of read-only filler beside the
#               code, STATE_BYTES of zero-filled writable state (linked with gcdlcm's options)
#   TOUCH       with LAYOUT, one read of every page of the image and one write of every page of
#               the state before the first call, as gcdlcm's start-up and run reach them all
    .text
    .globl _start
    .type _start, @function
_start:
    movq %rsp, %rbx
#ifdef TOUCH
    leaq __executable_start(%rip), %rax
    leaq .Limage_end(%rip), %rcx
1:  movb (%rax), %dl
    addq $4096, %rax
    cmpq %rcx, %rax
    jb 1b
    leaq .Lstate(%rip), %rax
    leaq .Lstate_end(%rip), %rcx
2:  movb $0, (%rax)
    addq $4096, %rax
    cmpq %rcx, %rax
    jb 2b
#endif
    # The one action for every fault signal of gcdlcm's table (process/fault_table.h), written
    # out here as numbers: handler, flags, restorer, and a mask that holds them all off while a
    # handler runs.
    leaq .Lhandler(%rip), %rax
    movq %rax, 0(%rbx)
    movq $0x04000004, 8(%rbx)       # SA_RESTORER | SA_SIGINFO
    leaq .Lrestorer(%rip), %rax
    movq %rax, 16(%rbx)
    movq $0x4c8, 24(%rbx)           # {ILL, BUS, FPE, SEGV}
    .irp signal, 8, 11, 7, 4        # SIGFPE, SIGSEGV, SIGBUS, SIGILL
    movl $13, %eax                  # rt_sigaction(signal, &action, NULL, 8)
    movl $\signal, %edi
    movq %rbx, %rsi
    xorl %edx, %edx
    movl $8, %r10d
    syscall
    .endr
    movq $0x4c8, 0(%rbx)            # {ILL, BUS, FPE, SEGV}
    movl $14, %eax                  # rt_sigprocmask(SIG_UNBLOCK, &set, NULL, 8)
    movl $1, %edi
    movq %rbx, %rsi
    xorl %edx, %edx
    movl $8, %r10d
    syscall
    .irp descriptor, 1, 2, 1, 2
    movl $16, %eax                  # ioctl(descriptor, TCGETS, &termios)
    movl $\descriptor, %edi
    movl $0x5401, %esi
    movq %rbx, %rdx
    syscall
    .endr
    xorl %eax, %eax                 # read(0, buffer, 256)
    xorl %edi, %edi
    movq %rbx, %rsi
    movl $256, %edx
    syscall
    movl $1, %eax                   # write(1, reply, its length)
    movl $1, %edi
    leaq .Lreply(%rip), %rsi
    movl $(.Lreply_end - .Lreply), %edx
    syscall
    movl $231, %eax                 # exit_group(0)
    xorl %edi, %edi
    syscall
# No fault is expected; if one came, the run ends with a status no table accepts.
.Lhandler:
    movl $231, %eax
    movl $70, %edi
    syscall
.Lrestorer:
    movl $15, %eax                  # rt_sigreturn
    syscall
    .size _start, . - _start
.Lreply:
    .incbin REPLY
.Lreply_end:

#ifdef LAYOUT
    # Both kept by the linker's section collection though nothing may read them.
    .section .rodata.pad, "aR", @progbits
    .fill CODE_PAD, 1, 0xcc
.Limage_end:

    .section .bss.state, "awR", @nobits
.Lstate:
    .zero STATE_BYTES
.Lstate_end:
#endif
    .section .note.GNU-stack, "", @progbits
