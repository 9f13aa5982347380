// The fault signals that the program handles and the run-time error each one becomes: the one
// list of them. Start-up installs a handler for each signal here, in the order of its first row,
// and every handler holds all of them off; the tests take their expectations from it too, so a
// new signal is a row here and its own tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/run_time_errors.h"
#include "kernel/system_calls.h"

namespace process {

// x87 status word flags, bits 0 to 6.
namespace x87 {
inline constexpr std::uint16_t InvalidOperation = 1U << 0;
inline constexpr std::uint16_t DenormalOperand = 1U << 1;
inline constexpr std::uint16_t ZeroDivide = 1U << 2;
inline constexpr std::uint16_t Overflow = 1U << 3;
inline constexpr std::uint16_t Underflow = 1U << 4;
inline constexpr std::uint16_t Precision = 1U << 5;
inline constexpr std::uint16_t StackFault = 1U << 6;
}  // namespace x87

struct FaultRow {
  int Signal;
  std::uint16_t StatusFlags;  // the row matches when one of these is set; 0 matches always
  std::uint16_t ErrorNumber;
};

// What each handled signal means. The first matching row decides, so zero-divide wins over every
// other flag; an integer division fault leaves the x87 flags clear and falls to the last SIGFPE
// row.
inline constexpr FaultRow FaultTable[] = {
    {kernel::SigFpe, x87::ZeroDivide, console::run_time_error::DivisionByZero},
    {kernel::SigFpe, x87::Overflow, console::run_time_error::FloatingPointOverflow},
    {kernel::SigFpe, x87::Underflow, console::run_time_error::FloatingPointUnderflow},
    {kernel::SigFpe, x87::DenormalOperand, console::run_time_error::ProcessorFault},
    {kernel::SigFpe, x87::InvalidOperation | x87::Precision | x87::StackFault,
     console::run_time_error::InvalidFloatingPointOperation},
    {kernel::SigFpe, 0, console::run_time_error::DivisionByZero},
    {kernel::SigSegv, 0, console::run_time_error::ProcessorFault},
    {kernel::SigBus, 0, console::run_time_error::ProcessorFault},
    {kernel::SigIll, 0, console::run_time_error::ProcessorFault},
};

// The number for a signal that has no row, should a handler ever be called for one.
inline constexpr std::uint16_t UnknownFault = console::run_time_error::ProcessorFault;

constexpr bool FlagRowsCoverBitsZeroToSix() {
  std::uint16_t covered = 0;
  for (const FaultRow& row : FaultTable) {
    if (row.Signal == kernel::SigFpe) covered |= row.StatusFlags;
  }
  return covered == 0x7F;
}
static_assert(FlagRowsCoverBitsZeroToSix());

// Each signal's rows stand together, ending in one that always matches, so every handled signal
// has a number and is installed once.
constexpr bool RowsGroupedBySignal() {
  // By index, not by pointer: with the sanitizers on, g++ 12 does not fold a comparison of a
  // pointer into this inline table in a constant expression.
  constexpr std::size_t Rows = sizeof FaultTable / sizeof FaultTable[0];
  kernel::SignalSet finished = 0;
  for (std::size_t i = 0; i < Rows; ++i) {
    const FaultRow& row = FaultTable[i];
    if (i > 0 && FaultTable[i - 1].Signal != row.Signal) {
      if (FaultTable[i - 1].StatusFlags != 0) return false;
      finished |= kernel::SignalSetOf(FaultTable[i - 1].Signal);
    }
    if ((finished & kernel::SignalSetOf(row.Signal)) != 0) return false;
  }
  return Rows > 0 && FaultTable[Rows - 1].StatusFlags == 0;
}
static_assert(RowsGroupedBySignal());

// Every signal of the table: the mask each handler runs under, and what it lets in again.
constexpr kernel::SignalSet HandledSignals() {
  kernel::SignalSet set = 0;
  for (const FaultRow& row : FaultTable) set |= kernel::SignalSetOf(row.Signal);
  return set;
}

}  // namespace process
