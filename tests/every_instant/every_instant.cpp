// A fault signal at every instruction boundary of a run. For each mode the program is first
// stepped through once without a signal; then, for every boundary k, a fresh run is stopped
// after k instructions, given the mode's signal where it stands, let run out and judged against
// the signal-free run. A fresh run comes to its point at full speed, with a breakpoint on the
// point's instruction that lets it pass as often as the signal-free run did before. A stop right
// after a `syscall` instruction lands in the narrowest windows there are, so nothing here depends
// on timing luck.
//
// A pair mode gives a second fault signal while the first is being handled: at each of its first
// points a fresh run is brought there, the first signal enters its handler, and the second comes at
// one step of the handler's path after another.
//
//   every_instant [--sample N | --show K [--second J]] [--pair-stride N] [--jobs N]
//                 [--mode NAME]... [PROGRAM]
//
// --sample N checks every N-th boundary, every boundary right after a system call (where the
// windows one instruction wide are) and every one in the routines that record a fatal error and
// begin its report (where the order of single stores matters); --pair-stride N takes every N-th
// boundary, and each after a system call, as a pair mode's first points (8 by default); --show K
// runs point K alone (in a pair mode with the second signal at step J of the handler) and prints
// what it left; --jobs N spreads the runs over N processes (by default JOBS from the environment,
// as every make target takes it, else the processors this process may run on); --mode picks
// modes (all by default; the usage message lists them). Exit status 0 when every point passes, 1
// when one fails, 2 for a usage error, 77 when nothing failed but this machine cannot trace a
// child, or give one a pseudo-terminal for the terminal modes.
#include <sched.h>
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
#include "tests/support/fault_signals.h"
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
  std::string Name;
  Surroundings Where;
  Injection Fault;
  // A pair mode: at each of its first points, `Fault` and then this signal at every step of
  // the first one's handler.
  std::optional<Injection> Second;
};

Injection Sent(int signal) { return {signal, test_kit::SentFaultNumber(signal)}; }

// The same dialogue through pipes and on terminals, the path of a run-time error of its own, each
// fault signal of the program's table with its own number, and writes that the kernel takes only
// in part. Then the same with a second fault signal arriving while the first is being handled:
// of another kind, and once of the same kind.
std::vector<Mode> MakeModes() {
  const Surroundings pipe{"12\n18\n\n", false};
  const Surroundings terminal{"12\n18\n\n", true};
  const Surroundings abc{"abc\n", false};
  const Surroundings pipeShort{"12\n18\n\n", false, true};
  const Surroundings abcShort{"abc\n", false, true};
  const Injection segv = Sent(SIGSEGV);
  const Injection fpe = Sent(SIGFPE);
  std::vector<Mode> modes = {
      {"pipe", pipe, segv, {}},
      {"terminal", terminal, segv, {}},
      {"abc", abc, segv, {}},
  };
  for (const int signal : test_kit::HandledSignalsInOrder()) {
    if (signal != SIGSEGV)
      modes.push_back({"pipe-" + test_kit::SignalWord(signal), pipe, Sent(signal), {}});
  }
  modes.insert(modes.end(), {
                                {"pipe-short", pipeShort, segv, {}},
                                {"abc-short", abcShort, segv, {}},
                                {"pair-pipe", pipe, segv, fpe},
                                {"pair-terminal", terminal, segv, fpe},
                                {"pair-terminal-fpe", terminal, fpe, segv},
                                {"pair-abc", abc, segv, fpe},
                                {"pair-abc-fpe", abc, fpe, segv},
                            });
  for (const int signal : test_kit::HandledSignalsInOrder()) {
    if (signal == SIGSEGV) continue;
    modes.push_back({"pair-pipe-" + test_kit::SignalWord(signal), pipe, Sent(signal),
                     signal == SIGFPE ? segv : fpe});
  }
  modes.insert(modes.end(), {
                                {"pair-pipe-same", pipe, segv, segv},
                                {"pair-pipe-short", pipeShort, segv, fpe},
                                {"pair-abc-short", abcShort, fpe, segv},
                            });
  return modes;
}

const std::vector<Mode>& AllModes() {
  static const std::vector<Mode> modes = MakeModes();
  return modes;
}

// A pair mode's first points: each right after a system call, and every this many others.
constexpr std::size_t DefaultPairStride = 8;
// The handler's path that a second signal is tried at: from its first instruction until the
// exit sequence begins, with the fault recorded and the signals let in again. Far shorter than
// this; a path that does not end within it is a verdict.
constexpr char PathEnd[] = "process::ExitSequence()";
constexpr std::size_t PathLimit = 4000;

