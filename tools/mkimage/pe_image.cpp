// ELF32 i386 executable (linked with -q) -> PE32 EFI application.
//
// Layout of the output: headers in the first page, then the kernel's
// allocated sections at their linked addresses relative to the link base
// (text first, data after), then "mods" and ".reloc", each page-aligned in
// memory and 512-aligned in the file.  Base relocations come from the
// R_386_32 entries the linker kept; PC-relative ones need none.
#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "byte_io.h"

#include <lumo/safemath.h>

namespace mkimage {
namespace {

constexpr uint32_t kSectionAlign = 0x1000;
constexpr uint32_t kFileAlign = 0x200;
constexpr uint32_t kPeOffset = 0x80; // the kernel reads its header there
// Room for 16 section headers: the table starts at 0x80 + 4 + 20 + 0xe0 = 0x178, and 16 * 40 bytes
// more end at 0x3f8.
constexpr uint32_t kHeadersSize = 0x400;

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8, SHT_REL = 9;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint32_t R_386_NONE = 0, R_386_32 = 1, R_386_PC32 = 2;
constexpr uint16_t SHN_ABS = 0xfff1;

using lumo::align_up;

// The ten words of an ELF32 section header in file order; read_sections fills them by position, so
// the order must stay.
struct Section {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

struct OutSection {
  char name[8];
  uint32_t rva, vsize;
  std::vector<uint8_t> data;
  uint32_t characteristics;
};

bool read_sections(const std::vector<uint8_t> &elf, std::vector<Section> &secs,
                   uint32_t &entry, std::string &error) {
  // 52 bytes are a whole ELF32 header, so the size is tested before the fixed offsets below are
  // read.
  if (elf.size() < 52 ||
      std::memcmp(elf.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      elf[4] != 1 || elf[5] != 1) {
    error = "kernel is not a 32-bit little-endian ELF file";
    return false;
  }
  if (get16(elf, 16) != 2 || get16(elf, 18) != 3) {
    error = "kernel is not an i386 executable";
    return false;
  }
  entry = get32(elf, 24);
  uint32_t shoff = get32(elf, 32);
  uint32_t shentsize = get16(elf, 46), shnum = get16(elf, 48);
  // Entries larger than the 40 bytes used are accepted and stepped over by shentsize. The sum is
  // made in 64 bits, as it could wrap in 32 and pass.
  if (shentsize < 40 || uint64_t(shoff) + uint64_t(shnum) * shentsize > elf.size()) {
    error = "kernel section headers lie outside the file";
    return false;
  }
  for (uint32_t i = 0; i < shnum; i++) {
    size_t o = shoff + i * shentsize;
    Section s{get32(elf, o),      get32(elf, o + 4),  get32(elf, o + 8),
              get32(elf, o + 12), get32(elf, o + 16), get32(elf, o + 20),
              get32(elf, o + 24), get32(elf, o + 28), get32(elf, o + 32),
              get32(elf, o + 36)};
    // A NOBITS section takes no room in the file, so its offset and size say nothing about it.
    if (s.type != SHT_NOBITS && uint64_t(s.offset) + s.size > elf.size()) {
      error = "kernel section lies outside the file";
      return false;
    }
    secs.push_back(s);
  }
  return true;
}

// One block per 4 KiB page, with type 3 in the top four bits of each address entry: 0x1004, 0x1010
// and 0x2008 give page 0x1000 with 0x3004, 0x3010 and page 0x2000 with 0x3008 and a filler, 12
// bytes each. Sorting brings the addresses of a page together.
std::vector<uint8_t> make_relocs(std::vector<uint32_t> rvas) {
  std::sort(rvas.begin(), rvas.end());
  rvas.erase(std::unique(rvas.begin(), rvas.end()), rvas.end());
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < rvas.size()) {
    uint32_t page = rvas[i] & ~0xfffu;
    std::vector<uint16_t> entries;
    for (; i < rvas.size() && (rvas[i] & ~0xfffu) == page; i++)
      entries.push_back(uint16_t(0x3000 | (rvas[i] & 0xfff)));
    if (entries.size() % 2)
      entries.push_back(0); // absolute entry keeps blocks 4-byte sized
    put32(out, page);
    put32(out, uint32_t(8 + 2 * entries.size()));
    for (uint16_t e : entries)
      put16(out, e);
  }
  return out;
}

} // namespace

bool build_pe_image(const std::vector<uint8_t> &elf, const std::vector<uint8_t> &mods,
                    std::vector<uint8_t> &out, std::string &error) {
  std::vector<Section> secs;
  uint32_t entry;
  if (!read_sections(elf, secs, entry, error))
    return false;

  // The image spans the allocated sections; the link base is the first
  // page below them, which holds the headers.
  uint32_t lo = UINT32_MAX, hi = 0, text_end = 0;
  for (const Section &s : secs) {
    if (!(s.flags & SHF_ALLOC) || s.size == 0)
      continue;
    lo = std::min(lo, s.addr);
    hi = std::max(hi, s.addr + s.size);
    // All that is not writable counts as text, so read-only data ends up in .text.
    if (!(s.flags & SHF_WRITE))
      text_end = std::max(text_end, s.addr + s.size);
  }
  // With lo at 0x401000 the base is 0x400000; a lo below one page would leave no room for the
  // headers.
  if (lo == UINT32_MAX || lo % kSectionAlign != 0 || lo < kSectionAlign) {
    error = "kernel has no page-aligned allocated sections";
    return false;
  }
  const uint32_t base = lo - kSectionAlign;
  // Starts as zeros, which stand for NOBITS sections and the gaps between sections.
  std::vector<uint8_t> mem(hi - lo, 0);
  for (const Section &s : secs) {
    if (!(s.flags & SHF_ALLOC) || s.type == SHT_NOBITS || s.size == 0)
      continue;
    std::memcpy(mem.data() + (s.addr - lo), elf.data() + s.offset, s.size);
  }
  // The output has a single cut between .text and .data, so a writable section below text_end
  // would land in the read-only part.
  for (const Section &s : secs)
    if ((s.flags & SHF_ALLOC) && (s.flags & SHF_WRITE) && s.addr < text_end) {
      error = "kernel data lies between its text sections";
      return false;
    }

  std::vector<uint32_t> reloc_rvas;
  for (const Section &rs : secs) {
    if (rs.type != SHT_REL)
      continue;
    // info is the section the entries apply to; those for sections that are not loaded, such as
    // debug data, have nothing to fix.
    if (rs.info >= secs.size() || !(secs[rs.info].flags & SHF_ALLOC))
      continue;
    if (rs.link >= secs.size() || secs[rs.link].type != SHT_SYMTAB) {
      error = "relocation section without symbol table";
      return false;
    }
    const Section &symtab = secs[rs.link];
    for (uint32_t off = 0; off + 8 <= rs.size; off += 8) {
      // In a linked executable r_offset is an address, and the field there already holds its final
      // value, so the place is all that is needed.
      uint32_t r_offset = get32(elf, rs.offset + off);
      uint32_t r_info = get32(elf, rs.offset + off + 4);
      uint32_t type = r_info & 0xff, sym = r_info >> 8;
      if (uint64_t(symtab.offset) + (uint64_t(sym) + 1) * 16 > elf.size()) {
        error = "relocation names a symbol outside the symbol table";
        return false;
      }
      uint16_t shndx = get16(elf, symtab.offset + sym * 16 + 14);
      if (type == R_386_NONE)
        continue;
      if (r_offset < lo || r_offset + 4 > hi) {
        error = "relocation outside the image";
        return false;
      }
      // Such a field holds an address that shifts with the image; the value of an absolute symbol
      // does not and must stay as linked.
      if (type == R_386_32) {
        if (shndx != SHN_ABS)
          reloc_rvas.push_back(r_offset - base);
      } else if (type == R_386_PC32) {
        // The distance between two places in the image is the same wherever it is loaded, but the
        // distance to a fixed address is not.
        if (shndx == SHN_ABS) {
          error = "PC-relative relocation against an absolute symbol";
          return false;
        }
      } else {
        error = "kernel relocation type " + std::to_string(type) +
                " cannot be expressed in a PE image";
        return false;
      }
    }
  }

  std::vector<OutSection> out_secs;
  const uint32_t text_rva = lo - base;
  // Padded to a page, unlike the .text size: lo 0x401000 and text_end 0x405234 give 0x5000, so
  // .text is 0x4234 bytes long and .data starts at RVA 0x6000.
  const uint32_t text_size = align_up(text_end, kSectionAlign) - lo;
  out_secs.push_back({".text", text_rva, text_end - lo,
                      std::vector<uint8_t>(mem.begin(), mem.begin() + (text_end - lo)),
                      0x60000020}); // code, execute, read
  if (hi > lo + text_size) {
    out_secs.push_back({".data", text_rva + text_size, hi - (lo + text_size),
                        std::vector<uint8_t>(mem.begin() + text_size, mem.end()),
                        0xc0000040}); // initialised data, read, write
  }
  uint32_t next_rva = align_up(hi - base, kSectionAlign);
  out_secs.push_back({"mods", next_rva, uint32_t(mods.size()), mods, 0xc0000040});
  next_rva = align_up(next_rva + uint32_t(mods.size()), kSectionAlign);
  std::vector<uint8_t> relocs = make_relocs(reloc_rvas);
  if (relocs.empty()) {
    // Firmware expects a relocation directory it can walk; one empty block.
    put32(relocs, 0);
    put32(relocs, 8);
  }
  const uint32_t reloc_rva = next_rva;
  out_secs.push_back({".reloc", reloc_rva, uint32_t(relocs.size()), relocs,
                      0x42000040}); // initialised data, discardable, read
  const uint32_t image_size =
      align_up(reloc_rva + uint32_t(relocs.size()), kSectionAlign);

  // Headers.
  out.assign(kHeadersSize, 0);
  out[0] = 'M';
  out[1] = 'Z';
  set32(out, 0x3c, kPeOffset);
  std::memcpy(out.data() + kPeOffset, "PE\0\0", 4);
  size_t coff = kPeOffset + 4;
  set16(out, coff + 0, 0x14c); // i386
  set16(out, coff + 2, uint16_t(out_secs.size()));
  set16(out, coff + 16, 0xe0); // optional header size
  // The flag 0x0001, relocations stripped, is left out because the image carries them and may be
  // moved.
  set16(out, coff + 18, 0x0002 | 0x0004 | 0x0008 | 0x0100 | 0x0200);
  size_t opt = coff + 20; // 0x98
  uint32_t size_code = 0, size_data = 0;
  // 0x20 marks code; every other section is summed up as data, in file-aligned sizes.
  for (const OutSection &s : out_secs)
    (s.characteristics & 0x20 ? size_code : size_data) +=
        align_up(uint32_t(s.data.size()), kFileAlign);
  set16(out, opt + 0, 0x10b); // PE32
  set32(out, opt + 4, size_code);
  set32(out, opt + 8, size_data);
  set32(out, opt + 16, entry - base);
  set32(out, opt + 20, text_rva); // base of code
  // Section 1 is .data, or mods when there is no .data.
  set32(out, opt + 24, out_secs.size() > 1 ? out_secs[1].rva : text_rva);
  set32(out, opt + 28, base); // image base
  set32(out, opt + 32, kSectionAlign);
  set32(out, opt + 36, kFileAlign);
  set16(out, opt + 48, 1); // subsystem version
  set32(out, opt + 56, image_size);
  set32(out, opt + 60, kHeadersSize);
  set16(out, opt + 68, 10);      // EFI application
  set32(out, opt + 72, 0x10000); // stack reserve
  set32(out, opt + 76, 0x10000);
  set32(out, opt + 80, 0x10000); // heap reserve
  set32(out, opt + 84, 0x10000);
  // The 16 directories of 8 bytes fill the optional header from 96 to its end at 224 (0xe0).
  set32(out, opt + 92, 16);                // data directories
  set32(out, opt + 96 + 5 * 8, reloc_rva); // base relocation table
  set32(out, opt + 96 + 5 * 8 + 4, uint32_t(relocs.size()));

  size_t sh = opt + 0xe0;
  uint32_t file_pos = kHeadersSize;
  for (const OutSection &s : out_secs) {
    std::memcpy(out.data() + sh, s.name, 8);
    set32(out, sh + 8, s.vsize);
    set32(out, sh + 12, s.rva);
    // file_pos foresees where the last loop will put the data, so both must use the same order and
    // rounding: 0x4234 bytes of .text take 0x4400, from 0x400 to 0x4800.
    uint32_t raw = align_up(uint32_t(s.data.size()), kFileAlign);
    set32(out, sh + 16, raw);
    set32(out, sh + 20, raw ? file_pos : 0);
    set32(out, sh + 36, s.characteristics);
    sh += 40;
    file_pos += raw;
  }
  if (sh > kHeadersSize) {
    error = "too many sections for the header page";
    return false;
  }
  for (const OutSection &s : out_secs) {
    out.insert(out.end(), s.data.begin(), s.data.end());
    // Pads the file to the next boundary, where the next section's header says it begins.
    out.resize(align_up(uint32_t(out.size()), kFileAlign), 0);
  }
  return true;
}

} // namespace mkimage
