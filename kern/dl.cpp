// Loading plug-ins: ELF32 i386 relocatable objects placed in one heap
// block, linked against the symbol registry, dependencies first.
//
// Every offset, size, index and count comes from the file and is checked
// before use; the file image is only ever touched through the checked
// views below (reads) and the symbol rewrite (writes to a checked entry).
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>
#include <lumo/writer.h>

// Loads a relocatable module image into memory, links it and keeps it on a list of loaded modules.
// lumo_dl_load finds or reads a module by name and hands the image down to load, which takes the
// name, loads dependencies, copies sections, rewrites the image's symbol table with final
// addresses and then relocates against it. That order matters, as later steps use what earlier
// ones produced. The image is scratch space and is not needed once loading ends; a failed load is
// undone through release. A positive reference count keeps lumo_dl_unload from removing a module.
lumo_dl_t lumo_dl_head;

namespace {

constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_RELA = 4, SHT_NOBITS = 8,
                   SHT_REL = 9;
constexpr uint32_t SHF_WRITE = 1, SHF_ALLOC = 2;
constexpr unsigned STT_NOTYPE = 0, STT_OBJECT = 1, STT_FUNC = 2, STT_SECTION = 3,
                   STT_FILE = 4;
constexpr unsigned STB_LOCAL = 0;
constexpr uint32_t R_386_32 = 1, R_386_PC32 = 2;
constexpr size_t ehdr_size = 52, shdr_size = 40, sym_size = 16;

struct shdr {
  uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

// The file image with checked access to its section headers and contents.
struct elf_file {
  uint8_t *image;
  lumo_size_t size;
  uint32_t shoff, shentsize, shnum, shstrndx;

  shdr section(unsigned i) const {
    lumo::reader r(image, size);
    r.skip(shoff + i * shentsize); // the table was checked to lie inside
    return shdr{r.get_u32le(), r.get_u32le(), r.get_u32le(), r.get_u32le(),
                r.get_u32le(), r.get_u32le(), r.get_u32le(), r.get_u32le(),
                r.get_u32le(), r.get_u32le()};
  }

  // The bytes of a section that has contents in the file.
  bool contents(const shdr &s, lumo::reader &out) const {
    // The offset is tested first so the subtraction cannot wrap. In an image of 1000 bytes, offset
    // 900 with size 200 fails, as 200 > 100.
    if (s.type == SHT_NOBITS || s.offset > size || s.size > size - s.offset)
      return false;
    out = lumo::reader(image + s.offset, s.size);
    return true;
  }

  // A NUL-terminated string at offset off of a string section, or none.
  const char *string(const shdr &strtab, uint32_t off) const {
    lumo::reader r;
    if (!contents(strtab, r) || off >= strtab.size)
      return nullptr;
    const char *s = reinterpret_cast<const char *>(image + strtab.offset);
    for (uint32_t i = off; i < strtab.size; i++)
      if (!s[i])
        return s + off;
    return nullptr;
  }
};

lumo_err_t outside_core() {
  return lumo_error(LUMO_ERR_BAD_OS, "ELF sections outside core");
}

lumo_err_t check_header(elf_file &elf) {
  if (elf.size < ehdr_size)
    return lumo_error(LUMO_ERR_BAD_OS, "ELF header smaller than expected");
  lumo::reader r(elf.image, elf.size);
  uint8_t ident[16];
  r.bytes(ident, sizeof ident);
  uint16_t type = r.get_u16le(), machine = r.get_u16le();
  uint32_t version = r.get_u32le();
  r.skip(8);
  elf.shoff = r.get_u32le();
  r.skip(10);
  elf.shentsize = r.get_u16le();
  elf.shnum = r.get_u16le();
  elf.shstrndx = r.get_u16le();
  if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F' ||
      ident[6] != 1 || version != 1)
    return lumo_error(LUMO_ERR_BAD_OS, "invalid arch-independent ELF magic");
  // Class and data encoding must both be 1, for 32-bit little-endian, and machine 3 is the i386.
  if ((ident[4] | ident[5] << 8) != 0x0101 || machine != 3)
    return lumo_error(LUMO_ERR_BAD_OS, "invalid arch-dependent ELF magic");
  if (type != 1)
    return lumo_error(LUMO_ERR_BAD_MODULE, "this ELF file is not of the right type");
  // Computed in 64 bits so that a large offset cannot wrap round to a small end. The entry size
  // may exceed shdr_size but not fall short of it, because section reads that many bytes from each
  // entry.
  uint64_t end = uint64_t(elf.shoff) + uint64_t(elf.shnum) * elf.shentsize;
  if (end > elf.size || (elf.shnum && elf.shentsize < shdr_size))
    return outside_core();
  // Contents are checked once here, before anything is sized or allocated.
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    lumo::reader r;
    if (s.type != SHT_NOBITS && s.size && !elf.contents(s, r))
      return outside_core();
  }
  return LUMO_ERR_NONE;
}

