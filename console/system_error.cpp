/*
 * Translates kernel error numbers into I/O error numbers by searching a constant table row by row.
 * MapSystemError reads the last recorded number and overwrites the pending status, so it must run
 * before another failing call replaces that number. Compile-time checks guard the table's row
 * count and order.
 */
#include "console/system_error.h"

#include <cstddef>

#include "console/error_state.h"

namespace console {

namespace {

struct ErrorMapping {
  std::int32_t SystemError;
  std::uint16_t IoError;
};

constexpr ErrorMapping SystemErrorTable[] = {
    {2, 2},     // ENOENT
    {4, 101},   // EINTR
    {5, 101},   // EIO
    {9, 6},     // EBADF
    {11, 101},  // EAGAIN
    {12, 217},  // ENOMEM
    {13, 5},    // EACCES
    {14, 217},  // EFAULT
    {16, 5},    // EBUSY
    {17, 5},    // EEXIST
    {20, 5},    // ENOTDIR
    {21, 5},    // EISDIR
    {22, 218},  // EINVAL
    {23, 4},    // ENFILE
    {24, 4},    // EMFILE
    {28, 101},  // ENOSPC
    {30, 5},    // EROFS
    {32, 101},  // EPIPE
    {36, 3},    // ENAMETOOLONG
    {39, 5},    // ENOTEMPTY
};
static_assert(sizeof SystemErrorTable / sizeof SystemErrorTable[0] == 20);

constexpr bool IsAscending() {
  for (std::size_t i = 1; i < sizeof SystemErrorTable / sizeof SystemErrorTable[0]; ++i) {
    // Equal neighbours fail too: the search would never reach the second of two rows.
    if (SystemErrorTable[i - 1].SystemError >= SystemErrorTable[i].SystemError) return false;
  }
  return true;
}
static_assert(IsAscending(), "one row per error number");

}  // namespace

std::uint16_t IoErrorForSystemError(std::int32_t error) {
  for (const ErrorMapping& row : SystemErrorTable) {
    if (row.SystemError == error) return row.IoError;
  }
  // A number without a row passes through, cut to 16 bits: 110 stays 110.
  return static_cast<std::uint16_t>(error);
}

void MapSystemError() { IoErrorCode = IoErrorForSystemError(LastSystemError); }

}  // namespace console
