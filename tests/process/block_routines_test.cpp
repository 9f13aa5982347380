// The program's own block routines (process/compiler_support.cpp), which the compiler calls for
// copies, fills and comparisons of its own making: each at every count that crosses their word
// steps and at every start within a word, touching exactly the bytes it is given. The test binary
// has the C library's routines under these names, so the program's are linked in renamed.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

extern "C" {
void* ProgramMemCpy(void* destination, const void* source, std::size_t count);
void* ProgramMemMove(void* destination, const void* source, std::size_t count);
void* ProgramMemSet(void* destination, int value, std::size_t count);
int ProgramMemCmp(const void* left, const void* right, std::size_t count);
}

namespace process_test {
namespace {

// Counts up to five words and some, starts anywhere in a word, and room on either side that the
// routines must leave alone.
constexpr std::size_t MostBytes = 44;
constexpr std::size_t Starts = 8;
constexpr std::size_t Margin = 16;
constexpr unsigned char Untouched = 0xAA;
using Arena = std::array<unsigned char, Margin + Starts + MostBytes + Margin>;

Arena Filled(unsigned char value) {
  Arena arena;
  arena.fill(value);
  return arena;
}

// Distinct bytes, so that a byte copied from the wrong place shows.
Arena Pattern() {
  Arena arena;
  for (std::size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<unsigned char>(i * 7 + 1);
  return arena;
}

std::string Case(std::size_t start, std::size_t count) {
  return "start " + std::to_string(start) + ", count " + std::to_string(count);
}

TEST(BlockRoutines, SetFillsExactlyItsCount) {
  for (std::size_t start = 0; start < Starts; ++start) {
    for (std::size_t count = 0; count <= MostBytes; ++count) {
      Arena arena = Filled(Untouched);
      Arena expected = arena;
      unsigned char* const at = arena.data() + Margin + start;
      std::memset(expected.data() + Margin + start, 0x5C, count);
      ASSERT_EQ(ProgramMemSet(at, 0x15C, count), at) << Case(start, count);
      ASSERT_EQ(arena, expected) << Case(start, count);
    }
  }
}

TEST(BlockRoutines, CopyCopiesExactlyItsCount) {
  const Arena source = Pattern();
  for (std::size_t start = 0; start < Starts; ++start) {
    for (std::size_t count = 0; count <= MostBytes; ++count) {
      Arena arena = Filled(Untouched);
      Arena expected = arena;
      unsigned char* const at = arena.data() + Margin + start;
      std::memcpy(expected.data() + Margin + start, source.data() + Starts - start, count);
      ASSERT_EQ(ProgramMemCpy(at, source.data() + Starts - start, count), at) << Case(start, count);
      ASSERT_EQ(arena, expected) << Case(start, count);
    }
  }
}

// Overlapping either way, by less than a word and by more.
TEST(BlockRoutines, MoveCopiesOverlappingBytesAsTheyWereBefore) {
  for (const std::ptrdiff_t shift : {-9, -3, -1, 1, 3, 9}) {
    for (std::size_t count = 0; count <= MostBytes; ++count) {
      Arena arena = Pattern();
      Arena expected = arena;
      const std::size_t from = Margin;
      const auto to = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from) + shift);
      std::memmove(expected.data() + to, expected.data() + from, count);
      ASSERT_EQ(ProgramMemMove(arena.data() + to, arena.data() + from, count), arena.data() + to)
          << "shift " << shift << ", count " << count;
      ASSERT_EQ(arena, expected) << "shift " << shift << ", count " << count;
    }
  }
}

// The first differing byte decides, as an unsigned byte; bytes past the count do not count.
TEST(BlockRoutines, CompareOrdersByTheFirstDifferingByte) {
  for (std::size_t count = 1; count <= MostBytes; ++count) {
    for (std::size_t differs = 0; differs < count; ++differs) {
      Arena left = Pattern();
      Arena right = left;
      left[differs] = 0x80;
      right[differs] = 0x01;
      ASSERT_GT(ProgramMemCmp(left.data(), right.data(), count), 0) << Case(differs, count);
      ASSERT_LT(ProgramMemCmp(right.data(), left.data(), count), 0) << Case(differs, count);
      ASSERT_EQ(ProgramMemCmp(left.data(), right.data(), differs), 0) << Case(differs, count);
    }
  }
}

}  // namespace
}  // namespace process_test
