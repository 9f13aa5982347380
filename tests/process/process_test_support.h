// What the process tests share beyond the test kit: a reset of the process layer's state around
// every test, routines written in assembly so that the addresses a report must name are known to
// the instruction, and the expected form of a fatal error report.
//
// The death tests fork without exec, so every address taken here in the parent is also the
// address in the child that dies; the fixtures insist on that style of child.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process/fatal_error.h"
#include "tests/support/fixtures.h"

extern "C" {
// Calls `routine` from two frames of its own, each keeping the frame-pointer chain: the outer
// one calls the inner one, which calls `routine`.
void CallTwoFramesDown(void (*routine)());
// Where the outer frame's call of the inner one returns, and where the inner frame's call of
// `routine` returns.
extern const char OuterReturnPoint[];
extern const char InnerReturnPoint[];

// Each raises one processor fault at the named instruction, inside a frame of its own.
void DivideByZero();
extern const char DivisionInstruction[];
void LoadFromNull();
extern const char NullLoadInstruction[];
void ExecuteUndefined();
extern const char UndefinedInstruction[];
// An x87 product that overflows; the unmasked exception is raised at the wait that follows.
void OverflowX87();
extern const char X87WaitInstruction[];
// Leaves the floating-point unit far from its start-up form: every exception masked, a
// zero-divide flag raised and two x87 registers in use; SSE flags raised and flush to zero.
void LeaveX87Dirty();
}

namespace process_test {

// Puts every process-wide variable that the process and console layers read back into its state
// before start-up, so that one test's changes cannot leak into the next, and makes death tests
// fork without exec: a child that re-ran the test binary would be loaded at other addresses than
// its parent. The start values other than StackCeiling (process/start_values.h) are left as they
// are: the entry stub alone records them, and no hosted test runs it.
void ResetProcessState();

using ProcessTest = test_kit::ResetFixture<ResetProcessState>;
template <typename Row>
using ProcessTestWithParam =
    test_kit::ResetFixture<ResetProcessState, ::testing::TestWithParam<Row>>;

// Exactly 16 upper-case hexadecimal digits, formatted apart from the code under test.
std::string Hex(const void* address);
inline constexpr char AnyHex[] = "[0-9A-F]{16}";

// A whole standard error text that is exactly one report: the number, its address twice (a
// pattern), one line per walked address pattern, then the empty line.
std::string ReportPattern(unsigned number, const std::string& address,
                          const std::vector<std::string>& walked = {});

// The floating-point control and status as they are now. Control holds only the bits a program
// can set: the exception masks, precision, rounding and infinity control. Bit 6 is reserved and
// reads as one on current processors whatever was loaded.
struct FpuState {
  std::uint16_t Control;
  std::uint16_t Status;
  std::uint16_t Tags;
  std::uint32_t Mxcsr;
};
FpuState ReadFpu();

// Makes this frame the ceiling of every back-trace walk, so a walk from below ends here
// however deep the test runner's own frames go. Inlined so that the frame is the caller's.
#define PROCESS_TEST_CEILING_HERE() \
  (process::StackCeiling = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)))

}  // namespace process_test
