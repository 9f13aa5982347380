#include "reference.h"

#include <cstddef>
#include <optional>

#include "console/text_rec.h"

namespace every_instant {

namespace {

// A leading field of a channel record, read in the stopped program. It has not moved since the
// first build of the program, so older builds are read the same way.
constexpr std::uint64_t BufferIndexField = offsetof(console::TextRec, BufferIndex);

constexpr std::uint64_t SysWrite = 1;
constexpr std::uint64_t SysRtSigaction = 13;
constexpr int StandardError = 2;

struct PendingCall {
  std::uint64_t Number;
  std::uint64_t First;
};

// Follows one channel's buffer index from stop to stop: every rise is bytes stored into the
// buffer; a drain sets it back to 0 and stores nothing.
class BufferWatch {
 public:
  explicit BufferWatch(std::uint64_t record) : record_(record) {}
  std::int64_t Rise(const TracedRun& run) {
    const auto index = static_cast<std::int64_t>(run.PeekWord(record_ + BufferIndexField));
    const std::int64_t rise = index > last_ ? index - last_ : 0;
    last_ = index;
    return rise;
  }

 private:
  std::uint64_t record_;
  std::int64_t last_ = 0;
};

bool IsSystemCall(const TracedRun& run, std::uint64_t rip) {
  return (run.PeekWord(rip) & 0xFFFF) == 0x050F;  // 0F 05
}

}  // namespace

Reference RecordReference(const std::string& program, const Surroundings& surroundings,
                          const SymbolTable& symbols, const ChildWatch& watch, std::string& error) {
  Reference reference;
  const auto consoleOut = symbols.AddressOf("console::ConsoleOut");
  const auto diagnosticErr = symbols.AddressOf("console::DiagnosticErr");
  if (!consoleOut || !diagnosticErr) {
    error = "the program has no console::ConsoleOut or console::DiagnosticErr";
    return reference;
  }
  // Stepping is slow; a run of a few thousand instructions still ends well inside this.
  TracedRun run(program, surroundings, watch, std::chrono::seconds(60));
  if (!run.Started()) {
    error = run.Error();
    return reference;
  }
  BufferWatch out(*consoleOut), diagnostic(*diagnosticErr);
  StepFacts facts;
  std::optional<PendingCall> call;
  for (;;) {
    const user_regs_struct registers = run.Registers();
    facts.Rip = registers.rip;
    facts.AfterSystemCall = call.has_value();
    if (call && call->Number == SysWrite && call->First == StandardError &&
        static_cast<long long>(registers.rax) > 0) {
      facts.ReportBegun = true;
    }
    if (call && call->Number == SysRtSigaction && registers.rax == 0) {
      reference.HandlerFrom.emplace(static_cast<int>(call->First), reference.Steps.size());
    }
    facts.Produced += out.Rise(run);
    if (diagnostic.Rise(run) > 0) facts.ReportBegun = true;
    reference.Steps.push_back(facts);

    call.reset();
    if (IsSystemCall(run, registers.rip)) call = PendingCall{registers.rax, registers.rdi};
    const TracedRun::StepResult step = run.Step();
    if (step == TracedRun::StepResult::Ended) break;
    if (step != TracedRun::StepResult::Stopped) {
      error = step == TracedRun::StepResult::TimedOut
                  ? "the signal-free run did not end in time"
                  : "the signal-free run took signal " + std::to_string(run.StopSignal()) + " at " +
                        symbols.Describe(registers.rip);
      reference.Steps.clear();
      return reference;
    }
  }
  reference.End = run.Collect();
  // The rule that says what a point must keep has to account for the whole output.
  if (reference.Steps.back().Produced != static_cast<std::int64_t>(reference.End.Out.size())) {
    error = "standard output holds " + std::to_string(reference.End.Out.size()) +
            " bytes, the buffer took " + std::to_string(reference.Steps.back().Produced);
    reference.Steps.clear();
  }
  return reference;
}

}  // namespace every_instant
