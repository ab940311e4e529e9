// The module loader on crafted plug-ins: each case is a valid plug-in with
// one thing changed.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/err.h>
#include <lumo/misc.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/elf_builder.h"
#include "support/env_scope.h"

namespace {

// Builds small 32-bit x86 plug-ins in memory, loads them and checks what the loader links, runs,
// counts and refuses. The plug-ins' code calls two hooks registered here as kernel symbols, which
// record their calls in globals that the fixture resets before each test. Damaged plug-ins come
// from changing the builder before it writes the image, or from patching the finished bytes. After
// a refusal no module, symbol or init call may remain. A last test compares the kernel's export
// table with lists of names.
std::vector<lumo_dl_t> init_calls;
int fini_calls;
// C linkage fits the plain call that the plug-in's machine code makes: one argument on the stack,
// removed by the caller.
extern "C" void test_init_hook(lumo_dl_t mod) { init_calls.push_back(mod); }
extern "C" void test_fini_hook() { fini_calls++; }

void register_hooks() {
  // Registered symbols stay for the whole process while SetUp runs for each test, so the flag
  // keeps the hooks from being registered again.
  static bool done;
  if (done)
    return;
  done = true;
  // The 1 marks a function, and the null module means that no plug-in owns the symbol, so
  // unloading one doesn't take it away.
  lumo_dl_register_symbol("test_init_hook", reinterpret_cast<void *>(test_init_hook), 1,
                          nullptr);
  lumo_dl_register_symbol("test_fini_hook", reinterpret_cast<void *>(test_fini_hook), 1,
                          nullptr);
}

// init(mod): counter = mod; test_init_hook(mod).  fini: test_fini_hook().
const std::vector<uint8_t> code = {
    0x8b, 0x44, 0x24, 0x04,       // mov eax, [esp+4]
    0xa3, 0,    0,    0,    0,    // mov [counter], eax       (R_386_32 at 5)
    0x50,                         // push eax
    0xe8, 0xfc, 0xff, 0xff, 0xff, // call test_init_hook      (R_386_PC32 at 11)
    0x83, 0xc4, 0x04,             // add esp, 4
    0xc3,                         // ret
    0xe8, 0xfc, 0xff, 0xff, 0xff, // fini: call test_fini_hook (R_386_PC32 at 20)
    0xc3,
};

// Symbols: 1 counter, 2 lumo_mod_init, 3 test_init_hook, 4 lumo_mod_fini,
// 5 test_fini_hook, 6 <name>_fn (a global function other plug-ins may use).
ElfBuilder plugin(const std::string &name, std::vector<std::string> deps = {}) {
  ElfBuilder b;
  unsigned text = b.add_text(code);
  // Eight bytes without file contents; the init code stores its module pointer in the first four.
  unsigned bss = b.add_bss(8);
  b.modname(name);
  if (!deps.empty())
    b.moddeps(deps);
  // The arguments after the name are value, binding, type and section. Section 0 leaves a symbol
  // undefined, for the loader to look up by name. The order of these calls fixes the symbol
  // numbers that the relocations use.
  b.symbol(name + "_counter", 0, 1, 1, uint16_t(bss));
  b.symbol("lumo_mod_init", 0, 1, 2, uint16_t(text));
  b.symbol("test_init_hook", 0, 1, 0, 0);
  // The init code is 19 bytes long, so fini starts at offset 19.
  b.symbol("lumo_mod_fini", 19, 1, 2, uint16_t(text));
  b.symbol("test_fini_hook", 0, 1, 0, 0);
  // Offset 18 is init's final ret, so calling this function returns at once.
  b.symbol(name + "_fn", 18, 1, 2, uint16_t(text));
  // The arguments are section, offset, symbol number and type: 1 is R_386_32, 2 is R_386_PC32.
  b.reloc(text, 5, 1, 1);
  // The call's operand starts at 11, after its opcode at 10. It holds -4 because the processor
  // counts from the end of those four bytes, while the relocation is relative to their start.
  b.reloc(text, 11, 3, 2);
  b.reloc(text, 20, 5, 2);
  return b;
}

class Loader : public ::testing::Test {
protected:
  void SetUp() override {
    register_hooks();
    init_calls.clear();
    fini_calls = 0;
    lumo_errno = 0;
  }
  void TearDown() override {
    // A referenced module refuses to unload, so the count is forced to zero. The newest goes
    // first, because a plug-in's fini may call into one loaded before it.
    for (lumo_dl_t m : loaded) {
      m->ref_count = 0;
      lumo_dl_unload(m);
    }
    lumo_errno = 0;
  }
  // The image is a by-value copy that is gone after the call, so a loaded module can't keep
  // pointers into it.
  lumo_dl_t load(std::vector<uint8_t> image) {
    lumo_dl_t m = lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
    if (m)
      loaded.insert(loaded.begin(), m);
    return m;
  }
  // Modules for TearDown to unload, newest first. A test that unloads one itself must also take it
  // out of here, or TearDown would touch a module that no longer exists.
  std::vector<lumo_dl_t> loaded;
  EnvScope env;
};

TEST_F(Loader, LinksRelocatesAndRunsInitAndFini) {
  lumo_dl_t m = load(plugin("alpha").build());
  ASSERT_NE(m, nullptr) << lumo_errmsg;
  EXPECT_STREQ(m->name, "alpha");
  EXPECT_EQ(m->ref_count, 1);
  EXPECT_EQ(lumo_dl_head, m);
  EXPECT_EQ(lumo_dl_get("alpha"), m);
  // Init ran exactly once and was given the module itself.
  ASSERT_EQ(init_calls, std::vector<lumo_dl_t>{m});
  lumo_symbol *counter = lumo_dl_resolve_symbol("alpha_counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*static_cast<lumo_dl_t *>(counter->addr), m); // R_386_32 reached bss
  EXPECT_EQ(counter->isfunc, 0);
  EXPECT_EQ(lumo_dl_resolve_symbol("alpha_fn")->isfunc, 1);

  EXPECT_EQ(lumo_dl_unload(m), 0); // still referenced
  lumo_dl_unref(m);
  // The load's own reference was the last one. With it gone the unload succeeds and runs fini
  // once.
  EXPECT_EQ(lumo_dl_unload(m), 1);
  loaded.clear();
  EXPECT_EQ(fini_calls, 1);
  EXPECT_EQ(lumo_dl_get("alpha"), nullptr);
  EXPECT_EQ(lumo_dl_resolve_symbol("alpha_counter"), nullptr);
  EXPECT_EQ(lumo_dl_resolve_symbol("alpha_fn"), nullptr);
}

// Stores to a plug-in's variables must not land on a page of its code.
TEST_F(Loader, WritableSectionsDoNotShareAPageWithCode) {
  lumo_dl_t m = load(plugin("gamma").build());
  ASSERT_NE(m, nullptr) << lumo_errmsg;
  // Takes the page number from the symbol's loaded address, with pages of 4096 bytes.
  auto page = [](const char *name) {
    return uintptr_t(lumo_dl_resolve_symbol(name)->addr) / 4096;
  };
  EXPECT_NE(page("gamma_counter"), page("gamma_fn"));
}

TEST_F(Loader, DependenciesAreReferencedAndKeepTheirUsersAlive) {
  lumo_dl_t base = load(plugin("base").build());
  ASSERT_NE(base, nullptr);
  ElfBuilder b = plugin("user", {"base"});
  // user's fini calls base_fn instead of the hook: a global of a dependency.
  b.symbols[4].name = "base_fn";
  lumo_dl_t user = load(b.build());
  ASSERT_NE(user, nullptr) << lumo_errmsg;
  ASSERT_NE(user->dep, nullptr);
  EXPECT_EQ(user->dep->mod, base);
  // One reference from its own load and one from user.
  EXPECT_EQ(base->ref_count, 2);
  // A reference to user is passed on to its dependencies, so base rises to 3. The two unrefs below
  // take one each from both, leaving user at 0 and base at 1.
  EXPECT_EQ(lumo_dl_ref(user), 2);
  EXPECT_EQ(base->ref_count, 3);
  lumo_dl_unref(user);
  lumo_dl_unref(user);
  EXPECT_EQ(base->ref_count, 1);
  // Unloading runs user's fini, which calls base_fn, so base must still be in place at this point.
  EXPECT_EQ(lumo_dl_unload(user), 1);
  // user was loaded last and is therefore at the front.
  loaded.erase(loaded.begin());
  EXPECT_EQ(base->ref_count, 1); // loaded from the image: never unloaded
  EXPECT_EQ(lumo_dl_get("base"), base);
}

TEST_F(Loader, LoadingTwiceFailsAndKeepsTheFirst) {
  lumo_dl_t first = load(plugin("twice").build());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(load(plugin("twice").build()), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_MODULE);
  EXPECT_STREQ(lumo_errmsg, "`twice' is already loaded");
  EXPECT_EQ(lumo_dl_get("twice"), first);
  lumo_symbol *fn = lumo_dl_resolve_symbol("twice_fn");
  ASSERT_NE(fn, nullptr);
  // The second image defines the same symbols. Undoing its failed load must remove only its own,
  // not those of the loaded module.
  EXPECT_EQ(fn->mod, first);
  EXPECT_EQ(init_calls.size(), 1u);
}

TEST_F(Loader, EmptyAllocatedSectionGetsNoAddress) {
  ElfBuilder b = plugin("empty");
  // Type 1 and flags 3 describe a writable section that takes up memory, here with no bytes in it.
  unsigned empty = b.add(".data.empty", 1, 3, {});
  b.symbol("in_empty", 0, 1, 1, uint16_t(empty));
  // A null image of size 0 shows that the size is checked before the header is read.
  lumo_dl_t m = lumo_dl_load_core_noinit(nullptr, 0);
  EXPECT_EQ(m, nullptr);
  std::vector<uint8_t> image = b.build();
  m = lumo_dl_load_core_noinit(image.data(), lumo_size_t(image.size()));
  ASSERT_NE(m, nullptr) << lumo_errmsg;
  bool found = false;
  // The empty section still has a segment entry, found by its section index, but no address. The
  // symbol defined in it resolves to null as well.
  for (lumo_dl_segment *s = m->segment; s; s = s->next)
    if (s->section == empty) {
      found = true;
      EXPECT_EQ(s->addr, nullptr);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(lumo_dl_resolve_symbol("in_empty")->addr, nullptr);
  EXPECT_EQ(init_calls.size(), 0u); // noinit
  EXPECT_EQ(lumo_dl_head == m, false);
  // Loaded without load(), so TearDown doesn't know this module. The fini pointer is cleared
  // because init never ran, and unloading would otherwise call the hook.
  m->ref_count = 0;
  m->fini = nullptr;
  lumo_dl_unload(m);
}

struct BadCase {
  const char *what;
  lumo_err_t code;
  const char *message;
};

// Applies a change to the built bytes of a valid plug-in.
std::vector<uint8_t> patched(void (*change)(std::vector<uint8_t> &)) {
  std::vector<uint8_t> image = plugin("bad").build();
  change(image);
  return image;
}

uint32_t shoff(const std::vector<uint8_t> &b) {
  // Reads the section table's offset from the ELF header, lowest byte first. The cast keeps the
  // top byte from being shifted into the sign bit of an int.
  return b[32] | b[33] << 8 | b[34] << 16 | uint32_t(b[35]) << 24;
}

TEST_F(Loader, RejectsDamagedFilesWithTheirMessages) {
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    lumo_err_t code;
    const char *message;
  };
  ElfBuilder unknown_type = plugin("bad");
  // The info byte holds the binding in its upper half and the type in its lower: a global symbol
  // of type 6.
  unknown_type.symbols[0].info = 1 << 4 | 6;
  ElfBuilder missing_symbol = plugin("bad");
  missing_symbol.symbols[2].name = "no_such_symbol";
  ElfBuilder far_reloc = plugin("bad");
  // A relocation writes four bytes. Starting three bytes before the end, the last one would fall
  // just outside the code.
  far_reloc.relocs[0].offset = uint32_t(code.size() - 3);
  ElfBuilder reloc0 = plugin("bad");
  // Here the symbol number sits above the low eight bits and the type within them, so this keeps
  // symbol 3 and sets type 0.
  reloc0.relocs[1].info = 3 << 8 | 0;
  ElfBuilder no_name = plugin("bad");
  no_name.sections.erase(no_name.sections.begin() + 2); // .modname
  ElfBuilder bad_symidx = plugin("bad");
  // The plug-in defines six symbols, so number 99 points beyond the table.
  bad_symidx.relocs[0].info = 99 << 8 | 1;
  ElfBuilder self_dep = plugin("bad", {"bad"});

  // The single-byte patches hit ELF header fields: 4 is the class, 16 the file type, 18 the
  // machine, 20 the version, 46 the size of a section entry and 48 their number. The short image
  // has 51 bytes, one less than the 32-bit header.
  Case cases[] = {
      {"short", std::vector<uint8_t>(51, 0), LUMO_ERR_BAD_OS,
       "ELF header smaller than expected"},
      {"magic", patched([](auto &b) { b[1] = 'X'; }), LUMO_ERR_BAD_OS,
       "invalid arch-independent ELF magic"},
      {"version", patched([](auto &b) { b[20] = 2; }), LUMO_ERR_BAD_OS,
       "invalid arch-independent ELF magic"},
      {"class", patched([](auto &b) { b[4] = 2; }), LUMO_ERR_BAD_OS,
       "invalid arch-dependent ELF magic"},
      {"machine", patched([](auto &b) { b[18] = 62; }), LUMO_ERR_BAD_OS,
       "invalid arch-dependent ELF magic"},
      {"type", patched([](auto &b) { b[16] = 2; }), LUMO_ERR_BAD_MODULE,
       "this ELF file is not of the right type"},
      {"section table", patched([](auto &b) { b[48] = 200; }), LUMO_ERR_BAD_OS,
       "ELF sections outside core"},
      {"small entries", patched([](auto &b) { b[46] = 20; }), LUMO_ERR_BAD_OS,
       "ELF sections outside core"},
      {"section data", patched([](auto &b) {
         // Section entries are 40 bytes and entry 0 is the reserved one. Entry 1 is .text, with
         // its size at offset 20.
         put32(b, shoff(b) + 40 + 20, 0x7fffffff); // .text size
       }),
       LUMO_ERR_BAD_OS, "ELF sections outside core"},
      {"name offset", patched([](auto &b) {
         // Entry 3 is .modname, after .text and .bss, and its first field is the offset of its
         // name.
         put32(b, shoff(b) + 3 * 40, 0xfffffff0); // .modname's name outside
       }),
       LUMO_ERR_BAD_MODULE, "no module name found"},
      {"no name", no_name.build(), LUMO_ERR_BAD_MODULE, "no module name found"},
      {"symbol type", unknown_type.build(), LUMO_ERR_BAD_MODULE,
       "unknown symbol type `6'"},
      {"undefined", missing_symbol.build(), LUMO_ERR_BAD_MODULE,
       "symbol `no_such_symbol' not found"},
      {"reloc offset", far_reloc.build(), LUMO_ERR_BAD_MODULE,
       "reloc offset is out of the segment"},
      {"reloc type", reloc0.build(), LUMO_ERR_NOT_IMPLEMENTED_YET,
       "relocation 0x0 is not implemented yet"},
      {"symbol index", bad_symidx.build(), LUMO_ERR_BAD_OS, "ELF sections outside core"},
      {"dependency loop", self_dep.build(), LUMO_ERR_BAD_MODULE,
       "dependency loop through `bad'"},
  };
  for (Case &c : cases) {
    lumo_errno = 0;
    init_calls.clear();
    EXPECT_EQ(load(c.image), nullptr) << c.what;
    EXPECT_EQ(lumo_errno, c.code) << c.what;
    EXPECT_STREQ(lumo_errmsg, c.message) << c.what;
    // A refusal has to leave neither the module nor its symbols behind, wherever in the load it
    // happened. All cases use the same plug-in name, so leftovers would also disturb the next one.
    EXPECT_EQ(lumo_dl_get("bad"), nullptr) << c.what;
    EXPECT_EQ(lumo_dl_resolve_symbol("bad_fn"), nullptr) << c.what; // nothing left
    EXPECT_TRUE(init_calls.empty()) << c.what;
  }
}

TEST_F(Loader, RelocationsWithoutSymbolTable) {
  std::vector<uint8_t> image = plugin("bad").build();
  // Turn the symbol table into plain data: the relocations lose it.
  uint32_t sh = shoff(image);
  unsigned count = image[48];
  // Entry 0 is reserved, so the search starts at 1. Type 2 marks a symbol table and 1 plain data;
  // the contents and the relocation sections stay as they were.
  for (unsigned i = 1; i < count; i++)
    if (image[sh + 40 * i + 4] == 2)
      image[sh + 40 * i + 4] = 1;
  EXPECT_EQ(load(image), nullptr);
  EXPECT_STREQ(lumo_errmsg, "relocation without symbol table");
}

TEST_F(Loader, DependencyNeedsThePrefixWhenNotLoaded) {
  EXPECT_EQ(load(plugin("needy", {"elsewhere"}).build()), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  // A dependency that isn't in memory has to be read from a file below `prefix'. With that
  // variable unset, the load ends there and takes its symbols back.
  EXPECT_STREQ(lumo_errmsg, "variable `prefix' isn't set");
  EXPECT_EQ(lumo_dl_resolve_symbol("needy_fn"), nullptr);
}

TEST(Exports, TableIsSortedAndHoldsOnlyPromisedNames) {
  // Every name the kernel promises to plug-ins.  Names of parts of the
  // kernel that do not exist yet are listed in `later', the few exported
  // beyond the promise in `extra'.
  const std::vector<std::string> promised = {
#include "exports_promised.inc"
  };
  const std::vector<std::string> later = {
#include "exports_later.inc"
  };
  const std::vector<std::string> extra = {
#include "exports_extra.inc"
  };
  std::vector<std::string> expected(extra);
  // Expected are the promised names without the later ones, plus the extras. Once a name from
  // `later' is exported, the comparison fails until it is taken off that list.
  for (const std::string &n : promised)
    if (std::find(later.begin(), later.end(), n) == later.end())
      expected.push_back(n);
  std::vector<std::string> table;
  // An entry with an empty name ends the table.
  for (const lumo_export *e = lumo_kernel_exports; e->name[0]; e++) {
    table.push_back(e->name);
    EXPECT_NE(e->addr, nullptr) << e->name;
  }
  // Checks the table in its own order; only the expected list is sorted by the test. A name
  // exported twice passes here but fails the comparison below.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end())) << "table not sorted";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(table, expected);
  // Guards the list itself: a name dropped from it by accident would otherwise just lower the
  // expectation.
  EXPECT_EQ(promised.size(), 166u);
}

} // namespace
