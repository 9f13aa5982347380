// The program under test and what it writes: the dialogue's texts and the shape of the fatal
// error report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child.h"

namespace end_to_end {

// The program under test.
inline constexpr const char* ProgramPath = GCDLCM_BINARY;

// The program with the given standard input, standard output and error captured.
test_kit::Outcome RunProgram(std::string input);

inline constexpr std::string_view PromptA = "Cho biet so a: ";
inline constexpr std::string_view PromptB = "Cho biet so b: ";

// Both prompts, as a pipe or file receives them when the run goes on past the second one.
std::string Prompts();

// The divisor's line, the last one before the division.
std::string DivisorLine(std::string_view divisor);

// The whole text of a run that ends normally, with the numbers as printed.
std::string Dialogue(std::string_view a, std::string_view b, std::string_view divisor,
                     std::string_view multiple);

// A fatal error report, taken apart.
struct Report {
  unsigned Number = 0;
  std::uint64_t Address = 0;          // line 1, repeated on line 2
  std::vector<std::uint64_t> Walked;  // the back-trace lines after line 2
};

// The report when the text is exactly one, with every line in its form; nothing otherwise.
std::optional<Report> ParseReport(const std::string& text);
// Standard error taken apart into its reports; nothing when any part of it is not a whole report.
std::optional<std::vector<Report>> ParseReports(const std::string& text);

std::string Hex(std::uint64_t address);

}  // namespace end_to_end
