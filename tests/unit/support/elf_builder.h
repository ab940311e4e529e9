// Builds small ELF32 i386 relocatable files for loader tests, so that each
// failure case is one changed field of an otherwise valid plug-in.
#ifndef LUMO_TESTS_SUPPORT_ELF_BUILDER_H
#define LUMO_TESTS_SUPPORT_ELF_BUILDER_H 1

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Collects sections, symbols and relocations in plain vectors, which build() then serializes into
// one little-endian ELF image. The add functions return file indexes, which symbol() and reloc()
// take to refer to a section. build() works on copies, so a test can change a public field and
// build again.
struct ElfBuilder {
  struct Section {
    std::string name;
    uint32_t type, flags, align;
    std::vector<uint8_t> data; // for no-data sections only its size counts
    uint32_t nobits_size = 0;
    uint32_t link = 0, info = 0, entsize = 0;
  };
  struct Symbol {
    std::string name;
    uint32_t value;
    uint8_t info;   // binding << 4 | type
    uint16_t shndx; // index into sections (1-based as in the file)
  };
  // One entry of a .rel section; info is the symbol number << 8 | relocation type.
  struct Reloc {
    unsigned section; // file index of the section it applies to
    uint32_t offset, info;
  };

  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  std::vector<Reloc> relocs;
  // ET_REL and EM_386 by default.
  uint16_t type = 1, machine = 3;

  // File index (section 0 is the null section) of a new section.
  unsigned add(const std::string &name, uint32_t type, uint32_t flags,
               std::vector<uint8_t> data, uint32_t align = 4) {
    sections.push_back({name, type, flags, align, std::move(data)});
    // The size after the push is the file index, because the null section takes 0: the first
    // section added gets 1.
    return unsigned(sections.size());
  }
  unsigned add_text(std::vector<uint8_t> code) {
    // SHT_PROGBITS with SHF_ALLOC and SHF_EXECINSTR.
    return add(".text", 1, 6, std::move(code), 16);
  }
  unsigned add_bss(uint32_t size) {
    // SHT_NOBITS with SHF_WRITE and SHF_ALLOC; the size is kept apart since there is no data to
    // count.
    unsigned i = add(".bss", 8, 3, {}, 4);
    sections.back().nobits_size = size;
    return i;
  }
  void modname(const std::string &name) {
    std::vector<uint8_t> d(name.begin(), name.end());
    d.push_back(0);
    add(".modname", 1, 0, d, 1);
  }
  void moddeps(const std::vector<std::string> &names) {
    std::vector<uint8_t> d;
    for (const std::string &n : names) {
      d.insert(d.end(), n.begin(), n.end());
      d.push_back(0);
    }
    // Every name keeps its own NUL: "a" and "bc" give five bytes.
    add(".moddeps", 1, 0, d, 1);
  }
  void symbol(const std::string &name, uint32_t value, unsigned bind, unsigned type,
              uint16_t shndx) {
    // Binding 1 (global) with type 2 (function) gives 0x12.
    symbols.push_back({name, value, uint8_t(bind << 4 | type), shndx});
  }
  void reloc(unsigned section, uint32_t offset, unsigned symbol, unsigned type) {
    relocs.push_back({section, offset, uint32_t(symbol) << 8 | type});
  }

  std::vector<uint8_t> build() const;
};

