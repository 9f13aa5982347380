#include "console/number_syntax.h"

namespace console {

namespace {

struct NumberPrefix {
  std::int64_t Position;  // counted from 1: the first digit after blanks, sign, prefix and zeros
  bool Negative;
  std::uint32_t Radix;
};

constexpr std::uint64_t UnsignedMax = ~std::uint64_t{0};
constexpr std::uint64_t SignedMax = UnsignedMax >> 1;

// 255 for anything that is no digit of any radix.
constexpr std::uint32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  return 255;
}

// Decimal numbers are signed; the other radixes write any 64-bit pattern.
constexpr std::uint64_t MagnitudeLimit(const NumberPrefix& prefix) {
  if (prefix.Radix != 10) return UnsignedMax;
  return prefix.Negative ? SignedMax + 1 : SignedMax;
}

NumberPrefix ScanNumberPrefix(TextRef text) {
  NumberPrefix prefix{1, false, 10};
  const std::int64_t length = text.Length;
  // Positions count from 1, so the character at p is text.Chars[p - 1].
  auto at = [&text](std::int64_t p) { return text.Chars[p - 1]; };
  std::int64_t& p = prefix.Position;
  while (p <= length && (at(p) == ' ' || at(p) == '\t')) ++p;
  if (p <= length && (at(p) == '-' || at(p) == '+')) {
    prefix.Negative = at(p) == '-';
    ++p;
  }
  if (p <= length) {
    switch (at(p)) {
      case '$':
      case 'x':
      case 'X':
        prefix.Radix = 16;
        ++p;
        break;
      case '%':
        prefix.Radix = 2;
        ++p;
        break;
      case '&':
        prefix.Radix = 8;
        ++p;
        break;
      case '0':
        if (p < length && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
          prefix.Radix = 16;
          p += 2;
        }
        break;
      default:
        break;
    }
  }
  // The last character is never skipped, so a run of zeros keeps one digit.
  while (p < length && at(p) == '0') ++p;
  return prefix;
}

}  // namespace

std::int64_t TextToInteger(TextRef text, std::int64_t& errorPosition) {
  const NumberPrefix prefix = ScanNumberPrefix(text);
  errorPosition = prefix.Position;
  if (prefix.Position > text.Length) return 0;
  const std::uint64_t limit = MagnitudeLimit(prefix);
  const std::uint64_t radix = prefix.Radix;
  const std::uint64_t cutoff = UnsignedMax / radix;
  std::uint64_t magnitude = 0;
  for (std::int64_t p = prefix.Position; p <= text.Length; ++p) {
    const std::uint64_t digit = DigitValue(text.Chars[p - 1]);
    if (digit >= radix) return 0;
    // magnitude * radix + digit > limit, asked without overflowing.
    if (magnitude > cutoff || magnitude * radix > limit - digit) return 0;
    magnitude = magnitude * radix + digit;
    ++errorPosition;
  }
  errorPosition = 0;
  return static_cast<std::int64_t>(prefix.Negative ? 0 - magnitude : magnitude);
}

}  // namespace console
