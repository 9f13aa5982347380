// How every run ends, normally or after a fatal error.
#pragma once

#include <cstdint>

namespace process {

extern std::int32_t ExitStatus;

[[noreturn]] void EndProgram();
// Statuses above 255 end as 255.
[[noreturn]] void EndProgramWithStatus(std::int32_t status);
void ExitSequence();
void FlushStandardOutputs();
[[noreturn]] void FinalExit();

}  // namespace process
