// What the tests expect of the fault signals, taken from the program's one list of them
// (process/fault_table.h), so that a new row there changes these with it and leaves only its own
// tests to write.
#pragma once

#include <signal.h>
#include <string.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "process/fault_table.h"

namespace test_kit {

// Each handled signal once, in the order start-up installs them: that of its first row.
inline std::vector<int> HandledSignalsInOrder() {
  std::vector<int> signals;
  for (const process::FaultRow& row : process::FaultTable) {
    if (signals.empty() || signals.back() != row.Signal) signals.push_back(row.Signal);
  }
  return signals;
}

// The number a signal that carries no x87 flags becomes, as when it is sent rather than raised.
inline std::uint16_t SentFaultNumber(int signal) {
  for (const process::FaultRow& row : process::FaultTable) {
    if (row.Signal == signal && row.StatusFlags == 0) return row.ErrorNumber;
  }
  return process::UnknownFault;
}

// The signal's name without its SIG, as strace prints it in a set: "SEGV".
inline std::string SignalAbbreviation(int signal) {
  const char* name = sigabbrev_np(signal);
  return name == nullptr ? std::to_string(signal) : name;
}

// The same in lower case, for the name of a test row or a mode: "segv".
inline std::string SignalWord(int signal) {
  std::string word = SignalAbbreviation(signal);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

// The handled signals as strace prints a set of them: by number, "[ILL BUS FPE SEGV]".
inline std::string StraceSignalSet() {
  std::string set;
  for (int signal = 1; signal < NSIG; ++signal) {
    if ((process::HandledSignals() & kernel::SignalSetOf(signal)) == 0) continue;
    set += (set.empty() ? "" : " ") + SignalAbbreviation(signal);
  }
  return "[" + set + "]";
}

}  // namespace test_kit
