// The way from the kernel's error numbers to the program's I/O error numbers.
#pragma once

#include <cstdint>

namespace console {

// Turns LastSystemError into an I/O error number and makes it pending.
void MapSystemError();
// The translation alone, for a table-driven look at it.
std::uint16_t IoErrorForSystemError(std::int32_t error);

}  // namespace console
