#include "process/startup.h"

#include "console/channels.h"
#include "process/fault_signals.h"
#include "process/fpu.h"

namespace process {

void StartUp() {
  ResetFpu();
  InitProcess();
}

void InitProcess() {
  // Handlers first: a fault while the channels are set up is reported like any other (signal
  // safety, "Handlers before channels", docs/signal-safety.md).
  InstallFaultHandlers();
  console::SetUpStandardChannels();
  console::IoErrorCode = 0;
}

}  // namespace process
