// lumo-modcheck: the build's gate for plug-ins.  A plug-in passes when the
// loader can link it: every undefined symbol is a kernel export or a global
// of a plug-in it depends on, every relocation is of a type the loader
// applies, and nothing needs code that nobody would run (constructors).
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/elf_object.h"
#include "common/usage.h"

using namespace lumo_tools;

namespace {

// Reads each plug-in as an ELF object and tests it against what the loader would have to resolve,
// without linking anything. The export list is loaded once; for every plug-in, check copies it and
// has globals_of add the symbols of its dependencies, found recursively as files in one directory.
// Findings gather in Checker::problems, which main clears before each plug-in and prints after it.
// Most findings do not stop the check, so one run can report several; a plug-in that cannot be
// read or parsed ends its own check at once.
constexpr uint32_t R_386_32 = 1, R_386_PC32 = 2;
constexpr unsigned STB_LOCAL = 0, STT_SECTION = 3, STT_FILE = 4;

bool read_exports(const std::string &name, std::set<std::string> &out) {
  std::ifstream in(name);
  if (!in)
    return false;
  std::string kind, sym;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    // The name is all that follows the first space, so "x foo" gives "foo". Lines without a space
    // add nothing.
    size_t sp = line.find(' ');
    if (sp != std::string::npos)
      out.insert(line.substr(sp + 1));
  }
  return true;
}

struct Checker {
  std::set<std::string> exports;
  std::string directory;
  std::map<std::string, std::set<std::string>> globals_cache;
  std::vector<std::string> problems;

  // Defined global symbols of a plug-in and of everything it needs.
  bool globals_of(const std::string &module, std::set<std::string> &out,
                  std::set<std::string> &visiting) {
    // visiting holds the chain of modules being walked, so a failed insert means the chain has
    // come back to one of them. Without this test, a needing b and b needing a would recurse
    // without end.
    if (!visiting.insert(module).second) {
      problems.push_back("dependency loop through `" + module + "'");
      return false;
    }
    std::string file = directory + "/" + module + ".mod", error;
    std::vector<uint8_t> bytes;
    ElfObject obj;
    if (!read_file(file, bytes, error) || !read_elf(bytes, obj, error)) {
      problems.push_back("dependency `" + module + "': " + error);
      return false;
    }
    // Weak symbols count as well as global ones, since only local binding is excluded.
    for (const ElfSymbol &s : obj.symbols)
      if (s.bind() != STB_LOCAL && s.shndx != SHN_UNDEF && !s.name.empty())
        out.insert(s.name);
    for (const std::string &dep : obj.strings(".moddeps"))
      if (!globals_of(dep, out, visiting))
        return false;
    // Leaving the chain lets two modules share a dependency: if b and c both need d, d is walked
    // twice and no loop is reported. The set out absorbs the repeated names.
    visiting.erase(module);
    return true;
  }

