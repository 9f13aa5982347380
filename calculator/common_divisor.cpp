#include "calculator/common_divisor.h"

#include "calculator/arithmetic.h"
#include "calculator/checked_write.h"
#include "console/channels.h"

namespace calculator {

namespace {

constexpr auto DivisorLine = console::Literal("Uoc so chung lon nhat of a va b la: ");

}  // namespace

// An I/O error on its line is reported in its own frame, so it is never inlined.
[[gnu::noinline]] std::int32_t CommonDivisor(std::int16_t a, std::int16_t b) {
  const std::int32_t divisor = DivisorOf(a, b);
  WriteCheckedLine(console::GetConsoleOut(), DivisorLine, divisor);
  return divisor;
}

}  // namespace calculator
