/*
 * Turns the requested plug-ins into a load order by a depth-first walk over their dependencies.
 * Plug-ins given as files are read first and entered under the name stored inside them, so that a
 * dependency on such a name takes that file and not one from the directory. Resolver then places
 * each name after all it needs, reading the others from the directory as it meets them; the first
 * failure stops the walk and hands its message up.
 */
#include "modules.h"

#include <map>

#include "common/elf_object.h"

namespace mkimage {
namespace {

bool is_file_name(const std::string &s) {
  return s.find('/') != std::string::npos ||
         (s.size() > 4 && s.compare(s.size() - 4, 4, ".mod") == 0);
}

bool read_module(const std::string &file, Module &out, std::string &error) {
  lumo_tools::ElfObject obj;
  if (!lumo_tools::read_file(file, out.bytes, error))
    return false;
  if (!lumo_tools::read_elf(out.bytes, obj, error) || obj.type != 1) {
    error = file + ": not a plug-in" + (error.empty() ? "" : " (" + error + ")");
    return false;
  }
  std::vector<std::string> name = obj.strings(".modname");
  if (name.empty()) {
    error = file + ": not a plug-in (no module name)";
    return false;
  }
  out.name = name[0];
  out.file = file;
  out.deps = obj.strings(".moddeps");
  return true;
}

struct Resolver {
  const std::string &directory;
  std::map<std::string, Module> known;
  std::map<std::string, int> state; // 1 while visiting, 2 when placed
  std::vector<std::string> path;
  std::vector<Module> ordered;
  std::string error;

  bool place(const std::string &name, const std::string &needed_by) {
    if (state[name] == 2)
      return true;
    if (state[name] == 1) {
      // path also holds what led up to the loop; the text starts at the repeated name: a, b, c and
      // then b again give "b -> c -> b".
      std::string loop;
      bool in = false;
      for (const std::string &p : path) {
        in = in || p == name;
        if (in)
          loop += p + " -> ";
      }
      error = "dependency cycle: " + loop + name;
      return false;
    }
    if (!known.count(name)) {
      Module m;
      std::string file = directory + "/" + name + ".mod";
      if (!read_module(file, m, error)) {
        if (!needed_by.empty())
          error = "plug-in `" + needed_by + "' needs `" + name +
                  "', which cannot be used: " + error;
        return false;
      }
      if (m.name != name) {
        error = file + " holds the plug-in `" + m.name + "', not `" + name + "'";
        return false;
      }
      known[name] = m;
    }
    // Marked before the dependencies are walked, so that coming back here shows as a cycle.
    state[name] = 1;
    path.push_back(name);
    for (const std::string &dep : known[name].deps)
      if (!place(dep, name))
        return false;
    path.pop_back();
    state[name] = 2;
    ordered.push_back(known[name]);
    return true;
  }
};

} // namespace

bool resolve_modules(const std::vector<std::string> &requested,
                     const std::string &directory, std::vector<Module> &ordered,
                     std::string &error) {
  Resolver r{directory, {}, {}, {}, {}, {}};
  std::vector<std::string> names;
  for (const std::string &req : requested) {
    if (!is_file_name(req)) {
      names.push_back(req);
      continue;
    }
    Module m;
    if (!read_module(req, m, error))
      return false;
    // Naming one file twice is accepted; two files, told apart by their path as typed, may not
    // hold the same plug-in.
    if (r.known.count(m.name) && r.known[m.name].file != m.file) {
      error = "plug-in `" + m.name + "' given twice";
      return false;
    }
    r.known[m.name] = m;
    names.push_back(m.name);
  }
  for (const std::string &name : names)
    if (!r.place(name, "")) {
      error = r.error;
      return false;
    }
  // Copied on success alone; a failure leaves the caller's list as it was.
  ordered = r.ordered;
  return true;
}

} // namespace mkimage
