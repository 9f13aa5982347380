// The signal-free run of one set of surroundings, stepped from its first instruction to its end,
// with what a fault at each instruction boundary may and must leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "traced_run.h"

namespace every_instant {

// The program's state at the stop after k instructions, before instruction k runs.
struct StepFacts {
  std::uint64_t Rip = 0;
  // Bytes that instructions 0..k-1 handed to standard output, written or still buffered.
  std::int64_t Produced = 0;
  bool ReportBegun = false;      // the run has started on a report of its own
  bool AfterSystemCall = false;  // instruction k-1 was a system call
};

struct Reference {
  std::vector<StepFacts> Steps;  // Steps[k] for every boundary k from 0 to the last instruction
  Ending End;
  // Per signal, the first boundary at which the program's handler for it is in place.
  std::map<int, std::size_t> HandlerFrom;
};

// Empty `Steps` and a reason in `error` when the run cannot be stepped through or does not add up.
Reference RecordReference(const std::string& program, const Surroundings& surroundings,
                          const SymbolTable& symbols, const ChildWatch& watch, std::string& error);

}  // namespace every_instant
