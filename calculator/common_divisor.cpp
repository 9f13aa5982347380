#include "calculator/calculator.h"
#include "console/channels.h"
#include "console/write.h"
#include "process/fatal_error.h"

namespace calculator {

namespace {

constexpr auto DivisorLine = console::Literal("Uoc so chung lon nhat of a va b la: ");

constexpr std::uint32_t Magnitude(std::int16_t value) {
  return value < 0 ? static_cast<std::uint32_t>(-std::int32_t{value})
                   : static_cast<std::uint32_t>(value);
}

// Euclid by remainders: each step takes as many subtractions at once as fit, so even the
// longest 16-bit input needs only a couple of dozen steps.
constexpr std::uint32_t GreatestCommonDivisor(std::uint32_t x, std::uint32_t y) {
  while (y != 0) {
    const std::uint32_t rest = x % y;
    x = y;
    y = rest;
  }
  return x;
}

static_assert(GreatestCommonDivisor(Magnitude(-12), Magnitude(-18)) == 6);
static_assert(GreatestCommonDivisor(Magnitude(-32768), Magnitude(-32768)) == 32768);
static_assert(GreatestCommonDivisor(0, 5) == 5 && GreatestCommonDivisor(0, 0) == 0);

}  // namespace

// An I/O error on its line is reported in its own frame, so it is never inlined.
[[gnu::noinline]] std::int32_t CommonDivisor(std::int16_t a, std::int16_t b) {
  const auto divisor = static_cast<std::int32_t>(GreatestCommonDivisor(Magnitude(a), Magnitude(b)));
  console::TextRec& out = console::GetConsoleOut();
  console::WriteString(0, out, DivisorLine);
  process::CheckIo();
  console::WriteSigned(0, out, divisor);
  process::CheckIo();
  console::WriteLineEnd(out);
  process::CheckIo();
  return divisor;
}

}  // namespace calculator
