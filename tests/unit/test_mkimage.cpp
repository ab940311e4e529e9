// The image maker run as users run it, on the kernel of this build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <lumo/kernel.h>

#include "support/elf_builder.h"
#include "support/run_command.h"

namespace {

const std::string build_dir = LUMO_BUILD_DIR;
const std::string mkimage = build_dir + "/tools/lumo-mkimage";
const std::string kernel = build_dir + "/kernel.elf";

using Result = CommandResult;

// The arguments are one piece of command-line text, so a caller has to quote values such as
// (,gpt2)/boot itself.
Result run(const std::string &args) { return run_command(mkimage + " " + args); }

// A file that cannot be opened yields an empty vector, which the size check or the at() calls of
// the readers then turn into a test failure.
std::vector<uint8_t> slurp(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads little-endian, so the bytes 50 45 00 00 give 0x4550. at() throws on a truncated image
// where plain indexing would read past the end. The top byte is widened first, because shifting a
// value of 0x80 or more by 24 as an int would reach the sign bit.
uint32_t u32(const std::vector<uint8_t> &b, size_t o) {
  return b.at(o) | b.at(o + 1) << 8 | b.at(o + 2) << 16 | uint32_t(b.at(o + 3)) << 24;
}
uint16_t u16(const std::vector<uint8_t> &b, size_t o) {
  return uint16_t(b.at(o) | b.at(o + 1) << 8);
}

class MkImage : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a literal.
    char tmpl[] = "/tmp/lumo-mkimage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  // Any failure of stat counts as absent, not just a missing file.
  bool exists(const std::string &f) {
    struct stat st;
    return stat(f.c_str(), &st) == 0;
  }
  std::string dir;
};

struct Section {
  std::string name;
  uint32_t vsize, rva, rawsize, rawptr;
};

std::vector<Section> sections(const std::vector<uint8_t> &img) {
  std::vector<Section> out;
  // The signature is taken to be at 0x80, which the first test checks. Its 4 bytes and the 20-byte
  // file header put the optional header at 0x98. The length of that header is read from 0x94, so
  // an optional header of 0xe0 bytes puts the section table at 0x178.
  size_t table = 0x98 + u16(img, 0x94);
  for (unsigned i = 0; i < u16(img, 0x86); i++) {
    size_t o = table + 40 * i;
    std::string name(reinterpret_cast<const char *>(&img[o]), 8);
    // The name field is 8 bytes padded with NULs. Assigning from c_str() cuts it at the first NUL;
    // otherwise comparisons with "mods" would fail on the padding.
    name = name.c_str();
    out.push_back(
        {name, u32(img, o + 8), u32(img, o + 12), u32(img, o + 16), u32(img, o + 20)});
  }
  return out;
}

TEST_F(MkImage, WritesAPe32EfiApplicationWithModsAndRelocations) {
  std::ofstream(dir + "/early.cfg") << "set a=1\n";
  std::string out = dir + "/bootcore.efi";
  Result r = run("--kernel " + kernel + " --output " + out + " --config " + dir +
                 "/early.cfg --prefix '(,gpt2)/boot'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<uint8_t> img = slurp(out);
  // The fixed header offsets below lie inside this size, so a short file ends the test here with a
  // clear message.
  ASSERT_GT(img.size(), 0x400u);
  EXPECT_EQ(u32(img, 0x3c), 0x80u);
  EXPECT_EQ(u32(img, 0x80), 0x4550u);  // "PE\0\0"
  EXPECT_EQ(u16(img, 0x84), 0x14cu);   // i386
  EXPECT_EQ(u16(img, 0x98), 0x10bu);   // PE32
  EXPECT_EQ(u16(img, 0x98 + 68), 10u); // EFI application
  EXPECT_EQ(u16(img, 0x96) & 1, 0);    // relocations not stripped
  // The data directories start 96 bytes into a PE32 optional header and take 8 bytes each. Base
  // relocations are number 5, hence the extra 40; the size follows the address.
  uint32_t reloc_rva = u32(img, 0x98 + 96 + 40), reloc_size = u32(img, 0x98 + 100 + 40);
  // A block header alone takes 8 bytes, so more than that means at least one relocation entry or
  // padding is present.
  EXPECT_GT(reloc_size, 8u);

  bool found_mods = false, found_reloc = false;
  for (const Section &s : sections(img)) {
    EXPECT_EQ(s.rva % 0x1000, 0u) << s.name;
    EXPECT_EQ(s.rawptr % 0x200, 0u) << s.name;
    if (s.name == ".reloc") {
      found_reloc = true;
      EXPECT_EQ(s.rva, reloc_rva);
      // Every block covers one page and has a size of 8 + 2n, 4-aligned.
      for (uint32_t o = 0; o < reloc_size;) {
        uint32_t size = u32(img, s.rawptr + o + 4);
        // This has to be fatal: a size of zero would keep the loop at the same offset for good.
        ASSERT_GE(size, 8u);
        EXPECT_EQ(size % 4, 0u);
        EXPECT_EQ(u32(img, s.rawptr + o) % 0x1000, 0u);
        o += size;
      }
    }
    if (s.name != "mods")
      continue;
    found_mods = true;
    // The block opens with 12 bytes: the magic, the offset of the first entry and the total size,
    // which here has to equal the section's virtual size.
    ASSERT_GE(s.vsize, 12u);
    const size_t b = s.rawptr;
    EXPECT_EQ(u32(img, b), LUMO_MODINFO_MAGIC);
    EXPECT_EQ(u32(img, b + 4), 12u);
    EXPECT_EQ(u32(img, b + 8), s.vsize);
    std::vector<std::pair<uint32_t, std::string>> entries;
    // An entry is a type, a size that includes these 8 bytes, and the payload. Entries start on
    // 4-byte boundaries, so a size of 17 moves the offset by 20. A size below 8 ends the test, as
    // it could stall the walk.
    for (uint32_t o = 12; o < s.vsize;) {
      uint32_t type = u32(img, b + o), size = u32(img, b + o + 4);
      ASSERT_GE(size, 8u);
      entries.push_back(
          {type, std::string(reinterpret_cast<const char *>(&img[b + o + 8]))});
      o += (size + 3) & ~3u;
    }
    // Fatal because the next two checks index the vector. The configuration comes before the
    // prefix.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0],
              (std::pair<uint32_t, std::string>{MODINFO_CONFIG, "set a=1\n"}));
    EXPECT_EQ(entries[1],
              (std::pair<uint32_t, std::string>{MODINFO_PREFIX, "(,gpt2)/boot"}));
  }
  EXPECT_TRUE(found_mods);
  EXPECT_TRUE(found_reloc);
}

TEST_F(MkImage, BadInputFailsClearlyAndWritesNothing) {
  std::string out = dir + "/bootcore.efi";
  std::ofstream(dir + "/unreadable.cfg") << "x\n";
  // With mode 0 an ordinary user cannot open the file, although it exists.
  chmod((dir + "/unreadable.cfg").c_str(), 0);
  std::ofstream(dir + "/notelf") << "hello";
  struct Case {
    std::string args, message;
  } cases[] = {
      {"--kernel " + dir + "/missing.elf --output " + out, "cannot open"},
      {"--kernel " + kernel + " --output " + out + " --prefix " + std::string(300, 'p'),
       "prefix is 300 bytes long"},
      {"--kernel " + dir + "/notelf --output " + out, "not a 32-bit little-endian ELF"},
      {"--kernel " + kernel, "--kernel and --output are required"},
      {"--kernel " + kernel + " --output " + dir + "/no/such/dir/x.efi", "cannot create"},
      {"--kernel " + kernel + " --output " + out + " --config " + dir, "cannot read"},
  };
  // In each case the tool has to fail, name the reason and leave no output file, even where the
  // output path itself is fine.
  for (const Case &c : cases) {
    Result r = run(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(exists(out)) << c.args;
  }
  // Root can read files whatever their mode, so the case would not fail for it.
  if (geteuid() != 0) {
    Result r = run("--kernel " + kernel + " --output " + out + " --config " + dir +
                   "/unreadable.cfg");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("cannot open"), std::string::npos) << r.output;
    EXPECT_FALSE(exists(out));
  }
  // Nothing but the inputs is left in the directory: no temporary files.
  EXPECT_EQ(run_command("ls -A " + dir).output, "notelf\nunreadable.cfg\n");
}

// Module entries of an image in block order, as (type, module name) with
// the name read from the embedded ELF's .modname.
std::vector<std::string> embedded_modules(const std::vector<uint8_t> &img) {
  std::vector<std::string> names;
  for (const Section &s : sections(img)) {
    if (s.name != "mods")
      continue;
    for (uint32_t o = 12; o < s.vsize;) {
      uint32_t type = u32(img, s.rawptr + o), size = u32(img, s.rawptr + o + 4);
      // Entries of other types are stepped over, so the result holds plug-in names alone, in the
      // order in which the image carries them.
      if (type == MODINFO_ELF_MODULE) {
        // The builder puts .modname contents right after the other
        // sections; find the NUL-terminated name by its section header.
        std::vector<uint8_t> elf(img.begin() + s.rawptr + o + 8,
                                 img.begin() + s.rawptr + o + size);
        // In a 32-bit ELF header the section table offset is at 32, the number of sections at 48
        // and the index of the name table at 50. A section header is 40 bytes long, with its name
        // offset at 0 and its file offset at 16.
        uint32_t sh = u32(elf, 32);
        unsigned count = u16(elf, 48), strndx = u16(elf, 50);
        uint32_t strtab = u32(elf, sh + 40 * strndx + 16);
        for (unsigned i = 0; i < count; i++) {
          std::string n(
              reinterpret_cast<const char *>(&elf[strtab + u32(elf, sh + 40 * i)]));
          if (n == ".modname")
            names.push_back(
                reinterpret_cast<const char *>(&elf[u32(elf, sh + 40 * i + 16)]));
        }
      }
      o += (size + 3) & ~3u;
    }
  }
  return names;
}

TEST_F(MkImage, AddsDependenciesAndOrdersThemFirst) {
  // Writes a minimal plug-in. The file name follows the module name unless one is given, which
  // lets a test tell the two apart.
  auto write = [&](const std::string &name, std::vector<std::string> deps,
                   const std::string &file = "") {
    ElfBuilder b;
    b.add_text({0xc3});
    b.modname(name);
    if (!deps.empty())
      b.moddeps(deps);
    std::vector<uint8_t> bytes = b.build();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the tool reads it.
    std::ofstream(dir + "/" + (file.empty() ? name + ".mod" : file), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               std::streamsize(bytes.size()));
  };
  write("top", {"mid", "base"});
  write("mid", {"base"});
  write("base", {});
  // The file is renamed.mod but the module inside is called other; the expected list shows that
  // the embedded name counts.
  write("other", {"base"}, "renamed.mod");
  write("loop1", {"loop2"});
  write("loop2", {"loop1"});
  write("needy", {"absent"});
  std::string out = dir + "/img.efi";
  std::string base =
      "--kernel " + kernel + " --output " + out + " --directory " + dir + " ";

  // The bare name top is looked up in the directory, while the other plug-in is given as a path.
  // base is needed by three modules and still has to appear once, ahead of them all.
  Result r = run(base + "top " + dir + "/renamed.mod");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(embedded_modules(slurp(out)),
            (std::vector<std::string>{"base", "mid", "top", "other"}));
  // The image of the successful run has to go, or the checks below that no file exists would fail.
  std::remove(out.c_str());

  struct Case {
    std::string args, message;
  } cases[] = {
      {"loop1", "dependency cycle: loop1 -> loop2 -> loop1"},
      {"needy", "plug-in `needy' needs `absent'"},
      {"nosuch", "cannot open"},
  };
  for (const Case &c : cases) {
    r = run(base + c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(exists(out)) << c.args;
  }
}

// The entries of the image's module-info block that are not plug-ins, as
// (type, text).
std::vector<std::pair<uint32_t, std::string>>
text_entries(const std::vector<uint8_t> &img) {
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (const Section &s : sections(img)) {
    if (s.name != "mods")
      continue;
    for (uint32_t o = 12; o < s.vsize;) {
      uint32_t type = u32(img, s.rawptr + o), size = u32(img, s.rawptr + o + 4);
      // Text payloads are read up to their NUL, which would make no sense for an ELF image.
      if (type != MODINFO_ELF_MODULE)
        entries.push_back({type, reinterpret_cast<const char *>(&img[s.rawptr + o + 8])});
      o += (size + 3) & ~3u;
    }
  }
  return entries;
}

TEST_F(MkImage, PrefixIsWhereTheEarlyScriptLooksForTheConfiguration) {
  const std::string modules = build_dir + "/i386-efi";
  // Trailing slashes are dropped, the root gives no double slash, a path with a blank is quoted,
  // and a prefix that already names a device needs no search at all.
  const struct {
    std::string prefix, script; // no script: none is carried
  } cases[] = {
      {"/EFI/lumo",
       "search.file /EFI/lumo/lumo.cfg root $root\nset prefix=($root)/EFI/lumo\n"},
      {"/EFI/lumo//",
       "search.file /EFI/lumo/lumo.cfg root $root\nset prefix=($root)/EFI/lumo\n"},
      {"/", "search.file /lumo.cfg root $root\nset prefix=($root)\n"},
      {"/EFI/my lumo", "search.file '/EFI/my lumo/lumo.cfg' root $root\nset "
                       "prefix=($root)'/EFI/my lumo'\n"},
      {"(,gpt2)/boot", ""},
  };
  const std::string out = dir + "/img.efi";
  for (const auto &c : cases) {
    Result r = run("--kernel " + kernel + " --output " + out + " --directory " + modules +
                   " --prefix '" + c.prefix + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::pair<uint32_t, std::string>> want;
    if (!c.script.empty())
      want.push_back({MODINFO_CONFIG, c.script});
    // The prefix entry keeps the text as given: /EFI/lumo// is stored with both slashes although
    // the script uses the shortened path.
    want.push_back({MODINFO_PREFIX, c.prefix});
    const std::vector<uint8_t> img = slurp(out);
    EXPECT_EQ(text_entries(img), want) << c.prefix;
    // search.file is the locbypath plug-in's.
    const std::vector<std::string> embedded = embedded_modules(img);
    EXPECT_EQ(embedded, c.script.empty() ? std::vector<std::string>{}
                                         : std::vector<std::string>{"locbypath"})
        << c.prefix;
    EXPECT_NE(r.output.find("prefix: " + c.prefix), std::string::npos) << r.output;
  }
  // Refused are a relative path, a device without a slash after it, an empty prefix and one with
  // an apostrophe. Because of that last one the command uses double quotes here.
  for (const char *bad : {"EFI/lumo", "(hd0)boot", "", "/it's"}) {
    Result r = run("--kernel " + kernel + " --output " + out + " --directory " + modules +
                   " --prefix \"" + bad + "\"");
    // The status is in the form wait returns, with the exit code in the second byte: code 2 reads
    // as 512.
    EXPECT_EQ(r.status, 2 << 8) << bad << ": " << r.output;
    EXPECT_NE(r.output.find("Usage: lumo-mkimage"), std::string::npos) << r.output;
  }
}

TEST_F(MkImage, PluginsOfTheEarlyScriptsCommandsAreAddedOrNamed) {
  for (const char *name : {"ma", "mb", "mc", "mtop"}) {
    ElfBuilder b;
    b.add_text({0xc3});
    b.modname(name);
    std::vector<uint8_t> bytes = b.build();
    std::ofstream(dir + "/" + name + ".mod", std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               std::streamsize(bytes.size()));
  }
  // Command a is listed twice. The line with the star takes precedence, so a script that runs a
  // brings in mtop unless ma is already carried.
  std::ofstream(dir + "/command.lst") << "*a: mtop\na: ma\nb: mb\nc: mc\n";
  const std::string out = dir + "/img.efi";
  const struct {
    std::string script, plugins;
    std::vector<std::string> embedded;
  } cases[] = {
      {"a\n", "", {"mtop"}},              // the plug-in whose command takes precedence
      {"a\n", "ma", {"ma"}},              // already carried
      {"'a' x\nb\n", "", {"mtop", "mb"}}, // quotes undone, each command's plug-in
      {"a \"x\nc\"\n", "", {"mtop"}},     // c is inside the quote
      {"a \\\nc\n", "", {"mtop"}},        // a backslash carries the line on
      {"x=1\n$v c\n${w} c\n", "", {}},    // an assignment; names from variables
      {"set x=1\nunset x\nls\ninsmod a\n", "", {}}, // the kernel's own
  };
  for (const auto &c : cases) {
    std::ofstream(dir + "/early.cfg", std::ios::trunc) << c.script;
    Result r = run("--kernel " + kernel + " --output " + out + " --directory " + dir +
                   " --config " + dir + "/early.cfg " + c.plugins);
    ASSERT_EQ(r.status, 0) << c.script << r.output;
    EXPECT_EQ(embedded_modules(slurp(out)), c.embedded) << c.script;
  }

  std::ofstream(dir + "/early.cfg", std::ios::trunc) << "a\nnosuch x\n";
  // The loop left an image behind; without this the check that a failed run writes nothing could
  // not hold.
  std::remove(out.c_str());
  Result r = run("--kernel " + kernel + " --output " + out + " --directory " + dir +
                 " --config " + dir + "/early.cfg");
  EXPECT_EQ(r.status, 1 << 8);
  EXPECT_NE(r.output.find("the early script runs `nosuch'"), std::string::npos)
      << r.output;
  EXPECT_FALSE(exists(out));

  // Without a list nothing can be added; the image is made all the same.
  std::remove((dir + "/command.lst").c_str());
  // The script still runs the unknown nosuch that was an error a moment ago. With no list to
  // consult, the tool warns and embeds no plug-ins.
  r = run("--kernel " + kernel + " --output " + out + " --directory " + dir +
          " --config " + dir + "/early.cfg");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("warning: cannot read " + dir + "/command.lst"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(embedded_modules(slurp(out)), std::vector<std::string>{});
}

TEST_F(MkImage, SummaryTellsWhatWentIn) {
  // Only fat is asked for. The three plug-ins listed also take in pathwalk, placed ahead of it,
  // and locbypath, which the generated script needs.
  Result r = run("--kernel " + kernel + " --output " + dir + "/img.efi --directory " +
                 build_dir + "/i386-efi --prefix /EFI/lumo fat");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char *line : {"  plug-ins (3): pathwalk fat locbypath\n",
                           "  added for the early script: locbypath (search.file)\n",
                           "  prefix: /EFI/lumo\n", "  early script:\n",
                           "    search.file /EFI/lumo/lumo.cfg root $root\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
}

TEST_F(MkImage, HelpExplainsTheOptions) {
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char *opt : {"--kernel", "--output", "--config", "--prefix"})
    EXPECT_NE(r.output.find(opt), std::string::npos) << opt;
}

} // namespace
