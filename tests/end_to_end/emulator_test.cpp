// The program under an emulator, as it runs on hosts of another architecture: qemu-user's
// x86-64 emulator, found on the path. Each run must leave what the same run leaves natively, byte
// for byte: an emulator that enters the fault handler with another stack alignment than the
// kernel's, say, cuts every report short. `make check-emulator` runs these under another
// release's emulator too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Child;
using test_kit::Io;
using test_kit::Outcome;
using test_kit::RowName;

constexpr const char* Emulator = "qemu-x86_64";

std::optional<std::string> FoundOnThePath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct EmulatedRow : test_kit::Row {
  std::string Input;
  bool StdoutDevFull;
  int SignalAtFirstRead;  // 0 for none
  int Status;
};

Outcome RunRow(const EmulatedRow& row, const std::vector<std::string>& argv) {
  Child child(argv,
              {Io::OpenInput(row.Input),
               row.StdoutDevFull ? Io::Open("/dev/full", O_WRONLY) : Io::Capture(), Io::Capture()});
  if (row.SignalAtFirstRead != 0) {
    EXPECT_TRUE(child.WaitUntilReading()) << "no wait for the first number";
    // The emulator's sleep in the read is seen a moment before its guest can take a signal there.
    if (argv.size() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.Signal(row.SignalAtFirstRead);
  } else {
    child.EndInput();
  }
  return child.Wait();
}

class Emulated : public testing::TestWithParam<EmulatedRow> {};

TEST_P(Emulated, LeavesWhatTheNativeRunLeaves) {
  const std::optional<std::string> emulator = FoundOnThePath(Emulator);
  if (!emulator) GTEST_SKIP() << Emulator << " is not on the path (Debian's qemu-user has it)";
  const EmulatedRow& row = GetParam();
  const Outcome native = RunRow(row, {ProgramPath});
  ASSERT_TRUE(native.ExitedWith(row.Status)) << native;
  if (row.Status != 0) {
    ASSERT_TRUE(ParseReport(native.Err).has_value()) << native;
  }
  // Debian 12's qemu-user now and then dies itself of a signal sent while its guest sleeps in a
  // read, before the guest's handler is entered (on a busy processor, even after the pause): such a
  // death leaves not a byte, where a handler of the program's that fails leaves a cut report, so
  // only that run is made again.
  constexpr int Attempts = 5;
  Outcome emulated = RunRow(row, {*emulator, ProgramPath});
  for (int attempt = 1;
       attempt < Attempts && row.SignalAtFirstRead != 0 &&
       emulated.KilledBy(row.SignalAtFirstRead) && emulated.Out.empty() && emulated.Err.empty();
       ++attempt) {
    emulated = RunRow(row, {*emulator, ProgramPath});
  }
  EXPECT_TRUE(emulated.ExitedWith(row.Status)) << emulated;
  EXPECT_EQ(emulated.Out, native.Out);
  EXPECT_EQ(emulated.Err, native.Err);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Emulated,
                         testing::Values(EmulatedRow{"Dialogue", "12\n18\n\n", false, 0, 0},
                                         EmulatedRow{"ZeroByZero", "0\n0\n\n", false, 0, 200},
                                         EmulatedRow{"SegvSentDuringARead", "", false, SIGSEGV,
                                                     216},
                                         EmulatedRow{"StdoutDevFull", "12\n18\n\n", true, 0, 101}),
                         RowName{});

}  // namespace
}  // namespace end_to_end
