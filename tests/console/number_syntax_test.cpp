// The number syntax as the program sees it: one line of input through ReadInteger on a channel
// fed from a pipe, and the conversion on its own with the position at which it stops.
#include "console/number_syntax.h"

#include <cstdint>
#include <limits>
#include <string>

#include "console/channels.h"
#include "console/read.h"
#include "tests/support/channels.h"
#include "tests/support/rows.h"

namespace console_test {
namespace {

using test_kit::ConsoleTest;
using test_kit::ConsoleTestWithParam;
using test_kit::FedChannel;
using test_kit::RowName;
using test_kit::Short;
using test_kit::Unread;

constexpr std::int64_t Int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();

struct InputRow : test_kit::Row {
  std::string Input;  // fed as it stands; the pipe is then closed
  std::int64_t Value;
  std::uint16_t Error;
};

const InputRow InputRows[] = {
    {"TwoBlanksThen42", "  42\n", 42, 0},
    {"Minus7", "-7\n", -7, 0},
    {"Plus5", "+5\n", 5, 0},
    {"DollarUpper", "$1F\n", 31, 0},
    {"DollarLower", "$1f\n", 31, 0},
    {"ZeroXLower", "0x1f\n", 31, 0},
    {"ZeroXUpper", "0X1F\n", 31, 0},
    {"XLower", "x1f\n", 31, 0},
    {"XUpper", "X1F\n", 31, 0},
    {"Binary", "%101\n", 5, 0},
    {"Octal", "&17\n", 15, 0},
    {"LeadingZeros", "007\n", 7, 0},
    {"Zero", "0\n", 0, 0},
    {"MinusZero", "-0\n", 0, 0},
    {"PlusZero", "+0\n", 0, 0},
    {"HexZero", "0x0\n", 0, 0},
    {"NegativeHex", "-0x10\n", -16, 0},
    {"NegativeDollar", "-$1\n", -1, 0},
    {"DecimalMax", "9223372036854775807\n", Int64Max, 0},
    {"DecimalMin", "-9223372036854775808\n", Int64Min, 0},
    {"DecimalMaxPlusOne", "9223372036854775808\n", 0, 106},
    {"DecimalMinMinusOne", "-9223372036854775809\n", 0, 106},
    {"ThirtyDigits", "123456789012345678901234567890\n", 0, 106},
    {"SixteenHexF", "$FFFFFFFFFFFFFFFF\n", -1, 0},
    {"HexSignBit", "$8000000000000000\n", Int64Min, 0},
    {"NegatedHexSignBit", "-$8000000000000000\n", Int64Min, 0},
    {"NegatedAllOnes", "-$FFFFFFFFFFFFFFFF\n", 1, 0},
    {"HexOneAndSixteenZeros", "$1" + std::string(16, '0') + "\n", 0, 106},
    {"SixtyFourBinaryOnes", "%" + std::string(64, '1') + "\n", -1, 0},
    {"OctalOneAndTwentyOneSevens", "&1" + std::string(21, '7') + "\n", -1, 0},
    {"SixtyFiveBinaryOnes", "%" + std::string(65, '1') + "\n", 0, 106},
    {"OctalTwoAndTwentyOneZeros", "&2" + std::string(21, '0') + "\n", 0, 106},
    {"TrailingLetters", "12abc\n", 0, 106},
    {"DecimalComma", "12,5\n", 0, 106},
    {"Exponent", "1e3\n", 0, 106},
    {"Underscore", "1_000\n", 0, 106},
    {"BinaryCPrefix", "0b101\n", 0, 106},
    {"MinusAlone", "-\n", 0, 106},
    {"PlusAlone", "+\n", 0, 106},
    {"DollarAlone", "$\n", 0, 106},
    {"XLowerAlone", "x\n", 0, 106},
    {"XUpperAlone", "X\n", 0, 106},
    {"PercentAlone", "%\n", 0, 106},
    {"AmpersandAlone", "&\n", 0, 106},
    {"ZeroXAlone", "0x\n", 0, 106},
    {"MinusDollar", "-$\n", 0, 106},
    {"ZerosBeforeX", "00x1\n", 0, 106},
    {"TwoHexPrefixes", "0x0x1\n", 0, 106},
    {"PlusMinus", "+-5\n", 0, 106},
    {"TwoMinus", "--5\n", 0, 106},
    {"SignAfterPrefix", "$-1\n", 0, 106},
    {"EightInOctal", "&8\n", 0, 106},
    {"TwoInBinary", "%2\n", 0, 106},
    {"Utf8Letter", "\xC3\xA9\n", 0, 106},
    // Blanks around the token are any byte up to 32, across line ends.
    {"TabBlankNineCrLf", "\t 9\r\n", 9, 0},
    {"CtrlZBefore7",
     "\x1A"
     "7\n",
     7, 0},
    // 33 is the first byte that is no blank.
    {"ExclamationMarkBefore5", "!5\n", 0, 106},
    {"BlankLinesBefore42", "\n   \n\t\n42\n", 42, 0},
    {"FirstOfTwoOnALine", "12 34\n", 12, 0},
    {"NoLineEnd", "5", 5, 0},
    {"EmptyInput", "", 0, 0},
    {"OnlyBlanks", "  \n \n", 0, 0},
};

class ReadIntegerSyntax : public ConsoleTestWithParam<InputRow> {};

TEST_P(ReadIntegerSyntax, StoresValueAndErrorNumber) {
  const InputRow& row = GetParam();
  FedChannel input({row.Input});
  console::TextRec& channel = input.Channel;

  std::int64_t value = 99;
  console::ReadInteger(channel, value);

  EXPECT_EQ(value, row.Value);
  EXPECT_EQ(console::IoErrorCode, row.Error);
}

INSTANTIATE_TEST_SUITE_P(Console, ReadIntegerSyntax, ::testing::ValuesIn(InputRows), RowName{});

struct PositionRow : test_kit::Row {
  const char* Text;
  std::int64_t Value;
  std::int64_t Position;
};

const PositionRow PositionRows[] = {
    {"MinusAlone", "-", 0, 2},
    {"ZeroXAlone", "0x", 0, 3},
    {"TrailingLetters", "12abc", 0, 3},
    {"ZerosBeforeX", "00x1", 0, 3},
    {"EightInOctal", "&8", 0, 2},
    {"DecimalMaxPlusOne", "9223372036854775808", 0, 19},
    {"Empty", "", 0, 1},
    {"LeadingBlanksAndTab", " \t-12", -12, 0},
    {"DollarUpper", "$1F", 31, 0},
    {"DecimalMin", "-9223372036854775808", Int64Min, 0},
    {"ManyZeros", "0000", 0, 0},
    // A lone zero, with the `x` of an earlier token after it in the buffer: no prefix.
    {"ZeroAlone", "0", 0, 0},
    {"NegatedAllOnes", "-$FFFFFFFFFFFFFFFF", 1, 0},
};

class TextToIntegerPosition : public ConsoleTestWithParam<PositionRow> {};

// The bytes past the text's length are what an earlier, longer token left in the buffer; none
// of them is the text's.
console::ShortString AfterStaleToken(const std::string& text) {
  console::ShortString result = Short(std::string(255, 'x'));
  text.copy(result.Chars, text.size());
  result.Length = static_cast<std::uint8_t>(text.size());
  return result;
}

TEST_P(TextToIntegerPosition, StopsWhereTheSyntaxEnds) {
  const PositionRow& row = GetParam();
  const std::string text = row.Text;
  std::int64_t position = -1;
  EXPECT_EQ(console::TextToInteger(AfterStaleToken(text), position), row.Value);
  EXPECT_EQ(position, row.Position);
}

INSTANTIATE_TEST_SUITE_P(Console, TextToIntegerPosition, ::testing::ValuesIn(PositionRows),
                         RowName{});

// A token is at most 255 characters; a run of non-blanks that goes on past that is no number,
// whatever its first 255 characters would convert to.

const InputRow LongRunRows[] = {
    {"ThreeHundredZerosThen5", std::string(300, '0') + "5\n", 0, 106},
    {"TwoHundredFiftySixNines", std::string(256, '9') + "\n", 0, 106},
    {"Exactly255ThenBlank", std::string(254, '0') + "7 8\n", 7, 0},
    {"Exactly255ThenEndOfInput", std::string(254, '0') + "7", 7, 0},
};

INSTANTIATE_TEST_SUITE_P(LongTokenRun, ReadIntegerSyntax, ::testing::ValuesIn(LongRunRows),
                         RowName{});

class LongTokenAcrossRefills : public ConsoleTest {};

// The 255th character is the last byte of one read and the run goes on in the next: the eager
// refill must let the statement see that the token was cut.
TEST_F(LongTokenAcrossRefills, RunThatGoesOnInTheNextReadIsNoNumber) {
  FedChannel input({std::string(255, '1'), "5\n"}, O_DIRECT);
  console::TextRec& channel = input.Channel;

  std::int64_t value = 99;
  console::ReadInteger(channel, value);

  EXPECT_EQ(value, 0);
  EXPECT_EQ(console::IoErrorCode, 106);
}

TEST_F(LongTokenAcrossRefills, RunThatEndsAtTheNextReadConverts) {
  FedChannel input({std::string(254, '0') + "3", "\n"}, O_DIRECT);
  console::TextRec& channel = input.Channel;

  std::int64_t value = 99;
  console::ReadInteger(channel, value);

  EXPECT_EQ(value, 3);
  EXPECT_EQ(console::IoErrorCode, 0);
  EXPECT_EQ(Unread(channel), "\n");
}

}  // namespace
}  // namespace console_test
