// The two error numbers the console layer reads and sets for the whole run: the system's, which
// the kernel layer below records for every failed call, and the pending I/O error status, which
// the channels set and the I/O check clears.
#pragma once

#include <cstdint>

#include "kernel/system_calls.h"

namespace console {

// The error number of the most recent failed system call.
using kernel::LastSystemError;

// The pending I/O error status; 0 when none is pending.
extern std::uint16_t IoErrorCode;

}  // namespace console
