/*
 * Provides assembly routines that call or fault at labelled instructions, so that a test can
 * compare a reported address with a symbol, and helpers for the tests around them. Each routine
 * builds an %rbp frame first, which lets a frame-pointer walk pass through it. The helpers put the
 * process layer's globals back to fixed values, describe one whole report as a regular expression
 * and read the x87 and SSE state. Hex turns an address into the text that ReportPattern takes.
 */
#include "tests/process/process_test_support.h"

#include <cinttypes>
#include <cstdio>

#include "process/exit.h"
#include "process/fatal_report.h"
#include "process/report_queue.h"
#include "process/start_values.h"
#include "tests/support/channels.h"

// Written out instruction by instruction: a compiler may move, merge or duplicate the code of a
// C++ routine, and the tests need the one address that a report must name.
asm(R"(
    .pushsection .text
    .p2align 4
    .globl CallTwoFramesDown, OuterReturnPoint, InnerReturnPoint
    .hidden CallTwoFramesDown, OuterReturnPoint, InnerReturnPoint
    .type CallTwoFramesDown, @function
CallTwoFramesDown:
    pushq %rbp
    movq %rsp, %rbp
    call CallOneFrameDown
OuterReturnPoint:
    popq %rbp
    ret
    .size CallTwoFramesDown, . - CallTwoFramesDown

    .p2align 4
    .type CallOneFrameDown, @function
CallOneFrameDown:
    pushq %rbp
    movq %rsp, %rbp
    call *%rdi
InnerReturnPoint:
    popq %rbp
    ret
    .size CallOneFrameDown, . - CallOneFrameDown

    .p2align 4
    .globl DivideByZero, DivisionInstruction
    .hidden DivideByZero, DivisionInstruction
    .type DivideByZero, @function
DivideByZero:
    pushq %rbp
    movq %rsp, %rbp
    movl $1, %eax
    cqto
    xorl %ecx, %ecx
DivisionInstruction:
    idivq %rcx
    popq %rbp
    ret
    .size DivideByZero, . - DivideByZero

    .p2align 4
    .globl LoadFromNull, NullLoadInstruction
    .hidden LoadFromNull, NullLoadInstruction
    .type LoadFromNull, @function
LoadFromNull:
    pushq %rbp
    movq %rsp, %rbp
    xorl %eax, %eax
NullLoadInstruction:
    movq (%rax), %rax
    popq %rbp
    ret
    .size LoadFromNull, . - LoadFromNull

    .p2align 4
    .globl ExecuteUndefined, UndefinedInstruction
    .hidden ExecuteUndefined, UndefinedInstruction
    .type ExecuteUndefined, @function
ExecuteUndefined:
    pushq %rbp
    movq %rsp, %rbp
UndefinedInstruction:
    ud2
    popq %rbp
    ret
    .size ExecuteUndefined, . - ExecuteUndefined

    .p2align 4
    .globl OverflowX87, X87WaitInstruction
    .hidden OverflowX87, X87WaitInstruction
    .type OverflowX87, @function
OverflowX87:
    pushq %rbp
    movq %rsp, %rbp
    fldt LargestExtended(%rip)
    fmul %st(0), %st(0)
X87WaitInstruction:
    fwait
    fstp %st(0)
    popq %rbp
    ret
    .size OverflowX87, . - OverflowX87

    .p2align 4
    .globl LeaveX87Dirty
    .hidden LeaveX87Dirty
    .type LeaveX87Dirty, @function
LeaveX87Dirty:
    pushq %rbp
    movq %rsp, %rbp
    fldcw AllMasked(%rip)
    ldmxcsr SseMaskedWithFlags(%rip)
    fldz
    fld1
    fdiv %st(1), %st
    popq %rbp
    ret
    .size LeaveX87Dirty, . - LeaveX87Dirty
    .popsection

    .pushsection .rodata
    .p2align 4
LargestExtended:
    .quad 0xFFFFFFFFFFFFFFFF
    .short 0x7FFE
AllMasked:
    .short 0x037F
    .p2align 2
SseMaskedWithFlags:
    .long 0x9FBF
    .popsection
)");

namespace process_test {

void ResetProcessState() {
  GTEST_FLAG_SET(death_test_style, "fast");
  process::FatalErrorNumber = 0;
  process::FatalErrorAddress = nullptr;
  process::FatalErrorFrame = nullptr;
  process::BackTraceHook = process::DefaultBackTraceLine;
  // Drops a ceiling that pointed into an earlier test's frame; PROCESS_TEST_CEILING_HERE sets one
  // for the frame that uses it.
  process::StackCeiling = 0;
  process::ExitStatus = 0;
  process::ExitPasses = 0;
  for (process::ReportRecord& report : process::Reports) report = {};
  process::ReportsQueued = 0;
  process::ReportsFinished = 0;
  process::ReportsBegun = 0;
  process::ReportStart = 0;
  test_kit::ResetConsoleState();
}

std::string Hex(const void* address) {
  // Sixteen digits and the terminating zero: 0x401000 becomes 0000000000401000.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}

std::string ReportPattern(unsigned number, const std::string& address,
                          const std::vector<std::string>& walked) {
  // The dollar sign is escaped because it would otherwise anchor the expression. The address goes
  // in as it is, so a caller may pass AnyHex where the value is not known. With no walked lines
  // the text is the message, the address once more after two spaces, and an empty line.
  std::string pattern = "^Runtime error " + std::to_string(number) + " at \\$" + address + "\n" +
                        "  \\$" + address + "\n";
  for (const std::string& line : walked) pattern += "  \\$" + line + "\n";
  return pattern + "\n$";
}

FpuState ReadFpu() {
  // The environment in its 32-bit form: control, status and tag words, each in 32 bits.
  struct {
    // Each register fills the low half of its 32-bit slot, so a pad takes the upper half.
    std::uint16_t Control, ControlPad, Status, StatusPad, Tags, TagsPad;
    // Not read here, but fnstenv writes 28 bytes in this form: 12 for the three slots above and
    // these 16.
    std::uint32_t Pointers[4];
  } environment{};
  std::uint32_t mxcsr = 0;
  // Storing the environment masks every x87 exception; the control word is loaded back at once.
  asm volatile(
      "fnstenv %0\n\t"
      "fldcw %0\n\t"
      "stmxcsr %1"
      : "+m"(environment), "=m"(mxcsr));
  // Bits 0 to 5 and 8 to 12: a loaded 0x037F reads back here as 0x033F, without the reserved bit
  // 6.
  constexpr std::uint16_t SettableControl = 0x1F3F;
  return {static_cast<std::uint16_t>(environment.Control & SettableControl), environment.Status,
          environment.Tags, mxcsr};
}

}  // namespace process_test