inline void put16(std::vector<uint8_t> &b, size_t o, uint16_t v) {
  b[o] = uint8_t(v);
  b[o + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
  put16(b, o, uint16_t(v));
  put16(b, o + 2, uint16_t(v >> 16));
}

// Layout: header, section contents, .strtab, .symtab, .rel.* , .shstrtab,
// then the section header table.  Symbol 0 is the null symbol; symbols are
// numbered from 1 in the order given.
inline std::vector<uint8_t> ElfBuilder::build() const {
  std::vector<Section> all = sections;
  // Offset 0 holds an empty string, which unnamed symbols use as their name.
  std::vector<uint8_t> strtab{0};
  std::vector<uint8_t> symtab(16, 0);
  for (const Symbol &s : symbols) {
    size_t at = symtab.size();
    symtab.resize(at + 16, 0);
    uint32_t name_off = 0;
    if (!s.name.empty()) {
      name_off = uint32_t(strtab.size());
      strtab.insert(strtab.end(), s.name.begin(), s.name.end());
      strtab.push_back(0);
    }
    put32(symtab, at, name_off);
    put32(symtab, at + 4, s.value);
    symtab[at + 12] = s.info;
    put16(symtab, at + 14, s.shndx);
  }
  // Taken before the push, so it needs the 1: with two sections added, .strtab is 3 and .symtab is
  // 4.
  unsigned strtab_index = unsigned(all.size()) + 1;
  all.push_back({".strtab", 3, 0, 1, strtab});
  all.push_back({".symtab", 2, 0, 4, symtab, 0, strtab_index, 1, 16});
  unsigned symtab_index = unsigned(all.size());
  std::vector<unsigned> rel_targets;
  for (const Reloc &r : relocs) {
    bool seen = false;
    for (unsigned t : rel_targets)
      seen = seen || t == r.section;
    // Each target section gets a single .rel section, in order of first use, however its
    // relocations are interleaved.
    if (!seen)
      rel_targets.push_back(r.section);
  }
  for (unsigned t : rel_targets) {
    std::vector<uint8_t> d;
    for (const Reloc &r : relocs)
      if (r.section == t) {
        size_t at = d.size();
        d.resize(at + 8);
        put32(d, at, r.offset);
        put32(d, at + 4, r.info);
      }
    // t is a file index, hence the - 1; it must name a section added by the caller. The link
    // points to the symbol table and info to the section being patched.
    all.push_back({".rel" + sections[t - 1].name, 9, 0, 4, d, 0, symtab_index, t, 8});
  }
  std::vector<uint8_t> shstrtab{0};
  std::vector<uint32_t> names;
  for (const Section &s : all) {
    names.push_back(uint32_t(shstrtab.size()));
    shstrtab.insert(shstrtab.end(), s.name.begin(), s.name.end());
    shstrtab.push_back(0);
  }
  // The table holds its own name too, so that offset is recorded and the bytes finished before the
  // section is copied into all.
  names.push_back(uint32_t(shstrtab.size()));
  const char shname[] = ".shstrtab";
  shstrtab.insert(shstrtab.end(), shname, shname + sizeof shname);
  all.push_back({".shstrtab", 3, 0, 1, shstrtab});

  std::vector<uint8_t> out(52, 0);
  std::vector<uint32_t> offsets;
  for (const Section &s : all) {
    while (out.size() % 4)
      out.push_back(0);
    offsets.push_back(uint32_t(out.size()));
    // Type 8 (SHT_NOBITS) takes no file bytes, though it still gets an offset.
    if (s.type != 8)
      out.insert(out.end(), s.data.begin(), s.data.end());
  }
  while (out.size() % 4)
    out.push_back(0);
  uint32_t shoff = uint32_t(out.size());
  // The extra 40 zero bytes are the null section's header, so section i of all lands in slot i +
  // 1.
  out.resize(shoff + 40 * (all.size() + 1), 0);
  for (size_t i = 0; i < all.size(); i++) {
    const Section &s = all[i];
    size_t h = shoff + 40 * (i + 1);
    put32(out, h, names[i]);
    put32(out, h + 4, s.type);
    put32(out, h + 8, s.flags);
    put32(out, h + 16, offsets[i]);
    put32(out, h + 20, s.type == 8 ? s.nobits_size : uint32_t(s.data.size()));
    put32(out, h + 24, s.link);
    put32(out, h + 28, s.info);
    put32(out, h + 32, s.align);
    put32(out, h + 36, s.entsize);
  }
  // The literal is split because \x7f would otherwise take the E as another hex digit.
  std::memcpy(out.data(),
              "\x7f"
              "ELF\x01\x01\x01",
              7);
  put16(out, 16, type);
  put16(out, 18, machine);
  put32(out, 20, 1);
  put32(out, 32, shoff);
  put16(out, 40, 52);
  put16(out, 46, 40);
  put16(out, 48, uint16_t(all.size() + 1));
  // .shstrtab was pushed last, so its file index equals the number of sections in all.
  put16(out, 50, uint16_t(all.size()));
  return out;
}

#endif
