// A second, deliberately plain account of the number syntax and the line rules of the console
// input, for the fuzz targets to hold the real routines against. It shares no code with them and
// works on the whole input at once, with no buffer: how the input is cut into refills must not
// change any outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace model {

struct Conversion {
  std::int64_t Value;          // 0 on failure
  std::int64_t ErrorPosition;  // 0 on success, else counted from 1
};

// A digit of any radix up to 16, or -1.
constexpr int DigitOf(char c) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  const char upper = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  const std::size_t at = Digits.find(upper);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Optional spaces and tabs, an optional sign, an optional radix prefix, then digits only. The
// magnitude is gathered in 128 bits, where no 64-bit limit can overflow it, and compared at each
// digit; the failing position is the digit that crosses the limit or the first non-digit.
inline Conversion Convert(std::string_view text) {
  const std::size_t length = text.size();
  std::size_t at = 0;
  while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < length && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  unsigned radix = 10;
  if (at < length) {
    const char c = text[at];
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16;
      at += 1;
    } else if (c == '%') {
      radix = 2;
      at += 1;
    } else if (c == '&') {
      radix = 8;
      at += 1;
    } else if (c == '0' && at + 1 < length && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
      radix = 16;
      at += 2;
    }
  }
  const auto fail = [](std::size_t index) {
    return Conversion{0, static_cast<std::int64_t>(index) + 1};
  };
  if (at == length) return fail(length);

  using Wide = unsigned __int128;
  const Wide patterns = ~std::uint64_t{0};
  const Wide signedTop = Wide{1} << 63;
  const Wide limit = radix != 10 ? patterns : negative ? signedTop : signedTop - 1;
  Wide magnitude = 0;
  for (std::size_t i = at; i < length; ++i) {
    const int digit = DigitOf(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return fail(i);
    magnitude = magnitude * radix + static_cast<unsigned>(digit);
    if (magnitude > limit) return fail(i);
  }
  auto bits = static_cast<std::uint64_t>(magnitude);
  if (negative) bits = ~bits + 1;
  return {static_cast<std::int64_t>(bits), 0};
}

// The input as the read statements see it, when every byte is there from the start.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}

  struct Read {
    std::int64_t Value;
    std::uint16_t Error;
  };

  // Blanks are every byte up to 32. A run of more than 255 non-blanks is no number: its first
  // 255 bytes are consumed and the rest stays.
  Read ReadInteger() {
    while (at_ < bytes_.size() && IsBlank(bytes_[at_])) ++at_;
    std::size_t run = 0;
    while (at_ + run < bytes_.size() && !IsBlank(bytes_[at_ + run])) ++run;
    if (run == 0) return {0, 0};
    if (run > 255) {
      at_ += 255;
      return {0, 106};
    }
    const Conversion conversion = Convert(bytes_.substr(at_, run));
    at_ += run;
    if (conversion.ErrorPosition != 0) return {0, 106};
    return {conversion.Value, 0};
  }

  // Up to and including LF, CR LF, or a CR followed by anything else; or to the end.
  void EndReadLine() {
    while (at_ < bytes_.size()) {
      const char byte = bytes_[at_++];
      if (byte == '\n') return;
      if (byte == '\r') {
        if (at_ < bytes_.size() && bytes_[at_] == '\n') ++at_;
        return;
      }
    }
  }

  std::size_t Unread() const { return bytes_.size() - at_; }

 private:
  static bool IsBlank(char byte) { return static_cast<unsigned char>(byte) <= 32; }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace model