// Finds a section by name through the section-name string table.
bool find_section(const elf_file &elf, const char *name, shdr &out) {
  if (elf.shstrndx >= elf.shnum)
    return false;
  shdr strtab = elf.section(elf.shstrndx);
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    const char *n = elf.string(strtab, s.name);
    if (n && lumo_strcmp(n, name) == 0) {
      out = s;
      return true;
    }
  }
  return false;
}

// Sections without SHF_ALLOC get no segment, so null here means the section was not placed in
// memory.
lumo_dl_segment *segment_of(lumo_dl_t mod, unsigned section) {
  for (lumo_dl_segment *seg = mod->segment; seg; seg = seg->next)
    if (seg->section == section)
      return seg;
  return nullptr;
}

// Modules whose loading has begun but not ended; a dependency naming one of
// them would recurse forever.
struct loading_frame {
  const char *name;
  loading_frame *outer;
};
constinit loading_frame *loading;

lumo_err_t resolve_name(elf_file &elf, lumo_dl_t mod) {
  shdr s;
  if (!find_section(elf, ".modname", s))
    return lumo_error(LUMO_ERR_BAD_MODULE, "no module name found");
  lumo::reader r;
  if (!elf.contents(s, r))
    return outside_core();
  mod->name = lumo_strndup(reinterpret_cast<const char *>(elf.image + s.offset), s.size);
  return mod->name ? LUMO_ERR_NONE : lumo_errno;
}

lumo_err_t resolve_dependencies(elf_file &elf, lumo_dl_t mod) {
  shdr s;
  if (!find_section(elf, ".moddeps", s))
    return LUMO_ERR_NONE;
  lumo::reader r;
  if (!elf.contents(s, r))
    return outside_core();
  const char *deps = reinterpret_cast<const char *>(elf.image + s.offset);
  for (uint32_t pos = 0; pos < s.size && deps[pos];) {
    lumo::heap_ptr<char> name(lumo_strndup(deps + pos, s.size - pos));
    if (!name)
      return lumo_errno;
    pos += lumo_strlen(name.get()) + 1;
    for (loading_frame *f = loading; f; f = f->outer)
      if (lumo_strcmp(f->name, name.get()) == 0)
        return lumo_error(LUMO_ERR_BAD_MODULE, "dependency loop through `%s'",
                          name.get());
    lumo_dl_t dep = lumo_dl_load(name.get());
    if (!dep)
      return lumo_errno;
    auto *link = static_cast<lumo_dl_dep *>(lumo_malloc(sizeof(lumo_dl_dep)));
    if (!link)
      return lumo_errno;
    lumo_dl_ref(dep);
    link->mod = dep;
    link->next = mod->dep;
    mod->dep = link;
  }
  return LUMO_ERR_NONE;
}

// Loaded writable sections start pages of their own: a store next to code
// makes the processor drop what it decoded there, and an emulator
// translate the whole page again, which costs far more than the page.
uint32_t alignment_of(const shdr &s) {
  const uint32_t align = s.addralign ? s.addralign : 1;
  const bool writable = (s.flags & (SHF_ALLOC | SHF_WRITE)) == (SHF_ALLOC | SHF_WRITE);
  return writable && align < lumo::page_size ? lumo::page_size : align;
}

