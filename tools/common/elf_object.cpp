/*
 * Turns the bytes of an ELF32 i386 file into lists of sections, symbols and relocations. read_elf
 * keeps a copy of the bytes, fills the section list, names the sections, then reads the symbols
 * and relocations, which rest on that list. A failed parse leaves the object partly filled, with
 * the reason in error. The lookups on ElfObject go back to the kept bytes through the section
 * offsets, so bytes and sections must stay as read_elf left them.
 */
#include "elf_object.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumo_tools {
namespace {

struct Bytes {
  const std::vector<uint8_t> &b;
  // The sum is taken in 64 bits: 0xfffffff0 plus 0x20 gives 0x100000010, where 32 bits would wrap
  // to 0x10 and pass.
  bool fits(uint64_t off, uint64_t len) const { return off + len <= b.size(); }
  // Assembled byte by byte, so the host's byte order and the alignment of o do not matter. The
  // index is not checked here; callers check the range first.
  uint16_t u16(size_t o) const { return uint16_t(b[o] | b[o + 1] << 8); }
  uint32_t u32(size_t o) const { return u16(o) | uint32_t(u16(o + 2)) << 16; }
};

// ok is only ever cleared, so the caller sets it to true beforehand. An offset beyond the table,
// or a string with no NUL before the table's end, clears it.
std::string c_string(const std::vector<uint8_t> &b, const ElfSection &strtab,
                     uint32_t off, bool &ok) {
  if (off >= strtab.size) {
    ok = false;
    return "";
  }
  size_t start = strtab.offset + off, end = strtab.offset + strtab.size;
  size_t i = start;
  while (i < end && b[i])
    i++;
  if (i == end) {
    ok = false;
    return "";
  }
  return std::string(reinterpret_cast<const char *>(&b[start]), i - start);
}

} // namespace

// The first section of that name wins. The pointer leads into sections and lasts only until that
// vector changes.
const ElfSection *ElfObject::find(const std::string &name) const {
  for (const ElfSection &s : sections)
    if (s.name == name)
      return &s;
  return nullptr;
}

std::vector<std::string> ElfObject::strings(const std::string &section) const {
  std::vector<std::string> out;
  const ElfSection *s = find(section);
  if (!s || s->type == SHT_NOBITS)
    return out;
  size_t pos = s->offset, end = s->offset + s->size;
  // "a", "b", an empty string, "c" gives just a and b. A last string without its NUL still counts
  // and ends with the section.
  while (pos < end && bytes[pos]) {
    size_t i = pos;
    while (i < end && bytes[i])
      i++;
    out.emplace_back(reinterpret_cast<const char *>(&bytes[pos]), i - pos);
    pos = i + 1;
  }
  return out;
}

bool read_elf(const std::vector<uint8_t> &bytes, ElfObject &out, std::string &error) {
  Bytes b{bytes};
  out = ElfObject{};
  out.bytes = bytes;
  // The size test has to come first, because the header reads here and below index into these 52
  // bytes.
  if (!b.fits(0, 52) ||
      std::memcmp(bytes.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      bytes[4] != 1 || bytes[5] != 1 || b.u16(18) != 3) {
    error = "not an ELF32 i386 little-endian file";
    return false;
  }
  out.type = b.u16(16);
  uint32_t shoff = b.u32(32), shentsize = b.u16(46), shnum = b.u16(48),
           shstrndx = b.u16(50);
  // Entries may be larger than the 40 bytes read from each, so shentsize is the stride. A file
  // without section headers passes with empty lists.
  if (shnum && (shentsize < 40 || !b.fits(shoff, uint64_t(shnum) * shentsize))) {
    error = "section headers lie outside the file";
    return false;
  }
  std::vector<uint32_t> names;
  for (uint32_t i = 0; i < shnum; i++) {
    size_t o = shoff + size_t(i) * shentsize;
    ElfSection s{"",
                 b.u32(o + 4),
                 b.u32(o + 8),
                 b.u32(o + 12),
                 b.u32(o + 16),
                 b.u32(o + 20),
                 b.u32(o + 24),
                 b.u32(o + 28),
                 b.u32(o + 32),
                 b.u32(o + 36)};
    // A NOBITS section occupies no room in the file, so its size may well exceed it.
    if (s.type != SHT_NOBITS && !b.fits(s.offset, s.size)) {
      error = "section " + std::to_string(i) + " lies outside the file";
      return false;
    }
    names.push_back(b.u32(o));
    out.sections.push_back(s);
  }
  // Naming waits for the whole list, since the name table can come after sections it names.
  if (shstrndx < shnum) {
    for (size_t i = 0; i < out.sections.size(); i++) {
      bool ok = true;
      out.sections[i].name = c_string(bytes, out.sections[shstrndx], names[i], ok);
      if (!ok) {
        error = "bad section name";
        return false;
      }
    }
  }
  for (const ElfSection &s : out.sections) {
    if (s.type != SHT_SYMTAB)
      continue;
    if (s.entsize < 16 || s.link >= shnum) {
      error = "bad symbol table";
      return false;
    }
    for (uint32_t o = 0; o + s.entsize <= s.size; o += s.entsize) {
      size_t e = s.offset + o;
      bool ok = true;
      ElfSymbol sym{c_string(bytes, out.sections[s.link], b.u32(e), ok), b.u32(e + 4),
                    b.u32(e + 8), bytes[e + 12], b.u16(e + 14)};
      // Offset 0 stands for no name, so a lookup that fails there leaves the symbol unnamed
      // instead of rejecting the file.
      if (!ok && b.u32(e) != 0) {
        error = "bad symbol name";
        return false;
      }
      out.symbols.push_back(sym);
    }
    break;
  }
  for (const ElfSection &s : out.sections) {
    if (s.type != SHT_REL && s.type != SHT_RELA)
      continue;
    uint32_t entsize = s.type == SHT_RELA ? 12 : 8;
    for (uint32_t o = 0; o + entsize <= s.size; o += entsize) {
      // The low byte is the type, the rest the symbol index: 0x502 is type 2 against symbol 5.
      uint32_t info = b.u32(s.offset + o + 4);
      out.relocs.push_back({s.info, b.u32(s.offset + o), info & 0xff, info >> 8});
    }
  }
  return true;
}

bool read_file(const std::string &name, std::vector<uint8_t> &out, std::string &error) {
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    error = "cannot open `" + name + "': " + std::strerror(errno);
    return false;
  }
  out.clear();
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = "cannot read `" + name + "': " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return true;
}

} // namespace lumo_tools
