// The fatal-error path end to end inside a child process: CheckIo with a pending number, the
// report it writes on standard error, and the exit status it ends with.
#include "process/fatal_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "console/channels.h"
#include "process/exit.h"
#include "process/fault_signals.h"
#include "process/report_queue.h"
#include "process/start_values.h"
#include "tests/process/process_test_support.h"
#include "tests/support/rows.h"

namespace process_test {
namespace {

using test_kit::RowName;

using ::testing::ExitedWithCode;

// --- CheckIo ---

// Each row is named after the number that is pending.
struct PendingRow : test_kit::Row {
  std::uint16_t Pending;
  int Status;
};

PendingRow Pending(std::uint16_t number, int status) {
  return {std::to_string(number), number, status};
}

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
                         ::testing::Values(Pending(106, 106), Pending(101, 101), Pending(2, 2),
                                           Pending(255, 255), Pending(256, 255), Pending(1000, 255),
                                           Pending(65535, 255)),
                         RowName{});

class CheckIo : public ProcessTest {};

TEST_F(CheckIo, ReturnsWhenNothingIsPending) {
  process::CheckIo();
  EXPECT_EQ(process::FatalErrorNumber, 0);
  EXPECT_EQ(process::FatalErrorAddress, nullptr);
}

// --- Ending with a status ---

// Each row is named after the status asked for.
struct StatusRow : test_kit::Row {
  std::int32_t Requested;
  int Seen;
};

StatusRow Requested(std::int32_t status, int seen) {
  return {std::to_string(status), status, seen};
}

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
                         ::testing::Values(Requested(0, 0), Requested(7, 7), Requested(255, 255),
                                           Requested(256, 255), Requested(300, 255),
                                           Requested(0x10007, 255)),
                         RowName{});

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

// More errors than the report queue holds, as a burst of fault signals from outside may record:
// the queue keeps the eight that the documents promise, reported in order, each once; the later
// ones are dropped whole, however the last of them comes, so the run ends with the number of the
// last report it writes.
struct LastErrorRow : test_kit::Row {
  void (*Last)();
};

class FullQueueDeathTest : public ProcessTestWithParam<LastErrorRow> {};

TEST_P(FullQueueDeathTest, AFullQueueKeepsItsFirstReportsAndEndsWithTheLastOnesNumber) {
  constexpr unsigned Kept = 8;
  std::string reports;
  for (unsigned i = 0; i < Kept; ++i) {
    const std::string report = ReportPattern(201 + i, Hex(DivisionInstruction));
    reports += report.substr(1, report.size() - 2);
  }
  EXPECT_EXIT(
      {
        process::InstallFaultHandlers();
        console::SetUpStandardChannels();
        PROCESS_TEST_CEILING_HERE();
        for (unsigned i = 0; i < Kept + 1; ++i) {
          process::RecordFatalError(static_cast<std::int32_t>(201 + i), DivisionInstruction,
                                    nullptr);
        }
        GetParam().Last();
      },
      ExitedWithCode(static_cast<int>(200 + Kept)), "^" + reports + "$");
}

// Queued on a full queue, a report is not taken: it goes nowhere, least of all past the queue's
// end, and the reports already queued stay as they are.
class ReportQueueDeathTest : public ProcessTest {};

TEST_F(ReportQueueDeathTest, AReportOnAFullQueueIsNotTaken) {
  EXPECT_EXIT(
      {
        const process::Frame* const frame = nullptr;
        for (unsigned i = 0; i < process::ReportQueueCapacity; ++i) {
          process::QueueReport(static_cast<std::uint16_t>(201 + i), DivisionInstruction, frame);
        }
        process::QueueReport(250, NullLoadInstruction, frame);
        bool same = process::ReportsQueued == process::ReportQueueCapacity;
        for (unsigned i = 0; i < process::ReportQueueCapacity; ++i) {
          same = same && process::Reports[i].Number == 201 + i &&
                 process::Reports[i].Address == DivisionInstruction;
        }
        _exit(same ? 0 : 1);
      },
      ExitedWithCode(0), "^$");
}

INSTANTIATE_TEST_SUITE_P(Process, FullQueueDeathTest,
                         ::testing::Values(LastErrorRow{"Raised",
                                                        [] {
                                                          process::RaiseFatalError(
                                                              250, DivisionInstruction, nullptr);
                                                        }},
                                           LastErrorRow{"Fault", LoadFromNull}),
                         RowName{});

}  // namespace
}  // namespace process_test
