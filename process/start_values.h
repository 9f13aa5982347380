// What the kernel hands the process at its start.
#pragma once

#include <cstdint>

namespace process {

// Read by nothing: the dialogue takes no arguments and reads no environment. The entry records
// them all the same, as it records the ceiling, at the cost of three stores.
extern std::int64_t ArgumentCount;
extern char** ArgumentVector;
extern char** EnvironmentVector;
// No frame of the program lies at or above it: the back-trace walk stops below it.
extern std::uintptr_t StackCeiling;

// `initialStack` is the stack pointer as the kernel left it: the argument count, then the
// argument vector with its null entry, then the environment vector.
extern "C" void RecordStartValues(std::uintptr_t* initialStack);

}  // namespace process