struct Options {
  std::string Program = GCDLCM_BINARY;
  std::size_t Sample = 1;
  std::size_t PairStride = DefaultPairStride;
  int Jobs = 1;
  std::vector<const Mode*> Modes;
  std::optional<std::size_t> Show;
  std::size_t ShowSecond = 0;  // in a pair mode, the step of the first handler for --show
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

// The processors of this process's affinity mask, not every online one: under taskset, in a
// container or on a CI machine of two, more workers than that only queue for the same cores and
// slow the tests that time a child beside them.
int DefaultJobs() {
  if (const char* jobs = std::getenv("JOBS")) {
    if (const auto value = PositiveNumber(jobs))
      return static_cast<int>(std::min<std::size_t>(*value, 1024));
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(CPU_COUNT(&allowed), 1);
  return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  options.Jobs = DefaultJobs();
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--sample" && hasValue) {
      const auto value = PositiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      options.Sample = *value;
    } else if (option == "--pair-stride" && hasValue) {
      const auto value = PositiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      options.PairStride = *value;
    } else if (option == "--jobs" && hasValue) {
      const auto value = PositiveNumber(argv[++i]);
      if (!value) return std::nullopt;
      options.Jobs = static_cast<int>(std::min<std::size_t>(*value, 1024));
    } else if (option == "--show" && hasValue) {
      const char* text = argv[++i];
      char* end = nullptr;
      options.Show = std::strtoull(text, &end, 10);
      if (end == text || *end != '\0') return std::nullopt;
    } else if (option == "--second" && hasValue) {
      const char* text = argv[++i];
      char* end = nullptr;
      options.ShowSecond = std::strtoull(text, &end, 10);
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

// How many times, up to and including boundary k, the signal-free run stood where it stands at k.
std::size_t HitsAt(const Reference& reference, std::size_t point) {
  const std::uint64_t rip = reference.Steps[point].Rip;
  std::size_t hits = 0;
  for (std::size_t k = 0; k <= point; ++k) hits += reference.Steps[k].Rip == rip ? 1 : 0;
  return hits;
}

PointRun RunPoint(const std::string& program, const Mode& mode, const Reference& reference,
                  std::size_t point, const ChildWatch& watch) {
  PointRun seen;
  seen.Point = point;
  TracedRun run(program, mode.Where, watch, PointTimeLimit);
  if (!run.Started()) {
    seen.Problem = "not started: " + run.Error();
  } else if (!run.RunToHit(reference.Steps[point].Rip, HitsAt(reference, point))) {
    seen.Problem =
        "the run did not come to the point's instruction as often as the signal-free run";
  } else {
    seen.Rip = run.Registers().rip;
    seen.End = run.DeliverAndFinish(mode.Fault.Signal);
    if (!run.Error().empty()) seen.Problem = run.Error();
  }
  return seen;
}

// A fresh run brought to first point k at full speed, then into the first signal's handler.
// Empty when it got there, else why not.
std::string EnterFirstHandler(TracedRun& run, const Reference& reference, const Mode& mode,
                              std::size_t point, std::uint64_t& rip) {
  if (!run.Started()) return "not started: " + run.Error();
  if (!run.RunToHit(reference.Steps[point].Rip, HitsAt(reference, point))) {
    return "the run did not come to the point's instruction as often as the signal-free run";
  }
  rip = run.Registers().rip;
  if (run.StepIntoHandler(mode.Fault.Signal) != TracedRun::StepResult::Stopped) {
    return "the first signal did not enter a handler";
  }
  if (!run.Error().empty()) return run.Error();
  return {};
}

// The number of steps from the first handler's entry to the end of its path, for one first
// point; 0 and a reason in `why` when the path does not end.
std::size_t HandlerPathLength(const std::string& program, const Mode& mode,
                              const Reference& reference, std::size_t point, std::uint64_t end,
                              const ChildWatch& watch, std::string& why) {
  TracedRun run(program, mode.Where, watch, PointTimeLimit);
  std::uint64_t rip = 0;
  if (why = EnterFirstHandler(run, reference, mode, point, rip); !why.empty()) return 0;
  for (std::size_t steps = 0; steps < PathLimit; ++steps) {
    if (run.Registers().rip == end) return steps;
    if (run.Step() != TracedRun::StepResult::Stopped) {
      why = "the first handler's run ended before the exit sequence began";
      return 0;
    }
  }
  why = "the first handler did not come to the exit sequence within " + std::to_string(PathLimit) +
        " instructions";
  return 0;
}

PointRun RunPair(const std::string& program, const Mode& mode, const Reference& reference,
                 std::size_t point, std::size_t secondStep, const ChildWatch& watch) {
  PointRun seen;
  seen.Point = point;
  seen.SecondStep = secondStep;
  TracedRun run(program, mode.Where, watch, PointTimeLimit);
  if (seen.Problem = EnterFirstHandler(run, reference, mode, point, seen.Rip);
      !seen.Problem.empty()) {
    return seen;
  }
  if (run.StepTimes(secondStep) != secondStep) {
    seen.Problem = "the first handler's run ended before step " + std::to_string(secondStep);
    return seen;
  }
  seen.SecondRip = run.Registers().rip;
  seen.End = run.SendAndFinish(mode.Second->Signal);
  if (!run.Error().empty()) seen.Problem = run.Error();
  return seen;
}

struct Pair {
  std::size_t Point;
  std::size_t SecondStep;
};

// A pair mode's first points: the boundaries where both signals' handlers are in place, each
// right after a system call and every stride-th one.
std::vector<std::size_t> FirstPoints(const Reference& reference, const Mode& mode,
                                     std::size_t stride) {
  std::size_t from = 0;
  for (const int signal : {mode.Fault.Signal, mode.Second->Signal}) {
    const auto handler = reference.HandlerFrom.find(signal);
    if (handler == reference.HandlerFrom.end()) return {};
    from = std::max(from, handler->second);
  }
  std::vector<std::size_t> points;
  for (std::size_t k = from; k < reference.Steps.size(); ++k) {
    if (k % stride == 0 || reference.Steps[k].AfterSystemCall) points.push_back(k);
  }
  return points;
}

// One point in full, for a look at what a failing one leaves: the verdict, the ending and both
// outputs as they came.
bool ShowPoint(const Options& options, const Mode& mode, const Reference& reference,
               const SymbolTable& symbols) {
  const std::size_t point = *options.Show;
  if (point >= reference.Steps.size()) {
    std::printf("%s: no point %zu, the run has %zu boundaries\n", mode.Name.c_str(), point,
                reference.Steps.size());
    return false;
  }
  const ChildWatch watch;
  const PointRun seen =
      mode.Second ? RunPair(options.Program, mode, reference, point, options.ShowSecond, watch)
                  : RunPoint(options.Program, mode, reference, point, watch);
  const std::string verdict = mode.Second ? JudgePair(reference, mode.Fault, *mode.Second, seen)
                                          : Judge(reference, mode.Fault, seen);
  std::printf("%s: point %zu at %s", mode.Name.c_str(), point,
              symbols.Describe(reference.Steps[point].Rip).c_str());
  if (mode.Second) {
    std::printf(", second signal at step %zu, %s", options.ShowSecond,
                symbols.Describe(seen.SecondRip).c_str());
  }
  std::printf(": %s\n", verdict.empty() ? "passes" : verdict.c_str());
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

// Where the order of a few stores is all that keeps a report whole and once: the recording of a
// fatal error and the start of each report. Their windows are a few instructions wide, so a
// sample takes every boundary in them.
constexpr const char* NarrowRoutines[] = {
    "process::RecordFatalError+",
    "process::QueueReport+",
    "process::WriteFatalReport+",
};

bool InNarrowRoutine(const SymbolTable& symbols, std::uint64_t rip) {
  const std::string place = symbols.Describe(rip);
  return std::ranges::any_of(NarrowRoutines,
                             [&](const char* routine) { return place.rfind(routine, 0) == 0; });
}

// In ascending order: every boundary, or every sample-th one, each right after a system call and
// each in a narrow routine.
std::vector<std::size_t> PointsToCheck(const Reference& reference, std::size_t sample,
                                       const SymbolTable& symbols) {
  std::vector<std::size_t> points;
  for (std::size_t k = 0; k < reference.Steps.size(); ++k) {
    const StepFacts& facts = reference.Steps[k];
    if (k % sample == 0 || facts.AfterSystemCall || InNarrowRoutine(symbols, facts.Rip)) {
      points.push_back(k);
    }
  }
  return points;
}

enum class Verdict { Passed, Failed, Skipped };

// Every pair of a pair mode: the handler's path is measured once per first point, then each of
// its steps gets the second signal in a run of its own.
Verdict RunPairMode(const Mode& mode, const Options& options, const Reference& reference,
                    const SymbolTable& symbols, Clock::time_point start) {
  const auto pathEnd = symbols.AddressOf(PathEnd);
  if (!pathEnd) {
    std::printf("%s: FAILED, the program has no %s\n", mode.Name.c_str(), PathEnd);
    return Verdict::Failed;
  }
  const std::vector<std::size_t> firsts = FirstPoints(reference, mode, options.PairStride);
  const std::vector<std::string> lengths =
      CheckInWorkers(firsts, std::min<int>(options.Jobs, static_cast<int>(firsts.size())),
                     [&](std::size_t point, const ChildWatch& watch) {
                       std::string why;
                       const std::size_t length = HandlerPathLength(
                           options.Program, mode, reference, point, *pathEnd, watch, why);
                       return why.empty() ? std::to_string(length) : "!" + why;
                     });
  std::vector<Pair> pairs;
  std::vector<Failure> failures;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (lengths[i].empty() || lengths[i][0] == '!') {
      failures.push_back({firsts[i], lengths[i].empty() ? "not measured" : lengths[i].substr(1)});
      continue;
    }
    const std::size_t length = std::stoul(lengths[i]);
    for (std::size_t step = 0; step <= length; ++step) pairs.push_back({firsts[i], step});
  }
  std::vector<std::size_t> indexes(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) indexes[i] = i;
  const std::vector<std::string> reasons = CheckInWorkers(
      indexes,
      std::min<int>(options.Jobs, static_cast<int>(std::max<std::size_t>(pairs.size(), 1))),
      [&](std::size_t index, const ChildWatch& watch) {
        const Pair& pair = pairs[index];
        const PointRun seen =
            RunPair(options.Program, mode, reference, pair.Point, pair.SecondStep, watch);
        std::string verdict = JudgePair(reference, mode.Fault, *mode.Second, seen);
        if (verdict.empty()) return verdict;
        return "second signal at step " + std::to_string(pair.SecondStep) + ", " +
               symbols.Describe(seen.SecondRip) + ": " + verdict;
      });
  std::size_t failedPairs = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (reasons[i].empty()) continue;
    ++failedPairs;
    failures.push_back({pairs[i].Point, reasons[i]});
  }
  std::printf("%s: %zu first points of %zu boundaries, %zu pairs, %zu passed, %zu failed, %s\n",
              mode.Name.c_str(), firsts.size(), reference.Steps.size(), pairs.size(),
              pairs.size() - failedPairs, failedPairs, Seconds(Clock::now() - start).c_str());
  // A window of failing pairs repeats the same verdict many times; a few of them tell it.
  constexpr std::size_t Shown = 40;
  for (std::size_t i = 0; i < failures.size() && i < Shown; ++i) {
    std::printf("  point %zu at %s: %s\n", failures[i].Point,
                symbols.Describe(reference.Steps[failures[i].Point].Rip).c_str(),
                failures[i].Reason.c_str());
  }
  if (failures.size() > Shown) std::printf("  ... and %zu more\n", failures.size() - Shown);
  std::fflush(stdout);
  return failures.empty() ? Verdict::Passed : Verdict::Failed;
}

Verdict RunMode(const Mode& mode, const Options& options, const SymbolTable& symbols) {
  if (mode.Where.OutputOnTerminal) {
    if (const std::string why = test_kit::WhyNoTerminal(); !why.empty()) {
      std::printf("%s: skipped, %s\n", mode.Name.c_str(), why.c_str());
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
    std::printf("%s: FAILED, the signal-free run cannot be recorded: %s\n", mode.Name.c_str(),
                error.c_str());
    return Verdict::Failed;
  }
  if (options.Show) {
    return ShowPoint(options, mode, reference, symbols) ? Verdict::Passed : Verdict::Failed;
  }

  if (mode.Second) return RunPairMode(mode, options, reference, symbols, start);

  const std::vector<std::size_t> points = PointsToCheck(reference, options.Sample, symbols);
  // The longest runs first, so that the last worker to finish does not start on one.
  const std::vector<std::size_t> longestFirst(points.rbegin(), points.rend());
  const std::vector<std::string> reasons =
      CheckInWorkers(longestFirst, std::min<int>(options.Jobs, static_cast<int>(points.size())),
                     [&](std::size_t point, const ChildWatch& watch) {
                       return Judge(reference, mode.Fault,
                                    RunPoint(options.Program, mode, reference, point, watch));
                     });

  std::vector<Failure> failures;
  for (std::size_t i = 0; i < longestFirst.size(); ++i) {
    if (!reasons[i].empty()) failures.push_back({longestFirst[i], reasons[i]});
  }
  std::reverse(failures.begin(), failures.end());
  std::printf("%s: %zu points of %zu boundaries, %zu passed, %zu failed, %s\n", mode.Name.c_str(),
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
    std::string names;
    for (const Mode& mode : AllModes()) names += (names.empty() ? "" : "|") + mode.Name;
    std::fprintf(stderr,
                 "usage: every_instant [--sample N | --show K [--second J]] [--pair-stride N]"
                 " [--jobs N] [--mode %s]... [PROGRAM]\n",
                 names.c_str());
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