lumo_err_t load_segments(elf_file &elf, lumo_dl_t mod) {
  lumo_size_t tsize = 0, talign = 1;
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    uint32_t align = alignment_of(s);
    if (align & (align - 1))
      return outside_core();
    if (lumo::add_overflow(tsize, align - 1, &tsize) ||
        lumo::add_overflow(tsize & ~(align - 1), s.size, &tsize))
      return lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    if (align > talign)
      talign = align;
  }
  mod->base = lumo_memalign(talign, tsize);
  if (!mod->base)
    return lumo_errno;
  mod->size = tsize;

  uint8_t *ptr = static_cast<uint8_t *>(mod->base);
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    if (!(s.flags & SHF_ALLOC))
      continue;
    auto *seg = static_cast<lumo_dl_segment *>(lumo_zalloc(sizeof(lumo_dl_segment)));
    if (!seg)
      return lumo_errno;
    seg->section = i;
    seg->size = s.size;
    seg->next = mod->segment;
    mod->segment = seg;
    if (s.size == 0)
      continue;
    uint32_t align = alignment_of(s);
    ptr = reinterpret_cast<uint8_t *>(
        lumo::align_up(reinterpret_cast<uintptr_t>(ptr), uintptr_t(align)));
    seg->addr = ptr;
    if (s.type == SHT_PROGBITS) {
      lumo::reader r;
      if (!elf.contents(s, r))
        return outside_core();
      lumo_memmove(ptr, elf.image + s.offset, s.size);
    } else if (s.type == SHT_NOBITS) {
      lumo_memset(ptr, 0, s.size);
    }
    ptr += s.size;
  }
  return LUMO_ERR_NONE;
}

struct symbol_table {
  shdr hdr;
  shdr strtab;
  uint32_t count;
};

