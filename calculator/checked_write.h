// The dialogue's write statements, each item checked as soon as it is written. Inlined into the
// caller on purpose: the check's return address is then the caller's own, just after the item
// that failed, and the report names that place with the caller's frame. Writing through these
// alone keeps every write paired with its check.
#pragma once

#include <type_traits>

#include "console/text_rec.h"
#include "console/write.h"
#include "process/fatal_error.h"

namespace calculator {

// One item in a field of no width: a whole number in decimal, or a text.
template <typename Item>
[[gnu::always_inline]] inline void WriteChecked(console::TextRec& out, const Item& item) {
  if constexpr (std::is_integral_v<Item>) {
    console::WriteSigned(0, out, item);
  } else {
    console::WriteString(0, out, item);
  }
  process::CheckIo();
}

// The items in order, then the end of the line.
template <typename... Items>
[[gnu::always_inline]] inline void WriteCheckedLine(console::TextRec& out, const Items&... items) {
  (WriteChecked(out, items), ...);
  console::WriteLineEnd(out);
  process::CheckIo();
}

// The end of a statement that ends no line: on a terminal, what it wrote shows now.
[[gnu::always_inline]] inline void EndWriteChecked(console::TextRec& out) {
  console::EndWrite(out);
  process::CheckIo();
}

}  // namespace calculator
