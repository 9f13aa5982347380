#include "console/decimal.h"

namespace console {

namespace {

// Digits go in backwards from `end`, least significant first; the result says where they start.
char* PutDigits(std::uint64_t magnitude, char* end) {
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return end;
}

DecimalText Compose(bool negative, std::uint64_t magnitude) {
  char scratch[20];
  char* const end = scratch + sizeof scratch;
  const char* first = PutDigits(magnitude, end);
  DecimalText text;
  std::uint8_t length = 0;
  if (negative) text.Chars[length++] = '-';
  while (first != end) text.Chars[length++] = *first++;
  text.Length = length;
  return text;
}

}  // namespace

DecimalText SignedToDecimal(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  // Negating the bits, not the value, keeps the most negative number whole.
  return value < 0 ? Compose(true, 0 - bits) : Compose(false, bits);
}

DecimalText UnsignedToDecimal(std::uint64_t value) { return Compose(false, value); }

}  // namespace console