  void check(const std::string &file) {
    std::vector<uint8_t> bytes;
    ElfObject obj;
    std::string error;
    if (!read_file(file, bytes, error) || !read_elf(bytes, obj, error)) {
      problems.push_back(error);
      return;
    }
    // 1 is ET_REL in the ELF standard, the type of an object file not yet linked.
    if (obj.type != 1)
      problems.push_back("not a relocatable object");
    std::vector<std::string> name = obj.strings(".modname");
    if (name.empty())
      problems.push_back("no .modname section");
    // An empty section of these names passes, as it holds no function to run.
    for (const char *s :
         {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors"})
      if (const ElfSection *sec = obj.find(s); sec && sec->size)
        problems.push_back(std::string("has ") + s +
                           ": global constructors or destructors are never run");

    std::vector<std::string> deps = obj.strings(".moddeps");
    std::set<std::string> available = exports;
    std::set<std::string> visiting;
    // The plug-in starts the chain itself, so a dependency that leads back to it is reported as a
    // loop.
    if (!name.empty())
      visiting.insert(name[0]);
    // The result can be ignored because globals_of has already recorded why it failed. The symbol
    // tests below still run with the names gathered so far.
    for (const std::string &dep : deps)
      globals_of(dep, available, visiting);

    for (const ElfSymbol &s : obj.symbols) {
      // The ELF types below 5 are none, object, function, section and file.
      if (s.type() >= 5)
        problems.push_back("symbol `" + s.name + "' has type " +
                           std::to_string(s.type()) + ", which the loader does not know");
      // A common symbol has no section yet, only a size and alignment for which a linker must
      // still find room.
      if (s.shndx == SHN_COMMON)
        problems.push_back("common symbol `" + s.name + "' (build with -fno-common)");
      // The name test skips the null entry that opens every ELF symbol table. Binding is not
      // looked at, so an unresolved weak reference is reported like any other.
      if (s.shndx == SHN_UNDEF && !s.name.empty() && s.type() != STT_SECTION &&
          s.type() != STT_FILE && !available.count(s.name)) {
        std::string list;
        for (const std::string &d : deps)
          list += (list.empty() ? "" : ", ") + d;
        problems.push_back("undefined symbol `" + s.name +
                           "' is neither a kernel export nor a global of its "
                           "dependencies (" +
                           (list.empty() ? "none" : list) + ")");
      }
    }
    for (const ElfReloc &r : obj.relocs) {
      // Sections without SHF_ALLOC, such as debug information, take no memory at run time, so
      // their relocations may be of any type. The index is tested first because it comes from the
      // file.
      if (r.section >= obj.sections.size() ||
          !(obj.sections[r.section].flags & SHF_ALLOC))
        continue;
      if (r.type != R_386_32 && r.type != R_386_PC32)
        problems.push_back("relocation type " + std::to_string(r.type) + " in " +
                           obj.sections[r.section].name +
                           " is not applied by the loader");
    }
    // In a relocation section, info is the index of the section it patches. RELA entries carry
    // their addend themselves, while REL, the usual form on i386, keeps it in the patched bytes.
    for (const ElfSection &s : obj.sections)
      if (s.type == SHT_RELA && s.info < obj.sections.size() &&
          (obj.sections[s.info].flags & SHF_ALLOC))
        problems.push_back("RELA relocations in " + s.name);
  }
};

} // namespace

int main(int argc, char **argv) {
  constexpr char tool[] = "lumo-modcheck";
  constexpr char usage_line[] = "--exports LIST --directory DIR PLUGIN.mod...";
  Checker c;
  std::string exports_list;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--exports" || a == "--directory") {
      if (i + 1 == argc)
        return lumo_tools::usage_error(tool, usage_line, a + " needs a value");
      (a == "--exports" ? exports_list : c.directory) = argv[++i];
    } else if (a == "--help") {
      std::printf("Usage: %s %s\n"
                  "Check that plug-ins can be linked by the loader.\n",
                  tool, usage_line);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      return lumo_tools::usage_error(tool, usage_line, "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (exports_list.empty() || files.empty())
    return lumo_tools::usage_error(tool, usage_line,
                                   "--exports and at least one plug-in are needed");
  // Without the list every kernel symbol would look undefined, so the run stops here with 2, apart
  // from the 1 that means a plug-in failed.
  if (!read_exports(exports_list, c.exports)) {
    std::fprintf(stderr, "%s: cannot read `%s'\n", tool, exports_list.c_str());
    return 2;
  }
  int status = 0;
  for (const std::string &f : files) {
    c.problems.clear();
    c.check(f);
    for (const std::string &p : c.problems)
      std::fprintf(stderr, "lumo-modcheck: %s: %s\n", f.c_str(), p.c_str());
    // status is only ever raised, so a good plug-in after a bad one does not hide the failure.
    if (!c.problems.empty())
      status = 1;
  }
  return status;
}
