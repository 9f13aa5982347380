#include "calculator/calculator_main.h"

#include "calculator/arithmetic.h"
#include "calculator/checked_write.h"
#include "calculator/common_divisor.h"
#include "console/channels.h"
#include "console/read.h"
#include "console/run_time_errors.h"
#include "process/exit.h"
#include "process/fatal_error.h"
#include "process/startup.h"

namespace calculator {

namespace {

constinit std::int16_t NumberA = 0;
constinit std::int16_t NumberB = 0;
constinit std::int32_t LeastMultiple = 0;

constexpr auto PromptA = console::Literal("Cho biet so a: ");
constexpr auto PromptB = console::Literal("Cho biet so b: ");
constexpr auto MultipleIntro = console::Literal("Boi so chung nho nhat of ");
constexpr auto AndWord = console::Literal(" va ");
constexpr auto IsWord = console::Literal(" la: ");

// Ends the run with run-time error NumberOutOfRange, reported at the caller, when the value is no
// 16-bit number. Its own frame places the error just after its call in the dialogue, so it is never
// inlined.
[[gnu::noinline]] void CheckNumberRange(std::int64_t value) {
  if (value < INT16_MIN || value > INT16_MAX) [[unlikely]] {
    process::RaiseFatalErrorInCaller(console::run_time_error::NumberOutOfRange,
                                     process::AsFrame(__builtin_frame_address(0)));
  }
}

// The statements below are inlined into CalculatorMain on purpose: a failing statement is
// reported at its place in the dialogue, with the dialogue's own frame. Each ends the run there
// when it fails, as the checked writes do.

[[gnu::always_inline]] inline void Prompt(console::TextRef prompt) {
  console::TextRec& out = console::GetConsoleOut();
  WriteChecked(out, prompt);
  EndWriteChecked(out);
}

[[gnu::always_inline]] inline std::int16_t ReadNumber() {
  console::TextRec& in = console::GetConsoleIn();
  std::int64_t value = 0;
  console::ReadInteger(in, value);
  process::CheckIo();
  CheckNumberRange(value);
  return static_cast<std::int16_t>(value);
}

[[gnu::always_inline]] inline void FinishLine() {
  console::TextRec& in = console::GetConsoleIn();
  console::EndReadLine(in);
  process::CheckIo();
}

}  // namespace

}  // namespace calculator

using namespace calculator;

extern "C" [[noreturn]] void CalculatorMain() {
  process::StartUp();
  Prompt(PromptA);
  NumberA = ReadNumber();
  FinishLine();
  Prompt(PromptB);
  NumberB = ReadNumber();
  FinishLine();

  const std::int64_t product = std::int64_t{NumberA} * std::int64_t{NumberB};
  const std::int32_t divisor = CommonDivisor(NumberA, NumberB);
  // Not tested for 0: dividing by it faults, and the fault handler reports DivisionByZero
  // at this very instruction.
  LeastMultiple = MultipleOf(product, divisor);

  WriteCheckedLine(console::GetConsoleOut(), MultipleIntro, NumberA, AndWord, NumberB);
  WriteCheckedLine(console::GetConsoleOut(), IsWord, LeastMultiple);

  FinishLine();
  process::EndProgram();
}
