// The program's own symbol table, read from its ELF file: names the code address of a stop and
// finds the channel records whose fields the checker reads in the stopped program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace every_instant {

class SymbolTable {
 public:
  // Empty, with `Error()` saying why, when the file is not a 64-bit ELF file with a symbol table.
  explicit SymbolTable(const std::string& path);

  const std::string& Error() const { return error_; }
  // The address of the object or routine with this demangled name.
  std::optional<std::uint64_t> AddressOf(const std::string& name) const;
  // "routine+0xoffset" for a code address, or the bare address where no routine holds it.
  std::string Describe(std::uint64_t address) const;

 private:
  struct Symbol {
    std::uint64_t Address;
    std::uint64_t Size;
    std::string Name;
    bool IsCode;
  };
  std::vector<Symbol> symbols_;  // by address
  std::string error_;
};

}  // namespace every_instant
