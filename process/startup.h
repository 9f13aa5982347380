// How the process starts: the floating-point settings, the fault handlers and the channels, all
// before the dialogue's first statement.
#pragma once

namespace process {

void StartUp();
// Installs the fault handlers, opens the standard channels and clears IoErrorCode.
void InitProcess();

}  // namespace process
