// The few routines that the compiler may call on its own for block copies, fills and
// comparisons. Copies and fills are string instructions, so that no compiler can turn them back
// into calls of themselves; the comparison is a plain loop, which no compiler here turns into a
// call of memcmp.
#include <cstddef>

extern "C" {

// Words first, then the odd bytes: a string instruction counts one step per element.
void* memcpy(void* destination, const void* source, std::size_t count) {
  void* result = destination;
  std::size_t words = count / 8;
  std::size_t bytes = count % 8;
  asm volatile("rep movsq\n\tmovq %%rdx, %%rcx\n\trep movsb"
               : "+D"(destination), "+S"(source), "+c"(words)
               : "d"(bytes)
               : "memory");
  return result;
}

void* memmove(void* destination, const void* source, std::size_t count) {
  void* result = destination;
  if (destination <= source) {
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
  } else {
    // Backwards, from the last byte, so that an overlapping source is read before it is written.
    auto* last = static_cast<char*>(destination) + count - 1;
    const auto* from = static_cast<const char*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(last), "+S"(from), "+c"(count) : : "memory");
  }
  return result;
}

void* memset(void* destination, int value, std::size_t count) {
  void* result = destination;
  const std::size_t pattern = 0x0101010101010101U * static_cast<unsigned char>(value);
  std::size_t words = count / 8;
  std::size_t bytes = count % 8;
  asm volatile("rep stosq\n\tmovq %%rdx, %%rcx\n\trep stosb"
               : "+D"(destination), "+c"(words)
               : "a"(pattern), "d"(bytes)
               : "memory");
  return result;
}

int memcmp(const void* left, const void* right, std::size_t count) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}
}
