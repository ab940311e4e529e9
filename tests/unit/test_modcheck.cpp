// The build's plug-in gate, on crafted plug-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/elf_builder.h"
#include "support/run_command.h"

namespace {

// Each test has a directory of its own with the export list and the crafted plug-ins, and
// lumo-modcheck runs on them as a separate process. What a plug-in depends on must be written
// there before check() is called.
class ModCheck : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumo-modcheck-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/exports.lst") << "# test\nfunc lumo_printf\nobj lumo_errno\n";
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  void write(const std::string &file, const ElfBuilder &b) {
    std::vector<uint8_t> bytes = b.build();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before check() starts the tool.
    std::ofstream(dir + "/" + file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               std::streamsize(bytes.size()));
  }
  CommandResult check(const std::string &file) {
    return run_command(std::string(LUMO_BUILD_DIR) + "/tools/lumo-modcheck --exports " +
                       dir + "/exports.lst --directory " + dir + " " + dir + "/" + file);
  }
  std::string dir;
};

// A plug-in calling `callee' through a PC-relative relocation.
ElfBuilder caller(const std::string &name, const std::string &callee,
                  std::vector<std::string> deps = {}) {
  ElfBuilder b;
  // A call with an addend of -4, then ret. The CPU counts the displacement from the end of the
  // 4-byte field but the relocation from its start, and the -4 makes up for it.
  unsigned text = b.add_text({0xe8, 0xfc, 0xff, 0xff, 0xff, 0xc3});
  b.modname(name);
  if (!deps.empty())
    b.moddeps(deps);
  // Section index 0 leaves the callee undefined. The relocation below patches offset 1, just past
  // the call opcode.
  b.symbol(callee, 0, 1, 0, 0);
  b.symbol(name + "_api", 0, 1, 2, uint16_t(text));
  b.reloc(text, 1, 1, 2);
  return b;
}

TEST_F(ModCheck, AcceptsExportsAndGlobalsOfDependencies) {
  write("base.mod", caller("base", "lumo_printf"));
  write("mid.mod", caller("mid", "base_api", {"base"}));
  write("top.mod", caller("top", "base_api", {"mid"})); // through mid
  for (const char *m : {"base.mod", "mid.mod", "top.mod"}) {
    CommandResult r = check(m);
    EXPECT_EQ(r.status, 0) << m << ": " << r.output;
  }
}

TEST_F(ModCheck, RejectsWhatTheLoaderCannotLink) {
  // With base.mod in the directory, undeclared.mod fails for want of a declared dependency, not of
  // a file.
  write("base.mod", caller("base", "lumo_printf"));
  ElfBuilder bad_reloc = caller("badreloc", "lumo_printf");
  // The symbol index sits above the low eight bits, so this still names symbol 1 and changes just
  // the type.
  bad_reloc.relocs[0].info = 1 << 8 | 4; // R_386_PLT32
  ElfBuilder ctor = caller("ctor", "lumo_printf");
  ctor.add(".init_array", 14, 3, {0, 0, 0, 0});
  ElfBuilder common = caller("common", "lumo_printf");
  common.symbol("shared", 4, 1, 1, 0xfff2);
  ElfBuilder tls = caller("tls", "lumo_printf");
  tls.symbols[1].info = 1 << 4 | 6;
  struct Case {
    std::string file;
    ElfBuilder b;
    std::string message;
  } cases[] = {
      {"undef.mod", caller("undef", "lumo_secret"),
       "undefined symbol `lumo_secret' is neither a kernel export nor a global of its "
       "dependencies (none)"},
      {"undeclared.mod", caller("undeclared", "base_api"), "undefined symbol `base_api'"},
      {"missingdep.mod", caller("missingdep", "lumo_printf", {"ghost"}),
       "dependency `ghost'"},
      {"badreloc.mod", bad_reloc,
       "relocation type 4 in .text is not applied by the loader"},
      {"ctor.mod", ctor, "has .init_array"},
      {"common.mod", common, "common symbol `shared'"},
      {"tls.mod", tls, "has type 6"},
  };
  // A non-zero status alone could come from another fault in the plug-in, so the message must
  // match too.
  for (Case &c : cases) {
    write(c.file, c.b);
    CommandResult r = check(c.file);
    EXPECT_NE(r.status, 0) << c.file;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << ": " << r.output;
  }
}

} // namespace
