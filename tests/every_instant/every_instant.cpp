// A fault signal at every instruction boundary of a run. For each mode the program is first
// stepped through once without a signal; then, for every boundary k, a fresh run is stopped
// after k instructions, given the mode's signal where it stands, let run out and judged against
// the signal-free run. A stop right after a `syscall` instruction lands in the narrowest windows
// there are, so nothing here depends on timing luck.
//
//   every_instant [--sample N | --show K] [--jobs N] [--mode NAME]... [PROGRAM]
//
// --sample N checks every N-th boundary and every boundary right after a system call (where the
// windows one instruction wide are); --show K runs point K alone and prints what it left;
// --jobs N spreads the points over N processes (all cores by default); --mode picks modes (pipe,
// terminal, abc, pipe-fpe; all by default). Exit status 0
// when every point passes, 1 when one fails, 2 for a usage error, 77 when nothing failed but
// this machine cannot trace a child, or give one a pseudo-terminal for the terminal mode.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "judge.h"
#include "reference.h"
#include "tests/support/descriptors.h"
#include "traced_run.h"
#include "workers.h"

namespace every_instant {

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitCannotTrace = 77;

// A run is a few thousand instructions, stepped one by one: far less than this even on a
// loaded machine. Only a run that hangs comes near it.
constexpr auto PointTimeLimit = std::chrono::seconds(30);

struct Mode {
  const char* Name;
  Surroundings Where;
  Injection Fault;
};

// The same dialogue through pipes and on terminals, the path of a run-time error of its own, and
// the other signal with its own number.
const std::vector<Mode>& AllModes() {
  static const std::vector<Mode> modes = {
      {"pipe", {"12\n18\n\n", false}, {SIGSEGV, 216}},
      {"terminal", {"12\n18\n\n", true}, {SIGSEGV, 216}},
      {"abc", {"abc\n", false}, {SIGSEGV, 216}},
      {"pipe-fpe", {"12\n18\n\n", false}, {SIGFPE, 200}},
  };
  return modes;
}

struct Options {
  std::string Program = GCDLCM_BINARY;
  std::size_t Sample = 1;
  int Jobs = 1;
  std::vector<const Mode*> Modes;
  std::optional<std::size_t> Show;
};

std::optional<std::size_t> PositiveNumber(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

const Mode* ModeNamed(const std::string& name) {
  for (const Mode& mode : AllModes()) {
    if (name == mode.Name) return &mode;
  }
  return nullptr;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  options.Jobs = static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--sample" && hasValue) {
      const auto value = PositiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      options.Sample = *value;
    } else if (option == "--jobs" && hasValue) {
      const auto value = PositiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      options.Jobs = static_cast<int>(std::min<std::size_t>(*value, 1024));
    } else if (option == "--show" && hasValue) {
      const char* text = argv[++i];
      char* end = nullptr;
      options.Show = std::strtoull(text, &end, 10);
      if (end == text || *end != '\0') return std::nullopt;
    } else if (option == "--mode" && hasValue) {
      const Mode* mode = ModeNamed(argv[++i]);
      if (mode == nullptr) return std::nullopt;
      options.Modes.push_back(mode);
    } else if (!option.empty() && option[0] != '-') {
      options.Program = option;
    } else {
      return std::nullopt;
    }
  }
  if (options.Modes.empty()) {
    for (const Mode& mode : AllModes()) options.Modes.push_back(&mode);
  }
  return options;
}

PointRun RunPoint(const std::string& program, const Mode& mode, std::size_t point,
                  const ChildWatch& watch) {
  PointRun seen;
  seen.Point = point;
  TracedRun run(program, mode.Where, watch, PointTimeLimit);
  if (!run.Started()) {
    seen.Problem = "not started: " + run.Error();
  } else if (const std::size_t stepped = run.StepTimes(point); stepped != point) {
    seen.Problem = "the run stopped being steppable after " + std::to_string(stepped) +
                   " instructions, the signal-free run went on";
  } else {
    seen.Rip = run.Registers().rip;
    seen.End = run.DeliverAndFinish(mode.Fault.Signal);
  }
  return seen;
}

// One point in full, for a look at what a failing one leaves: the verdict, the ending and both
// outputs as they came.
bool ShowPoint(const Options& options, const Mode& mode, const Reference& reference,
               const SymbolTable& symbols) {
  const std::size_t point = *options.Show;
  if (point >= reference.Steps.size()) {
    std::printf("%s: no point %zu, the run has %zu boundaries\n", mode.Name, point,
                reference.Steps.size());
    return false;
  }
  const ChildWatch watch;
  const PointRun seen = RunPoint(options.Program, mode, point, watch);
  const std::string verdict = Judge(reference, mode.Fault, seen);
  std::printf("%s: point %zu at %s: %s\n", mode.Name, point,
              symbols.Describe(reference.Steps[point].Rip).c_str(),
              verdict.empty() ? "passes" : verdict.c_str());
  const Ending& end = seen.End;
  std::printf("  %s %d, %d more signal(s)\n",
              end.TimedOut ? "hangs, killed; ended by"
              : end.Exited ? "exit status"
                           : "killed by signal",
              end.StatusOrSignal, end.SignalsTaken);
  std::printf("  stdout, %zu bytes:\n%s\n  stderr, %zu bytes:\n%s\n", end.Out.size(),
              end.Out.c_str(), end.Err.size(), end.Err.c_str());
  return verdict.empty();
}

