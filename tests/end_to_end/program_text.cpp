/*
 * Runs the program under test on given input, builds the dialogue text a test expects, and turns
 * report text back into numbers. The expected texts are built up from the prompts, so a partial
 * run compares against a prefix of the full dialogue. Reports are matched strictly: one stray byte
 * rejects the whole text.
 */
#include "tests/end_to_end/program_text.h"

#include <cstdio>
#include <regex>
#include <utility>

namespace end_to_end {

using test_kit::Io;

test_kit::Outcome RunProgram(std::string input) {
  return test_kit::RunToEnd({ProgramPath},
                            {Io::Input(std::move(input)), Io::Capture(), Io::Capture()});
}

std::string Prompts() { return std::string(PromptA) + std::string(PromptB); }

std::string DivisorLine(std::string_view divisor) {
  return "Uoc so chung lon nhat of a va b la: " + std::string(divisor) + "\n";
}

std::string Dialogue(std::string_view a, std::string_view b, std::string_view divisor,
                     std::string_view multiple) {
  return Prompts() + DivisorLine(divisor) + "Boi so chung nho nhat of " + std::string(a) + " va " +
         std::string(b) + "\n la: " + std::string(multiple) + "\n";
}

std::optional<Report> ParseReport(const std::string& text) {
  // Line 1 with the number and the address, line 2 with the same address, the walked lines, and
  // the empty line that closes the report.
  static const std::regex whole(
      "Runtime error ([0-9]+) at \\$([0-9A-F]{16})\n  \\$\\2\n((?:  \\$[0-9A-F]{16}\n)*)\n");
  std::smatch parts;
  if (!std::regex_match(text, parts, whole)) return std::nullopt;
  Report report;
  report.Number = static_cast<unsigned>(std::stoul(parts[1]));
  report.Address = std::stoull(parts[2], nullptr, 16);
  const std::string walked = parts[3];
  // Each walked line is 20 characters: two spaces and a dollar sign, 16 digits, a newline. The
  // digits thus start at offset 3, and no lines leave Walked empty.
  for (std::size_t at = 0; at < walked.size(); at += 20) {
    report.Walked.push_back(std::stoull(walked.substr(at + 3, 16), nullptr, 16));
  }
  return report;
}

std::optional<std::vector<Report>> ParseReports(const std::string& text) {
  constexpr std::string_view Opening = "Runtime error ";
  std::vector<Report> reports;
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.compare(start, Opening.size(), Opening) != 0) return std::nullopt;
    // Searching from start + 1 skips the opening just matched. Without a later one, next is npos
    // and substr stops at the end of the text. Empty text yields an empty list, not nullopt.
    const std::size_t next = text.find(Opening, start + 1);
    const std::optional<Report> report = ParseReport(text.substr(start, next - start));
    if (!report) return std::nullopt;
    reports.push_back(*report);
    start = next == std::string::npos ? text.size() : next;
  }
  return reports;
}

std::string Hex(std::uint64_t address) {
  // The longest result takes 19 bytes: 0x, 16 digits and the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

}  // namespace end_to_end
