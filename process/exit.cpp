#include "process/exit.h"

#include "console/channels.h"
#include "console/write.h"
#include "kernel/system_calls.h"
#include "process/fatal_error.h"
#include "process/report_queue.h"

namespace process {

constinit std::int32_t ExitStatus = 0;
constinit std::int32_t ExitPasses = 0;

namespace {

// Every fault inside the exit sequence starts it again, one level deeper on the same stack; after
// this many passes the report is given up, the channels are flushed once more with what they
// hold, and the run ends with the status it has (signal safety, "Bounded exit passes",
// docs/signal-safety.md). A pass that a signal sent from outside starts is not counted: such a
// signal does not come back on every pass as a fault of the sequence's own may, and a burst of
// them would use the passes up before any of them wrote a byte.
constexpr std::int32_t ExitPassLimit = 4;

// The exit order of the output channels; the two that nothing writes to are flushed as well
// (see channels.h).
console::TextRec* const StandardOutputs[] = {
    &console::ConsoleOut,
    &console::ConsoleErr,
    &console::DiagnosticOut,
    &console::DiagnosticErr,
};

// Keeps the first failure of the exit sequence and clears it from the channels' view, so that
// one channel's failure does not cost the others their text.
std::uint16_t SetAsideIoError(std::uint16_t firstError) {
  const std::uint16_t pending = console::IoErrorCode;
  console::IoErrorCode = 0;
  return firstError != 0 ? firstError : pending;
}

// Past the passes that write reports, the faults that keep coming still queue theirs, which no
// pass writes: the run ends with the number of the last report it gave, not the newest error's,
// so that the last report printed and the status agree.
void EndWithTheLastReportGiven() {
  const std::uint16_t number = LastReportGivenNumber();
  if (number != 0) ExitStatus = number;
}

}  // namespace

[[gnu::noinline]] void EndProgram() {
  ++ExitPasses;
  if (ExitPasses <= ExitPassLimit) {
    ExitSequence();
  } else {
    EndWithTheLastReportGiven();
    if (ExitPasses == ExitPassLimit + 1) FlushStandardOutputs();
  }
  FinalExit();
}

[[gnu::noinline]] void EndProgramWithStatus(std::int32_t status) {
  ExitStatus = status > 255 ? 255 : status;
  EndProgram();
}

// Leaves the first failure of the report or of any flush pending.
void FlushStandardOutputs() {
  std::uint16_t firstError = SetAsideIoError(0);
  for (console::TextRec* channel : StandardOutputs) {
    if (channel->ChannelMode == console::ModeOutput) console::FlushChannel(*channel);
    firstError = SetAsideIoError(firstError);
  }
  console::IoErrorCode = firstError;
}

[[gnu::noinline]] void ExitSequence() {
  // A fault may come before start-up has opened every channel: a signal pending from the first
  // instruction, let in by the unblock, or one during the terminal tests. Its report still goes
  // to standard error (signal safety, "Handlers before channels", docs/signal-safety.md). After
  // start-up this finds every channel open and makes no call.
  console::OpenStandardChannelsLeftClosed();
  WriteFatalReport();
  FlushStandardOutputs();
  // Output lost at exit is a failure of the run: a run that had none so far ends with it, and
  // the sequence starts again to report it. A run already failing keeps its first error.
  if (!FatalErrorRecorded()) CheckIo();
}

// The kernel is given the status's low 16 bits. The program's own statuses are 0 to 255, where
// the mask changes nothing; the cap is an upper one only, though, and a negative status asked of
// EndProgramWithStatus reaches exit_group as 65535 for -1, not as -1.
void FinalExit() { kernel::ExitGroup(static_cast<std::uint32_t>(ExitStatus) & 0xFFFF); }

}  // namespace process
