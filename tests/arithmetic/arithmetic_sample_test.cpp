// The divisor and multiple against std::gcd and std::lcm on a fixed sample of pairs: every pair
// of small magnitudes, every pair with one of the extreme or degenerate values, and a fixed
// spread over the whole range. `make check-exhaustive` covers every pair.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/arithmetic/pair_check.h"

namespace {

using arithmetic_check::CheckPair;
using arithmetic_check::PairOutcome;

constexpr int Lowest = std::numeric_limits<std::int16_t>::min();
constexpr int Highest = std::numeric_limits<std::int16_t>::max();

// Gathers the pairs that disagree, keeping the first few for the failure message.
class Mismatches {
 public:
  void Check(int a, int b) {
    const PairOutcome outcome =
        CheckPair(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b));
    if (outcome.Agrees()) return;
    if (count_++ < 8) {
      std::ostringstream line;
      line << "  a=" << outcome.A << " b=" << outcome.B << ": divisor " << outcome.Divisor
           << " (std::gcd " << outcome.ExpectedDivisor << "), multiple " << outcome.Multiple
           << " (std::lcm " << outcome.ExpectedMultiple << ")\n";
      examples_ += line.str();
    }
  }

  std::uint64_t Count() const { return count_; }
  const std::string& Examples() const { return examples_; }

 private:
  std::uint64_t count_ = 0;
  std::string examples_;
};

TEST(DivisorAndMultiple, AgreeWithStdForEveryPairOfSmallMagnitudes) {
  Mismatches mismatches;
  for (int a = -255; a <= 255; ++a) {
    for (int b = -255; b <= 255; ++b) mismatches.Check(a, b);
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Examples();
}

TEST(DivisorAndMultiple, AgreeWithStdForEveryPartnerOfTheExtremes) {
  constexpr std::array<int, 4> Extremes = {Lowest, 0, 1, Highest};
  Mismatches mismatches;
  for (const int extreme : Extremes) {
    for (int other = Lowest; other <= Highest; ++other) {
      mismatches.Check(extreme, other);
      mismatches.Check(other, extreme);
    }
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Examples();
}

// The same pairs on every run and every machine: mt19937 is fully specified by the standard.
TEST(DivisorAndMultiple, AgreeWithStdOnAFixedSpreadOverTheWholeRange) {
  std::mt19937 generator(20240611);
  Mismatches mismatches;
  for (int i = 0; i < 3'000'000; ++i) {
    const std::uint32_t bits = generator();
    mismatches.Check(static_cast<std::int16_t>(bits & 0xFFFF),
                     static_cast<std::int16_t>(bits >> 16));
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Examples();
}

}  // namespace