// Only the first symbol table is used. A missing one is not an error here: found tells load
// whether there are symbols, and relocate complains only when it needs them.
lumo_err_t find_symbol_table(elf_file &elf, symbol_table &out, bool &found) {
  found = false;
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    if (s.type != SHT_SYMTAB)
      continue;
    lumo::reader r;
    if (!elf.contents(s, r) || s.entsize < sym_size || s.link >= elf.shnum)
      return outside_core();
    out.hdr = s;
    out.strtab = elf.section(s.link);
    out.count = s.size / s.entsize;
    found = true;
    return LUMO_ERR_NONE;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t resolve_symbols(elf_file &elf, lumo_dl_t mod, const symbol_table &st) {
  mod->symtab = elf.image + st.hdr.offset;
  mod->symsize = st.hdr.entsize;
  for (uint32_t i = 0; i < st.count; i++) {
    uint8_t *entry = elf.image + st.hdr.offset + i * st.hdr.entsize;
    lumo::reader r(entry, sym_size);
    uint32_t name_off = r.get_u32le(), value = r.get_u32le();
    r.skip(4);
    uint8_t info = r.get_u8();
    r.skip(1);
    uint16_t shndx = r.get_u16le();
    unsigned type = info & 0xf, bind = info >> 4;
    const char *name = elf.string(st.strtab, name_off);
    if (name_off && !name)
      return outside_core();
    lumo_dl_segment *seg = segment_of(mod, shndx);
    uintptr_t seg_addr = seg ? reinterpret_cast<uintptr_t>(seg->addr) : 0;

    switch (type) {
    case STT_SECTION:
      value = uint32_t(seg_addr);
      break;
    case STT_FILE:
      value = 0;
      break;
    case STT_NOTYPE:
    case STT_OBJECT:
      if (name && *name && shndx == 0) {
        lumo_symbol *sym = lumo_dl_resolve_symbol(name);
        if (!sym)
          return lumo_error(LUMO_ERR_BAD_MODULE, "symbol `%s' not found", name);
        value = uint32_t(reinterpret_cast<uintptr_t>(sym->addr));
        if (sym->isfunc)
          info = uint8_t((info & 0xf0) | STT_FUNC);
      } else {
        value += uint32_t(seg_addr);
        if (bind != STB_LOCAL && name && *name &&
            lumo_dl_register_symbol(name, reinterpret_cast<void *>(uintptr_t(value)), 0,
                                    mod))
          return lumo_errno;
      }
      break;
    case STT_FUNC:
      value += uint32_t(seg_addr);
      if (bind != STB_LOCAL && name && *name) {
        if (lumo_dl_register_symbol(name, reinterpret_cast<void *>(uintptr_t(value)), 1,
                                    mod))
          return lumo_errno;
        if (lumo_strcmp(name, "lumo_mod_init") == 0)
          mod->init = reinterpret_cast<void (*)(lumo_dl_t)>(uintptr_t(value));
        else if (lumo_strcmp(name, "lumo_mod_fini") == 0)
          mod->fini = reinterpret_cast<void (*)(void)>(uintptr_t(value));
      }
      break;
    default:
      return lumo_error(LUMO_ERR_BAD_MODULE, "unknown symbol type `%d'", int(type));
    }
    lumo::writer w(entry, sym_size);
    w.at(4).put_u32le(value);
    w.at(12).put_u8(info);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t relocate(elf_file &elf, lumo_dl_t mod, const symbol_table *st) {
  for (unsigned i = 0; i < elf.shnum; i++) {
    shdr s = elf.section(i);
    if (s.type != SHT_REL && s.type != SHT_RELA)
      continue;
    lumo_dl_segment *seg = segment_of(mod, s.info);
    if (!seg)
      continue;
    if (!st)
      return lumo_error(LUMO_ERR_BAD_MODULE, "relocation without symbol table");
    lumo::reader r;
    uint32_t entsize = s.type == SHT_RELA ? 12 : 8;
    if (!elf.contents(s, r))
      return outside_core();
    for (uint32_t n = s.size / entsize; n--;) {
      uint32_t offset = r.get_u32le(), info = r.get_u32le();
      if (entsize == 12)
        r.skip(4);
      uint32_t symidx = info >> 8, type = info & 0xff;
      if (symidx >= st->count)
        return outside_core();
      if (seg->size < 4 || offset > seg->size - 4)
        return lumo_error(LUMO_ERR_BAD_MODULE, "reloc offset is out of the segment");
      lumo::reader sym(elf.image + st->hdr.offset + symidx * st->hdr.entsize, sym_size);
      sym.skip(4);
      uint32_t value = sym.get_u32le();
      uint8_t *where = static_cast<uint8_t *>(seg->addr) + offset;
      lumo::reader w(where, 4);
      uint32_t word = w.get_u32le();
      switch (type) {
      case R_386_32:
        word += value;
        break;
      case R_386_PC32:
        word += value - uint32_t(reinterpret_cast<uintptr_t>(where));
        break;
      default:
        return lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET,
                          "relocation 0x%x is not implemented yet", type);
      }
      lumo::writer(seg->addr, seg->size).at(offset).put_u32le(word);
    }
  }
  return LUMO_ERR_NONE;
}

// Takes a module at any stage of loading, since fields not yet set are null from lumo_zalloc. A
// dependency goes too unless it is still referenced, which lumo_dl_unload checks. It does not call
// fini; that has to happen before, because the code is freed with base.
void release(lumo_dl_t mod) {
  lumo_dl_unregister_symbols(mod);
  while (lumo_dl_dep *dep = mod->dep) {
    mod->dep = dep->next;
    lumo_dl_unload(dep->mod);
    lumo_free(dep);
  }
  while (lumo_dl_segment *seg = mod->segment) {
    mod->segment = seg->next;
    lumo_free(seg);
  }
  lumo_free(mod->base);
  lumo_free(mod->name);
  lumo_free(mod);
}

lumo_err_t load(elf_file &elf, lumo_dl_t mod) {
  lumo_err_t err;
  if ((err = resolve_name(elf, mod)))
    return err;
  loading_frame frame = {mod->name, loading};
  loading = &frame;
  err = resolve_dependencies(elf, mod);
  // Popped before err is looked at, because frame ends with this call and loading must not keep
  // pointing to it.
  loading = frame.outer;
  if (err || (err = load_segments(elf, mod)))
    return err;
  symbol_table st;
  bool have_symtab;
  if ((err = find_symbol_table(elf, st, have_symtab)) ||
      (have_symtab && (err = resolve_symbols(elf, mod, st))) ||
      (err = relocate(elf, mod, have_symtab ? &st : nullptr)))
    return err;
  return LUMO_ERR_NONE;
}

} // namespace

lumo_dl_t lumo_dl_get(const char *name) {
  for (lumo_dl_t mod = lumo_dl_head; mod; mod = mod->next)
    if (lumo_strcmp(mod->name, name) == 0)
      return mod;
  return nullptr;
}

lumo_dl_t lumo_dl_load_core_noinit(void *addr, lumo_size_t size) {
  lumo_dprintf("modules", "module at %p, size 0x%lx\n", addr, (unsigned long)size);
  elf_file elf = {static_cast<uint8_t *>(addr), size, 0, 0, 0, 0};
  if (check_header(elf))
    return nullptr;
  auto *mod = static_cast<lumo_dl_t>(lumo_zalloc(sizeof(lumo_dl)));
  if (!mod)
    return nullptr;
  mod->ref_count = 1;
  lumo_dprintf("modules", "relocating to %p\n", mod);

  lumo_err_t err = load(elf, mod);
  if (!err && lumo_dl_get(mod->name))
    err = lumo_error(LUMO_ERR_BAD_MODULE, "`%s' is already loaded", mod->name);
  if (err) {
    // The references this load took on its dependencies go with it.
    for (lumo_dl_dep *dep = mod->dep; dep; dep = dep->next)
      lumo_dl_unref(dep->mod);
    mod->fini = nullptr;
    lumo::saved_error keep;
    release(mod);
    return nullptr;
  }
  mod->symtab = nullptr;
  lumo_dprintf("modules", "flushing 0x%lx bytes at %p\n", (unsigned long)mod->size,
               mod->base);
  lumo_dprintf("modules", "module name: %s\n", mod->name);
  lumo_dprintf("modules", "init function: %p\n", reinterpret_cast<void *>(mod->init));
  return mod;
}

lumo_dl_t lumo_dl_load_core(void *addr, lumo_size_t size) {
  lumo_dl_t mod = lumo_dl_load_core_noinit(addr, size);
  if (!mod)
    return nullptr;
  // Runs before the module joins the list, while its initial reference still bars unloading.
  if (mod->init)
    mod->init(mod);
  mod->next = lumo_dl_head;
  lumo_dl_head = mod;
  return mod;
}

namespace {

// The whole module file in a new buffer; a short file is an error.
void *read_module_file(const char *filename, lumo_size_t *size) {
  lumo::file_handle file(lumo_file_open(filename, LUMO_FILE_TYPE_MODULE));
  if (!file)
    return nullptr;
  if (file->size > LUMO_UINT32_MAX) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  *size = lumo_size_t(file->size);
  auto *buf = static_cast<char *>(lumo_malloc(*size ? *size : 1));
  if (!buf)
    return nullptr;
  for (lumo_size_t got = 0; got < *size;) {
    lumo_ssize_t n = lumo_file_read(file.get(), buf + got, *size - got);
    if (n <= 0) {
      if (n == 0)
        lumo_error(LUMO_ERR_FILE_READ_ERROR, "premature end of file %s", file->name);
      lumo_free(buf);
      return nullptr;
    }
    got += lumo_size_t(n);
  }
  return buf;
}

} // namespace

lumo_dl_t lumo_dl_load_file(const char *filename) {
  lumo_size_t size = 0;
  void *buf = read_module_file(filename, &size);
  if (!buf)
    return nullptr;
  lumo_dl_t mod = lumo_dl_load_core(buf, size);
  lumo_free(buf);
  if (mod)
    mod->ref_count--;
  return mod;
}

lumo_dl_t lumo_dl_load(const char *name) {
  lumo_dl_t mod = lumo_dl_get(name);
  if (mod)
    return mod;
  const char *prefix = lumo_env_get("prefix");
  if (!prefix) {
    lumo_error(LUMO_ERR_FILE_NOT_FOUND, "variable `%s' isn't set", "prefix");
    return nullptr;
  }
  char *filename = lumo_xasprintf("%s/i386-efi/%s.mod", prefix, name);
  if (!filename)
    return nullptr;
  mod = lumo_dl_load_file(filename);
  lumo_free(filename);
  if (mod && lumo_strcmp(mod->name, name) != 0)
    lumo_error(LUMO_ERR_BAD_MODULE, "mismatched names");
  return mod;
}

// Counts along every path: if A needs B and C, and both need D, one reference to A adds 1 to B, 1
// to C and 2 to D. lumo_dl_unref walks the same links, so calls to the two must be paired.
int lumo_dl_ref(lumo_dl_t mod) {
  if (!mod)
    return 0;
  for (lumo_dl_dep *dep = mod->dep; dep; dep = dep->next)
    lumo_dl_ref(dep->mod);
  return ++mod->ref_count;
}

int lumo_dl_unref(lumo_dl_t mod) {
  if (!mod)
    return 0;
  for (lumo_dl_dep *dep = mod->dep; dep; dep = dep->next)
    lumo_dl_unref(dep->mod);
  return --mod->ref_count;
}

int lumo_dl_ref_count(lumo_dl_t mod) { return mod ? mod->ref_count : 0; }

// Returns 0 and changes nothing while references remain, and 1 once the module is gone.
int lumo_dl_unload(lumo_dl_t mod) {
  if (mod->ref_count > 0)
    return 0;
  // Must run while the module's code and its dependencies are still present, so before release.
  if (mod->fini)
    mod->fini();
  for (lumo_dl_t *p = &lumo_dl_head; *p; p = &(*p)->next)
    if (*p == mod) {
      *p = mod->next;
      break;
    }
  release(mod);
  return 1;
}
