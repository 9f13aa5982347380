// The two error numbers the console layer keeps for the whole run. They sit at the bottom of the
// layer, below the system calls that set one of them and the channels that set the other.
#pragma once

#include <cstdint>

namespace console {

// The error number of the most recent failed system call.
extern std::int32_t LastSystemError;

// The pending I/O error status; 0 when none is pending.
extern std::uint16_t IoErrorCode;

}  // namespace console
