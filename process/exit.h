// How every run ends, normally or after a fatal error.
#pragma once

#include <cstdint>

namespace process {

extern std::int32_t ExitStatus;
// The passes of the exit sequence begun so far that count against the bound on a fault's loop;
// EndProgram counts each, and the handler of a signal sent from outside takes its own back.
extern std::int32_t ExitPasses;

[[noreturn]] void EndProgram();
// Statuses above 255 end as 255.
[[noreturn]] void EndProgramWithStatus(std::int32_t status);
void ExitSequence();
void FlushStandardOutputs();
[[noreturn]] void FinalExit();

}  // namespace process