struct Failure {
  std::size_t Point;
  std::string Reason;
};

std::string Seconds(Clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

// Failing points next to each other among those checked, with the same reason, as one window:
// what a window of the code looks like from the outside.
void PrintWindows(const std::vector<Failure>& failures, const std::vector<std::size_t>& points,
                  const Reference& reference, const SymbolTable& symbols) {
  auto adjacent = [&](std::size_t earlier, std::size_t later) {
    const auto at = std::lower_bound(points.begin(), points.end(), earlier);
    return at != points.end() && at + 1 != points.end() && *(at + 1) == later;
  };
  std::size_t first = 0;
  while (first < failures.size()) {
    std::size_t last = first;
    while (last + 1 < failures.size() && adjacent(failures[last].Point, failures[last + 1].Point) &&
           failures[last + 1].Reason == failures[first].Reason) {
      ++last;
    }
    const std::size_t from = failures[first].Point;
    const std::size_t to = failures[last].Point;
    std::printf("  window of %zu point(s), %zu to %zu, %s to %s: %s\n", last - first + 1, from, to,
                symbols.Describe(reference.Steps[from].Rip).c_str(),
                symbols.Describe(reference.Steps[to].Rip).c_str(), failures[first].Reason.c_str());
    first = last + 1;
  }
}

// In ascending order: every boundary, or every sample-th one and each right after a system call.
std::vector<std::size_t> PointsToCheck(const Reference& reference, std::size_t sample) {
  std::vector<std::size_t> points;
  for (std::size_t k = 0; k < reference.Steps.size(); ++k) {
    if (k % sample == 0 || reference.Steps[k].AfterSystemCall) points.push_back(k);
  }
  return points;
}

enum class Verdict { Passed, Failed, Skipped };

Verdict RunMode(const Mode& mode, const Options& options, const SymbolTable& symbols) {
  if (mode.Where.OutputOnTerminal) {
    if (const std::string why = test_kit::WhyNoTerminal(); !why.empty()) {
      std::printf("%s: skipped, %s\n", mode.Name, why.c_str());
      return Verdict::Skipped;
    }
  }
  const Clock::time_point start = Clock::now();
  std::string error;
  Reference reference;
  {
    const ChildWatch watch;
    reference = RecordReference(options.Program, mode.Where, symbols, watch, error);
  }
  if (reference.Steps.empty()) {
    std::printf("%s: FAILED, the signal-free run cannot be recorded: %s\n", mode.Name,
                error.c_str());
    return Verdict::Failed;
  }
  if (options.Show) {
    return ShowPoint(options, mode, reference, symbols) ? Verdict::Passed : Verdict::Failed;
  }

  const std::vector<std::size_t> points = PointsToCheck(reference, options.Sample);
  // The longest runs first, so that the last worker to finish does not start on one.
  const std::vector<std::size_t> longestFirst(points.rbegin(), points.rend());
  const std::vector<std::string> reasons = CheckInWorkers(
      longestFirst, std::min<int>(options.Jobs, static_cast<int>(points.size())),
      [&](std::size_t point, const ChildWatch& watch) {
        return Judge(reference, mode.Fault, RunPoint(options.Program, mode, point, watch));
      });

  std::vector<Failure> failures;
  for (std::size_t i = 0; i < longestFirst.size(); ++i) {
    if (!reasons[i].empty()) failures.push_back({longestFirst[i], reasons[i]});
  }
  std::reverse(failures.begin(), failures.end());
  std::printf("%s: %zu points of %zu boundaries, %zu passed, %zu failed, %s\n", mode.Name,
              points.size(), reference.Steps.size(), points.size() - failures.size(),
              failures.size(), Seconds(Clock::now() - start).c_str());
  for (const Failure& failure : failures) {
    std::printf("  point %zu at %s: %s\n", failure.Point,
                symbols.Describe(reference.Steps[failure.Point].Rip).c_str(),
                failure.Reason.c_str());
  }
  PrintWindows(failures, points, reference, symbols);
  std::fflush(stdout);
  return failures.empty() ? Verdict::Passed : Verdict::Failed;
}

int Main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: every_instant [--sample N | --show K] [--jobs N]"
                 " [--mode pipe|terminal|abc|pipe-fpe]..."
                 " [PROGRAM]\n");
    return ExitUsage;
  }
  if (const std::string why = TracingUnavailable(); !why.empty()) {
    std::printf("every_instant: skipped, this machine cannot trace a child: %s\n", why.c_str());
    return ExitCannotTrace;
  }
  const SymbolTable symbols(options->Program);
  if (!symbols.Error().empty()) {
    std::printf("every_instant: %s\n", symbols.Error().c_str());
    return ExitFailed;
  }
  const std::string which = options->Sample == 1 ? std::string("every point")
                                                 : "every " + std::to_string(options->Sample) +
                                                       "th point and each after a system call";
  std::printf("every_instant: %s, %s, %d jobs\n", options->Program.c_str(), which.c_str(),
              options->Jobs);
  bool failed = false;
  bool skipped = false;
  for (const Mode* mode : options->Modes) {
    const Verdict verdict = RunMode(*mode, *options, symbols);
    failed = failed || verdict == Verdict::Failed;
    skipped = skipped || verdict == Verdict::Skipped;
  }
  if (failed) return ExitFailed;
  return skipped ? ExitCannotTrace : 0;
}

}  // namespace

}  // namespace every_instant

int main(int argc, char** argv) { return every_instant::Main(argc, argv); }
