// Every pair of signed 16-bit numbers, 2^32 of them, through the divisor and multiple routines
// and std::gcd and std::lcm, spread over all cores. Prints what it checked and how long it took;
// the exit status is 1 when any pair disagrees.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/arithmetic/pair_check.h"

namespace {

constexpr int Lowest = -32768;
constexpr int Highest = 32767;
constexpr std::uint64_t AllPairs = std::uint64_t{1} << 32;
constexpr int ExamplesShown = 16;

std::atomic<int> NextA{Lowest};
std::atomic<std::uint64_t> PairsChecked{0};
std::atomic<std::uint64_t> MismatchCount{0};
std::mutex ExampleLock;
std::vector<arithmetic_check::PairOutcome> Examples;

// Each worker takes the next value of a and pairs it with every b.
void CheckRows() {
  for (int a = NextA.fetch_add(1); a <= Highest; a = NextA.fetch_add(1)) {
    std::uint64_t mismatches = 0;
    for (int b = Lowest; b <= Highest; ++b) {
      const arithmetic_check::PairOutcome outcome =
          arithmetic_check::CheckPair(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b));
      if (outcome.Agrees()) [[likely]]
        continue;
      ++mismatches;
      const std::lock_guard<std::mutex> hold(ExampleLock);
      if (Examples.size() < ExamplesShown) Examples.push_back(outcome);
    }
    PairsChecked += Highest - Lowest + 1;
    MismatchCount += mismatches;
  }
}

}  // namespace

int main() {
  const unsigned workers = std::max(1U, std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(CheckRows);
  for (std::thread& thread : threads) thread.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  for (const arithmetic_check::PairOutcome& outcome : Examples) {
    std::printf("mismatch: a=%d b=%d divisor %lld (std::gcd %lld) multiple %lld (std::lcm %lld)\n",
                outcome.A, outcome.B, static_cast<long long>(outcome.Divisor),
                static_cast<long long>(outcome.ExpectedDivisor),
                static_cast<long long>(outcome.Multiple),
                static_cast<long long>(outcome.ExpectedMultiple));
  }
  std::printf("pairs checked: %llu of %llu\nmismatches: %llu\nthreads: %u\ntime: %.1f s\n",
              static_cast<unsigned long long>(PairsChecked.load()),
              static_cast<unsigned long long>(AllPairs),
              static_cast<unsigned long long>(MismatchCount.load()), workers, elapsed.count());
  return PairsChecked == AllPairs && MismatchCount == 0 ? 0 : 1;
}
