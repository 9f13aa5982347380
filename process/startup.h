// How the process starts: the floating-point settings, the fault handlers and the channels, all
// before the dialogue's first statement.
#pragma once

namespace process {

void StartUp();
void InitProcess();

}  // namespace process
