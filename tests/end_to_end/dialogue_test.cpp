// The dialogue as a user sees it: what goes in, what comes out, and when it comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Child;
using test_kit::Io;
using test_kit::milliseconds;
using test_kit::Outcome;
using test_kit::OutputTimeout;
using test_kit::RowName;
using test_kit::Stream;

struct DialogueCase : test_kit::Row {
  std::string Input;
  std::string Out;
};

class DialogueTest : public testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueTest, PrintsDivisorAndMultiple) {
  const DialogueCase& row = GetParam();
  const Outcome outcome = RunProgram(row.Input);
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(outcome.Out, row.Out);
  EXPECT_EQ(outcome.Err, "");
}

const DialogueCase DialogueCases[] = {
    {"Positive", "12\n18\n\n", Dialogue("12", "18", "6", "36")},
    {"BothNegative", "-12\n-18\n\n", Dialogue("-12", "-18", "6", "36")},
    {"OneNegative", "-4\n6\n\n", Dialogue("-4", "6", "2", "12")},
    {"ZeroAndPositive", "0\n5\n\n", Dialogue("0", "5", "5", "0")},
    {"MultipleAbove16Bits", "255\n256\n\n", Dialogue("255", "256", "1", "65280")},
    {"SmallestTwice", "-32768\n-32768\n\n", Dialogue("-32768", "-32768", "32768", "32768")},
    {"SmallestAndLargest", "-32768\n32767\n\n", Dialogue("-32768", "32767", "1", "1073709056")},
    {"Equal", "7\n7\n\n", Dialogue("7", "7", "7", "7")},
    {"ProductAbove16Bits", "300\n400\n\n", Dialogue("300", "400", "100", "1200")},
    {"LargestAndOne", "32767\n1\n\n", Dialogue("32767", "1", "1", "32767")},
    // The number syntax, as typed.
    {"HexadecimalAndNegativeHexadecimal", "$1F\n-0x10\n\n", Dialogue("31", "-16", "1", "496")},
    // b's token is read into a's buffer, whose `x` still follows b's only character.
    {"ZeroAfterZeroXToken", "0x5\n0\n\n", Dialogue("5", "0", "5", "0")},
    {"BinaryAndLeadingBlanks", "%101\n  42\n\n", Dialogue("5", "42", "1", "210")},
    {"RestOfLineDiscarded", "12 18\n30\n\n", Dialogue("12", "30", "6", "60")},
    {"BlankLinesBeforeNumbers", "\n\n \t\n12\n\n\n18\n\n", Dialogue("12", "18", "6", "36")},
    {"CarriageReturnLineFeed", "12\r\n18\r\n\r\n", Dialogue("12", "18", "6", "36")},
    {"LoneCarriageReturn", "12\r18\r\r", Dialogue("12", "18", "6", "36")},
    {"ControlZIsBlank",
     "\x1a"
     "12\x1a\n\x1a"
     "18\n\n",
     Dialogue("12", "18", "6", "36")},
};

INSTANTIATE_TEST_SUITE_P(Cases, DialogueTest, testing::ValuesIn(DialogueCases), RowName{});

// What the other side of standard output has received at each wait for input: a terminal gets
// every statement as it ends, a pipe gets nothing until the run is over.
struct ScreenCase : test_kit::Row {
  bool OnTerminal;
  std::string SeenAtWait[3];  // at the prompts for a and b, and at the final wait
};

class ScreenTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenTest, OutputArrivesWhenItShould) {
  const ScreenCase& row = GetParam();
  if (row.OnTerminal) TEST_KIT_SKIP_WITHOUT_TERMINAL();
  const std::array<Io, 3> io = row.OnTerminal
                                   ? std::array{Io::Terminal(), Io::Terminal(), Io::Terminal()}
                                   : std::array{Io::OpenInput(), Io::Capture(), Io::Capture()};
  const Stream screen = row.OnTerminal ? Stream::Terminal : Stream::Out;
  Child child({ProgramPath}, io);
  ASSERT_TRUE(child.Started());

  const char* const lines[] = {"12\n", "18\n", "\n"};
  for (int wait = 0; wait < 3; ++wait) {
    ASSERT_TRUE(child.WaitUntilReading()) << "no wait for input line " << wait + 1;
    const std::string& expected = row.SeenAtWait[wait];
    // Asleep in read, the program has made every write it is going to make before this input:
    // a pipe holds them all already, a terminal may still be passing the last ones on.
    const milliseconds grace = row.OnTerminal ? OutputTimeout : milliseconds{0};
    const std::string& seen =
        child.Collect(screen, std::max<std::size_t>(expected.size(), 1), grace);
    EXPECT_EQ(seen, expected) << "before input line " << wait + 1 << " was sent";
    child.Send(lines[wait]);
  }

  const Outcome outcome = child.Wait();
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  EXPECT_EQ(row.OnTerminal ? outcome.Terminal : outcome.Out, Dialogue("12", "18", "6", "36"));
  EXPECT_EQ(outcome.Err, "");
}

const ScreenCase ScreenCases[] = {
    {"Terminal", true, {std::string(PromptA), Prompts(), Dialogue("12", "18", "6", "36")}},
    {"Pipe", false, {"", "", ""}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScreenTest, testing::ValuesIn(ScreenCases), RowName{});

}  // namespace
}  // namespace end_to_end
