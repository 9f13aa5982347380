#include "console/system_error.h"

#include <cstddef>

#include "console/error_state.h"
#include "console/run_time_errors.h"

namespace console {

namespace {

struct ErrorMapping {
  std::int32_t SystemError;
  std::uint16_t IoError;
};

using namespace run_time_error;

// The numbers of failed reads and closes. A failed write passes through here too, but its number
// is DescriptorDrain's to decide (console/descriptor_transfer.cpp), which replaces this one. The
// ENOSPC and EPIPE rows are for a read or a close as well: a tracer or a seccomp filter may answer
// either call with any error number.
constexpr ErrorMapping SystemErrorTable[] = {
    {2, FileNotFound},       // ENOENT
    {4, WriteFailed},        // EINTR
    {5, WriteFailed},        // EIO
    {9, BadDescriptor},      // EBADF
    {11, WriteFailed},       // EAGAIN
    {12, OutOfMemory},       // ENOMEM
    {13, AccessDenied},      // EACCES
    {14, OutOfMemory},       // EFAULT
    {16, AccessDenied},      // EBUSY
    {17, AccessDenied},      // EEXIST
    {20, AccessDenied},      // ENOTDIR
    {21, AccessDenied},      // EISDIR
    {22, InvalidArgument},   // EINVAL
    {23, TooManyOpenFiles},  // ENFILE
    {24, TooManyOpenFiles},  // EMFILE
    {28, WriteFailed},       // ENOSPC
    {30, AccessDenied},      // EROFS
    {32, WriteFailed},       // EPIPE
    {36, PathNotFound},      // ENAMETOOLONG
    {39, AccessDenied},      // ENOTEMPTY
};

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
