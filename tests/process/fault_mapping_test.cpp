// Which run-time error a fault signal becomes: for SIGFPE the saved x87 status word decides,
// its flags tested in a fixed order, the first match winning.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "process/fault_signals.h"
#include "process/fault_table.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::RowName;

// x87 status word bits.
constexpr std::uint16_t Invalid = 1U << 0;
constexpr std::uint16_t Denormal = 1U << 1;
constexpr std::uint16_t ZeroDivide = 1U << 2;
constexpr std::uint16_t Overflow = 1U << 3;
constexpr std::uint16_t Underflow = 1U << 4;
constexpr std::uint16_t Precision = 1U << 5;
constexpr std::uint16_t StackFault = 1U << 6;
constexpr std::uint16_t ErrorSummary = 1U << 7;
// Condition codes, stack top and busy: what an x87 status word holds besides its flags.
constexpr std::uint16_t AboveTheFlags = 0xFF00;

struct FaultRow : test_kit::Row {
  int Signal;
  std::uint16_t X87Status;
  std::uint16_t Number;
};

class FaultErrorNumber : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultErrorNumber, FollowsTheFirstMatchingRow) {
  const FaultRow& row = GetParam();
  EXPECT_EQ(process::FaultErrorNumber(row.Signal, row.X87Status), row.Number);
}

INSTANTIATE_TEST_SUITE_P(
    Process, FaultErrorNumber,
    ::testing::Values(
        // An integer division fault leaves the x87 flags clear.
        FaultRow{"NoFlags", SIGFPE, 0, 200},
        FaultRow{"ErrorSummaryAlone", SIGFPE, ErrorSummary, 200},
        FaultRow{"OnlyBitsAboveTheFlags", SIGFPE, AboveTheFlags | ErrorSummary, 200},
        FaultRow{"ZeroDivide", SIGFPE, ZeroDivide, 200},
        FaultRow{"ZeroDivideBeforeOverflow", SIGFPE, ZeroDivide | Overflow, 200},
        FaultRow{"ZeroDivideBeforeEveryFlag", SIGFPE, 0x7F, 200},
        FaultRow{"Overflow", SIGFPE, Overflow, 205},
        FaultRow{"OverflowBeforeUnderflow", SIGFPE, Overflow | Underflow, 205},
        // What a real overflow leaves: the result is also inexact.
        FaultRow{"OverflowWithPrecisionAndSummary", SIGFPE, Overflow | Precision | ErrorSummary,
                 205},
        FaultRow{"OverflowAmongOtherBits", SIGFPE, AboveTheFlags | Overflow | Invalid, 205},
        FaultRow{"Underflow", SIGFPE, Underflow, 206},
        FaultRow{"UnderflowBeforeDenormal", SIGFPE, Underflow | Denormal, 206},
        FaultRow{"UnderflowBeforeInvalid", SIGFPE, Underflow | Invalid | Precision, 206},
        FaultRow{"Denormal", SIGFPE, Denormal, 216},
        FaultRow{"DenormalBeforeInvalid", SIGFPE, Denormal | Invalid, 216},
        FaultRow{"DenormalBeforeStackFault", SIGFPE, Denormal | StackFault | Invalid, 216},
        FaultRow{"Invalid", SIGFPE, Invalid, 207}, FaultRow{"Precision", SIGFPE, Precision, 207},
        FaultRow{"StackFault", SIGFPE, StackFault, 207},
        FaultRow{"StackFaultWithInvalid", SIGFPE, StackFault | Invalid, 207},
        FaultRow{"SegvWithoutStatus", SIGSEGV, 0, 216},
        FaultRow{"SegvIgnoresOverflow", SIGSEGV, Overflow, 216},
        FaultRow{"SegvIgnoresZeroDivide", SIGSEGV, ZeroDivide, 216},
        FaultRow{"BusWithoutStatus", SIGBUS, 0, 216},
        FaultRow{"BusIgnoresUnderflow", SIGBUS, Underflow, 216},
        FaultRow{"IllWithoutStatus", SIGILL, 0, 216},
        FaultRow{"IllIgnoresEveryFlag", SIGILL, 0xFFFF, 216}),
    RowName{});

// The symbolizer looks up a fault's own address as the faulting instruction, not as a return
// address, for the numbers of its own list (tools/symbolize, a shell script that cannot read the
// table): that list must hold every number a fault is reported with, and only those.
TEST(FaultNumbers, AreTheSymbolizersList) {
  std::ifstream script(GCDLCM_SOURCE_DIR "/tools/symbolize");
  ASSERT_TRUE(script) << "cannot read tools/symbolize";
  const std::string prefix = "fault_numbers=\"";
  std::optional<std::string> list;
  for (std::string line; std::getline(script, line);) {
    if (line.starts_with(prefix))
      list = line.substr(prefix.size(), line.rfind('"') - prefix.size());
  }
  ASSERT_TRUE(list) << "tools/symbolize has no line " << prefix << "...\"";
  std::set<int> listed;
  std::istringstream numbers(*list);
  for (int number = 0; numbers >> number;) listed.insert(number);
  std::set<int> reported{process::UnknownFault};
  for (const process::FaultRow& row : process::FaultTable) reported.insert(row.ErrorNumber);
  EXPECT_EQ(listed, reported);
}

}  // namespace
}  // namespace process_test
