// The run-time error numbers: the pending I/O error status that the console sets, and the numbers
// that the fatal path reports and ends the process with. Each number is written here only; the
// console maps the kernel's errors to the first group, process/ maps fault signals to the second,
// and tools/symbolize keeps its own copy of the fault numbers, which a test holds to
// process::FaultTable. The fault numbers and the calculator's range error, which only the floors
// above produce, stay in this one list with the console's: every number here is also an exit
// status, and this list is the one that the documents' lists of exit statuses are held to
// (tests/layout/check_copies.sh).
#pragma once

#include <cstdint>

namespace console::run_time_error {

// What MapSystemError makes of a failed read or close (console/system_error.cpp).
inline constexpr std::uint16_t FileNotFound = 2;       // ENOENT
inline constexpr std::uint16_t PathNotFound = 3;       // ENAMETOOLONG
inline constexpr std::uint16_t TooManyOpenFiles = 4;   // ENFILE, EMFILE
inline constexpr std::uint16_t AccessDenied = 5;       // EACCES, EBUSY, EEXIST, EROFS, ...
inline constexpr std::uint16_t BadDescriptor = 6;      // EBADF
inline constexpr std::uint16_t OutOfMemory = 217;      // ENOMEM, EFAULT
inline constexpr std::uint16_t InvalidArgument = 218;  // EINVAL

// A write that moves nothing, whatever the kernel said: DescriptorDrain decides it
// (console/descriptor_transfer.cpp), in place of the number the mapping gave the failed call. A
// short write is no failure: the drain sends the rest. The mapping gives this number to a read or
// close that failed with EINTR, EIO, EAGAIN, ENOSPC or EPIPE.
inline constexpr std::uint16_t WriteFailed = 101;

// A statement on a channel whose mode does not allow it.
inline constexpr std::uint16_t ChannelNotOpen = 103;
inline constexpr std::uint16_t ChannelNotOpenForInput = 104;
inline constexpr std::uint16_t ChannelNotOpenForOutput = 105;

// The token read for a number is no number, or too long to be one.
inline constexpr std::uint16_t InvalidNumber = 106;

// The fault signals' numbers (process/fault_signals.cpp).
inline constexpr std::uint16_t DivisionByZero = 200;
inline constexpr std::uint16_t FloatingPointOverflow = 205;
inline constexpr std::uint16_t FloatingPointUnderflow = 206;
inline constexpr std::uint16_t InvalidFloatingPointOperation = 207;
inline constexpr std::uint16_t ProcessorFault = 216;

// A number read that does not fit the calculator's 16 bits (calculator/calculator_main.cpp).
inline constexpr std::uint16_t NumberOutOfRange = 201;

}  // namespace console::run_time_error
