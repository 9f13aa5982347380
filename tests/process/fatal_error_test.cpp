// The fatal-error path end to end inside a child process: CheckIo with a pending number, the
// report it writes on standard error, and the exit status it ends with.
#include "process/fatal_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "console/channels.h"
#include "process/lifecycle.h"
#include "process/start_values.h"
#include "process_test_support.h"

namespace process_test {
namespace {

using ::testing::ExitedWithCode;

// --- CheckIo ---

struct PendingRow {
  std::uint16_t Pending;
  int Status;
};

void PrintTo(const PendingRow& row, std::ostream* out) { *out << row.Pending; }

class CheckIoDeathTest : public ProcessTestWithParam<PendingRow> {};

// The error is reported just after the call of CheckIo, and the walk starts in the frame of the
// routine that called it: the inner frame's return address, then the outer one's into this test.
TEST_P(CheckIoDeathTest, ReportsThePendingNumberAfterTheCall) {
  const PendingRow& row = GetParam();
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        PROCESS_TEST_CEILING_HERE();
        console::IoErrorCode = row.Pending;
        CallTwoFramesDown(process::CheckIo);
      },
      ExitedWithCode(row.Status),
      ReportPattern(row.Pending, Hex(InnerReturnPoint), {Hex(OuterReturnPoint), AnyHex}));
}

// Numbers above 255 are reported in full; only the exit status is cut to 255.
INSTANTIATE_TEST_SUITE_P(Process, CheckIoDeathTest,
                         ::testing::Values(PendingRow{106, 106}, PendingRow{101, 101},
                                           PendingRow{2, 2}, PendingRow{255, 255},
                                           PendingRow{256, 255}, PendingRow{1000, 255},
                                           PendingRow{65535, 255}),
                         [](const ::testing::TestParamInfo<PendingRow>& tested) {
                           return std::to_string(tested.param.Pending);
                         });

class CheckIo : public ProcessTest {};

TEST_F(CheckIo, ReturnsWhenNothingIsPending) {
  process::CheckIo();
  EXPECT_EQ(process::FatalErrorNumber, 0);
  EXPECT_EQ(process::FatalErrorAddress, nullptr);
}

// --- Ending with a status ---

struct StatusRow {
  std::int32_t Requested;
  int Seen;
};

void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.Requested; }

class EndProgramWithStatusDeathTest : public ProcessTestWithParam<StatusRow> {};

TEST_P(EndProgramWithStatusDeathTest, EndsWithTheStatusAndNoReport) {
  const StatusRow& row = GetParam();
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        process::EndProgramWithStatus(row.Requested);
      },
      ExitedWithCode(row.Seen), "^$");
}

// 0x10007 would end as 7 if the status were only cut to its low bits.
INSTANTIATE_TEST_SUITE_P(Process, EndProgramWithStatusDeathTest,
                         ::testing::Values(StatusRow{0, 0}, StatusRow{7, 7}, StatusRow{255, 255},
                                           StatusRow{256, 255}, StatusRow{300, 255},
                                           StatusRow{0x10007, 255}),
                         [](const ::testing::TestParamInfo<StatusRow>& tested) {
                           return std::to_string(tested.param.Requested);
                         });

class FatalErrorDeathTest : public ProcessTest {};

TEST_F(FatalErrorDeathTest, NilAddressEndsWithTheNumberButNoReport) {
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        process::RaiseFatalError(150, nullptr, nullptr);
      },
      ExitedWithCode(150), "^$");
}

TEST_F(FatalErrorDeathTest, ReportsAtTheGivenAddressAndWalksFromTheGivenFrame) {
  EXPECT_EXIT(
      {
        console::SetUpStandardChannels();
        PROCESS_TEST_CEILING_HERE();
        process::Frame frames[2];
        frames[0].Link = &frames[1];
        frames[0].ReturnAddress = OuterReturnPoint;
        frames[1].Link = nullptr;
        frames[1].ReturnAddress = InnerReturnPoint;
        process::RaiseFatalError(207, DivisionInstruction, &frames[0]);
      },
      ExitedWithCode(207),
      ReportPattern(207, Hex(DivisionInstruction), {Hex(OuterReturnPoint), Hex(InnerReturnPoint)}));
}

}  // namespace
}  // namespace process_test
