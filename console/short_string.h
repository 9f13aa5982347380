// Length-prefixed strings: a length byte and at most 255 characters, one byte each. Every literal,
// number token and report line of the program has this form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace console {

template <std::size_t Capacity>
struct LengthPrefixed {
  static_assert(Capacity <= 255, "the length must fit its byte");
  std::uint8_t Length;
  char Chars[Capacity];
};

using ShortString = LengthPrefixed<255>;

// How the write statements and the conversions see a length-prefixed string of any capacity.
struct TextRef {
  const char* Chars;
  std::uint8_t Length;

  template <std::size_t Capacity>
  constexpr TextRef(const LengthPrefixed<Capacity>& text)  // NOLINT(google-explicit-constructor)
      : Chars(text.Chars), Length(text.Length) {}
  constexpr TextRef(const char* chars, std::uint8_t length) : Chars(chars), Length(length) {}
};

template <std::size_t N>
consteval LengthPrefixed<N - 1> Literal(const char (&text)[N]) {
  LengthPrefixed<N - 1> result{};
  result.Length = static_cast<std::uint8_t>(N - 1);
  for (std::size_t i = 0; i + 1 < N; ++i) result.Chars[i] = text[i];
  return result;
}

}  // namespace console
