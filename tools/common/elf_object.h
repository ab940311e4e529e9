// Reading ELF32 i386 objects in the host tools (image maker, plug-in
// check).  Every range is checked; a damaged file is reported, not read.
#ifndef LUMO_TOOLS_ELF_OBJECT_H
#define LUMO_TOOLS_ELF_OBJECT_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumo_tools {

struct ElfSection {
  std::string name;
  uint32_t type, flags, addr, offset, size, link, info, align, entsize;
};

struct ElfSymbol {
  std::string name;
  uint32_t value, size;
  uint8_t info;
  uint16_t shndx;
  unsigned type() const { return info & 0xf; }
  unsigned bind() const { return info >> 4; }
};

struct ElfReloc {
  unsigned section; // the section the relocation applies to
  uint32_t offset;
  uint32_t type;
  uint32_t symbol;
};

struct ElfObject {
  uint16_t type = 0;
  std::vector<uint8_t> bytes;
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;
  std::vector<ElfReloc> relocs;

  const ElfSection *find(const std::string &name) const;
  // The NUL-separated strings of a section (.moddeps), empty ones ending it.
  std::vector<std::string> strings(const std::string &section) const;
};

constexpr uint32_t SHT_SYMTAB = 2, SHT_RELA = 4, SHT_NOBITS = 8, SHT_REL = 9;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xfff1, SHN_COMMON = 0xfff2;

// Parses an ELF32 little-endian i386 file; false with a message on error.
bool read_elf(const std::vector<uint8_t> &bytes, ElfObject &out, std::string &error);
bool read_file(const std::string &name, std::vector<uint8_t> &out, std::string &error);

} // namespace lumo_tools

#endif
