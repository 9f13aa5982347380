// Fatal run-time errors raised by the dialogue itself: what the report says, where its addresses
// point in the built program, and where the report lands next to the calculator's text.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/end_to_end/program_text.h"
#include "tests/support/child.h"
#include "tests/support/descriptors.h"
#include "tests/support/rows.h"

namespace end_to_end {
namespace {

using test_kit::Child;
using test_kit::Io;
using test_kit::milliseconds;
using test_kit::Outcome;
using test_kit::OwnedFd;
using test_kit::RowName;
using test_kit::RunToEnd;
using test_kit::Stream;
using test_kit::TempFile;

// The outermost function of each address, from the program's line tables and symbols.
std::vector<std::string> FunctionsOf(const std::vector<std::uint64_t>& addresses) {
  std::vector<std::string> argv = {"addr2line", "-a", "-f", "-i", "-e", ProgramPath};
  for (const std::uint64_t address : addresses) argv.push_back(Hex(address));
  const Outcome outcome = RunToEnd(argv, {Io::Input(""), Io::Capture(), Io::Capture()});
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  // Each address comes back as its own line, then a function and a place for every level of
  // inlining, innermost first.
  std::vector<std::string> functions;
  std::istringstream lines(outcome.Out);
  std::string line;
  bool isFunction = false;
  while (std::getline(lines, line)) {
    if (line.rfind("0x", 0) == 0) {
      functions.emplace_back();
      isFunction = true;
    } else if (isFunction && !functions.empty()) {
      functions.back() = line;
      isFunction = false;
    } else {
      isFunction = true;
    }
  }
  return functions;
}

struct Instruction {
  std::string Symbol;    // the symbol that the address lies in
  std::string Mnemonic;  // the instruction that starts at the address
};

Instruction InstructionAt(std::uint64_t address) {
  const Outcome outcome =
      RunToEnd({"objdump", "-d", "--no-show-raw-insn", "--start-address=" + Hex(address),
                "--stop-address=" + Hex(address + 16), ProgramPath},
               {Io::Input(""), Io::Capture(), Io::Capture()});
  EXPECT_TRUE(outcome.ExitedWith(0)) << outcome;
  static const std::regex symbol("<([^+>]+)(\\+0x[0-9a-f]+)?>:");
  static const std::regex instruction("^ *([0-9a-f]+):\\s+([a-z0-9.]+)");
  Instruction found;
  std::istringstream lines(outcome.Out);
  std::string line;
  std::smatch parts;
  while (std::getline(lines, line)) {
    if (found.Symbol.empty() && std::regex_search(line, parts, symbol)) found.Symbol = parts[1];
    if (std::regex_search(line, parts, instruction) &&
        std::stoull(parts[1], nullptr, 16) == address) {
      found.Mnemonic = parts[2];
      break;
    }
  }
  return found;
}

struct FatalCase : test_kit::Row {
  std::string Input;
  int Number;
  std::string Out;
  bool AtDivision;  // reported at the faulting division rather than after a call
};

class FatalErrorTest : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalErrorTest, ReportsInCalculatorMain) {
  const FatalCase& row = GetParam();
  const Outcome outcome = RunProgram(row.Input);
  EXPECT_TRUE(outcome.ExitedWith(row.Number)) << outcome;
  EXPECT_EQ(outcome.Out, row.Out);

  const std::optional<Report> report = ParseReport(outcome.Err);
  ASSERT_TRUE(report.has_value()) << "no report in " << testing::PrintToString(outcome.Err);
  EXPECT_EQ(report->Number, static_cast<unsigned>(row.Number));
  // The dialogue runs in CalculatorMain, which the entry stub calls: one frame to walk.
  ASSERT_EQ(report->Walked.size(), 1U) << outcome.Err;
  EXPECT_EQ(FunctionsOf({report->Address, report->Walked[0]}),
            (std::vector<std::string>{"CalculatorMain", "_start"}))
      << outcome.Err;
  if (row.AtDivision) {
    const Instruction instruction = InstructionAt(report->Address);
    EXPECT_EQ(instruction.Symbol, "CalculatorMain");
    EXPECT_TRUE(std::regex_match(instruction.Mnemonic, std::regex("i?div[lq]?")))
        << "at " << Hex(report->Address) << ": " << instruction.Mnemonic;
  }
}

const FatalCase FatalCases[] = {
    {"LettersForA", "abc\n", 106, std::string(PromptA), false},
    {"LettersForB", "12\nxyz\n", 106, Prompts(), false},
    {"TokenAbove255Characters", std::string(300, '0') + "5\n", 106, std::string(PromptA), false},
    {"BothZero", "0\n0\n\n", 200, Prompts() + DivisorLine("0"), true},
    {"EmptyInput", "", 200, Prompts() + DivisorLine("0"), true},
    {"AboveRange", "65548\n18\n\n", 201, std::string(PromptA), false},
    {"JustAboveRange", "32768\n", 201, std::string(PromptA), false},
    {"JustBelowRange", "-32769\n", 201, std::string(PromptA), false},
    {"Largest64Bit", "9223372036854775807\n", 201, std::string(PromptA), false},
    {"AboveRangeForB", "12\n40000\n\n", 201, Prompts(), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FatalErrorTest, testing::ValuesIn(FatalCases), RowName{});

// Both descriptors on one file: the exit sequence flushes the calculator's channel before the
// report's.
TEST(ReportPlacement, SharedFileHasTextBeforeReport) {
  TempFile file;
  const OwnedFd shared(open(file.Path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  ASSERT_TRUE(shared.IsOpen());
  const Outcome outcome = RunToEnd(
      {ProgramPath}, {Io::Input("abc\n"), Io::Borrow(shared.Get()), Io::Borrow(shared.Get())});
  EXPECT_TRUE(outcome.ExitedWith(106)) << outcome;
  const std::string contents = file.Contents();
  ASSERT_EQ(contents.substr(0, PromptA.size()), PromptA) << contents;
  const std::optional<Report> report = ParseReport(contents.substr(PromptA.size()));
  ASSERT_TRUE(report.has_value()) << contents;
  EXPECT_EQ(report->Number, 106U);
}

// Standard error on a terminal, standard output in a file. With the terminal's output stopped
// (Ctrl-S) the program must sit in its first write of the report while the file is still empty.
TEST(ReportPlacement, TerminalGetsReportBeforeFileGetsText) {
  TEST_KIT_SKIP_WITHOUT_TERMINAL();
  TempFile file;
  Child child({ProgramPath},
              {Io::Terminal(), Io::Open(file.Path(), O_WRONLY | O_TRUNC), Io::Terminal()});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.WaitUntilReading());
  // The terminal takes Ctrl-S before the line after it is there to be read, so the program
  // cannot get to the report before the output is stopped.
  child.Type(
      "\x13"
      "abc\n");
  constexpr long Write = 1;
  ASSERT_TRUE(child.WaitUntilBlockedIn(Write, 2)) << "no write on standard error held up";
  EXPECT_EQ(file.Contents(), "") << "the calculator's text reached the file before the report";
  EXPECT_EQ(child.Collect(Stream::Terminal, 1, milliseconds{50}), "");
  child.Type("\x11");

  const Outcome outcome = child.Wait();
  EXPECT_TRUE(outcome.ExitedWith(106)) << outcome;
  EXPECT_EQ(file.Contents(), PromptA);
  const std::optional<Report> report = ParseReport(outcome.Terminal);
  ASSERT_TRUE(report.has_value()) << testing::PrintToString(outcome.Terminal);
  EXPECT_EQ(report->Number, 106U);
}

}  // namespace
}  // namespace end_to_end
