// TextToInteger on arbitrary text of up to 255 bytes, held against the model and, for the texts
// that std::from_chars reads too (digits of one radix after the sign and prefix), against it.
// The text lies in a heap block of exactly its length, so a read past its end is caught.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "console/number_syntax.h"
#include "tests/fuzz/number_model.h"

namespace {

[[noreturn]] void Fail(std::string_view text, const char* what, long long got, long long expected) {
  std::fprintf(stderr, "text_to_integer_fuzzer: \"%.*s\": %s: got %lld, expected %lld\n",
               static_cast<int>(text.size()), text.data(), what, got, expected);
  std::abort();
}

struct Digits {
  bool Negative = false;
  unsigned Radix = 10;
  std::string_view Body;
};

// The part that std::from_chars understands: blanks, sign and prefix taken off, and what is
// left made only of digits of the radix. False for every other text.
bool SplitForFromChars(std::string_view text, Digits& digits) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (text[0] == '+' || text[0] == '-') {
    digits.Negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.starts_with("0x") || text.starts_with("0X")) {
    digits.Radix = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && std::string_view("$xX%&").find(text[0]) != std::string_view::npos) {
    digits.Radix = text[0] == '%' ? 2 : text[0] == '&' ? 8 : 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  for (const char c : text) {
    const int digit = model::DigitOf(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= digits.Radix) return false;
  }
  digits.Body = text;
  return true;
}

// Decimal numbers are signed 64-bit values; the other radixes are 64-bit patterns that a "-"
// negates.
bool FromChars(const Digits& digits, std::int64_t& value) {
  const char* first = digits.Body.data();
  const char* last = first + digits.Body.size();
  if (digits.Radix == 10) {
    const std::string signedText = (digits.Negative ? "-" : "") + std::string(digits.Body);
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    return error == std::errc() && end == signedText.data() + signedText.size();
  }
  std::uint64_t bits = 0;
  const auto [end, error] = std::from_chars(first, last, bits, static_cast<int>(digits.Radix));
  if (error != std::errc() || end != last) return false;
  value = static_cast<std::int64_t>(digits.Negative ? ~bits + 1 : bits);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t length = size < 255 ? size : 255;
  const auto block = std::make_unique<char[]>(length);
  if (length != 0) std::memcpy(block.get(), data, length);
  const std::string_view text(block.get(), length);

  std::int64_t position = -1;
  const std::int64_t value = console::TextToInteger(
      console::TextRef(block.get(), static_cast<std::uint8_t>(length)), position);
  const model::Conversion expected = model::Convert(text);
  if (position != expected.ErrorPosition) {
    Fail(text, "error position", position, expected.ErrorPosition);
  }
  if (value != expected.Value) Fail(text, "value", value, expected.Value);

  Digits digits;
  if (SplitForFromChars(text, digits)) {
    std::int64_t standard = 0;
    const bool accepted = FromChars(digits, standard);
    if (accepted != (position == 0)) Fail(text, "accepted", position == 0, accepted);
    if (accepted && value != standard) Fail(text, "value against std::from_chars", value, standard);
  }
  return 0;
}
