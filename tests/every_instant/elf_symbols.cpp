/*
 * Reads a 64-bit ELF file into memory once and keeps its function and object symbols, demangled
 * and sorted by address. The constructor does all the parsing and leaves either symbols or an
 * error text. Lookups then run on that list alone: by full demangled name to an address, or from
 * an address to a shortened routine name with an offset. Addresses are the file's own symbol
 * values, with no load offset added.
 */
#include "elf_symbols.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

namespace every_instant {

namespace {

std::string Demangled(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, so it has to be released with free, not
  // delete.
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  // A name that is not a mangled one, such as a plain C symbol, is kept as it stands.
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

template <typename T>
bool ReadAt(const std::string& file, std::uint64_t offset, T& value) {
  // Testing the offset first keeps the subtraction from wrapping; offset + sizeof(T) could
  // overflow on a corrupt header.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return true;
}

// The routine's name alone, short enough for a verdict line: no parameter list, no return type
// (a template's demangled name starts with one) and no template arguments, which for a routine
// instantiated with a lambda run longer than the line. "console::OpenStandardChannel",
// "console::(anonymous namespace)::AppendRun<...>".
std::string ShortName(const std::string& name) {
  constexpr std::string_view Anonymous = "(anonymous namespace)";
  std::string shown;
  int angles = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Must come before the tests for '(' and ' ', since this text holds both and would otherwise
    // end or clear the name. "void a::F<int>(int)" becomes "a::F<...>".
    if (angles == 0 && name.compare(i, Anonymous.size(), Anonymous) == 0) {
      shown += Anonymous;
      i += Anonymous.size() - 1;
    } else if (name[i] == '<') {
      if (angles++ == 0) shown += "<...>";
    } else if (name[i] == '>') {
      --angles;
    } else if (angles == 0 && name[i] == '(') {
      break;
    } else if (angles == 0 && name[i] == ' ') {
      shown.clear();  // what came before was the return type
    } else if (angles == 0) {
      shown += name[i];
    }
  }
  return shown;
}

std::string Hex(std::uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

SymbolTable::SymbolTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header{};
  // A file that cannot be opened reads as empty and ends here too.
  if (!ReadAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64) {
    error_ = path + ": not a 64-bit ELF file";
    return;
  }
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr table{};
    Elf64_Shdr names{};
    if (!ReadAt(file, header.e_shoff + std::uint64_t{i} * header.e_shentsize, table)) break;
    if (table.sh_type != SHT_SYMTAB) continue;
    // A symbol table's sh_link is the section index of its string table.
    if (!ReadAt(file, header.e_shoff + std::uint64_t{table.sh_link} * header.e_shentsize, names)) {
      break;
    }
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      if (!ReadAt(file, table.sh_offset + at, symbol) || symbol.st_name >= names.sh_size) continue;
      const int type = ELF64_ST_TYPE(symbol.st_info);
      if (type != STT_FUNC && type != STT_OBJECT) continue;
      const char* name = file.data() + names.sh_offset + symbol.st_name;
      symbols_.push_back({symbol.st_value, symbol.st_size, Demangled(name), type == STT_FUNC});
    }
  }
  if (symbols_.empty()) error_ = path + ": no symbol table (a stripped build?)";
  // Describe stops at the first symbol past the address, so it depends on this order.
  std::sort(symbols_.begin(), symbols_.end(),
            [](const Symbol& a, const Symbol& b) { return a.Address < b.Address; });
}

std::optional<std::uint64_t> SymbolTable::AddressOf(const std::string& name) const {
  // The name must include the parameter list, as in "process::ExitSequence()".
  const auto found = std::find_if(symbols_.begin(), symbols_.end(),
                                  [&](const Symbol& symbol) { return symbol.Name == name; });
  if (found == symbols_.end()) return std::nullopt;
  return found->Address;
}

std::string SymbolTable::Describe(std::uint64_t address) const {
  // The last routine that starts at or before the address, if the address lies inside it.
  const Symbol* holder = nullptr;
  for (const Symbol& symbol : symbols_) {
    if (symbol.Address > address) break;
    // A symbol of size 0 holds just its own address. With a routine at 0x1000 of size 0x20, 0x101f
    // lies inside and 0x1020 does not.
    if (symbol.IsCode && address - symbol.Address < std::max<std::uint64_t>(symbol.Size, 1)) {
      holder = &symbol;
    }
  }
  if (holder == nullptr) return Hex(address);
  return ShortName(holder->Name) + "+" + Hex(address - holder->Address);
}

}  // namespace every_instant
