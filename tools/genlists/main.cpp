// lumo-genlists DIRECTORY: writes command.lst, usage.lst, fs.lst, crypto.lst
// and terminal.lst into a directory of plug-ins.  Every plug-in there is
// loaded into this process by the module loader of the kernel's host build,
// on a fake firmware, dependencies first; what its initialisation adds to
// the command table, the file-system list, the crypto registries (found by
// their symbols once the crypto plug-in is in) and the terminal lists is
// what the lists name it for.  A command registered with a priority above 0
// is listed with a leading '*'.  usage.lst gives each command of
// command.lst its usage line, "name: USAGE", for help to show before the
// plug-in is loaded; command.lst keeps its own form.  Terminals of devices
// the host lacks (serial ports) are declared in the plug-in's section
// .modterms, one string per terminal: a direction letter and the name.
// With --reference FILE it also writes the command reference of
// reference.h, the kernel's own commands included.
#include <lumo/command.h>
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/kernel.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/term.h>

#include <libgcrypt/cipher.h>

#include "common/elf_object.h"
#include "platform/host/fake_firmware.h"
#include "reference.h"
#include "tools/common/host_heap.h"
#include "tools/common/usage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr char tool[] = "lumo-genlists";
constexpr char usage_line[] = "[--reference FILE] DIRECTORY";

struct plugin {
  std::string name;
  std::vector<uint8_t> image;
};

// Everything registered so far, by record address.
struct registrations {
  std::set<const void *> commands, fs, digests, ciphers, inputs, outputs;
};

// A registry head of the crypto plug-in, or none while it is not loaded.
template <typename T> T *crypto_list(const char *symbol) {
  lumo_symbol *sym = lumo_dl_resolve_symbol(symbol);
  return sym ? *static_cast<T **>(sym->addr) : nullptr;
}
lumo_crypto_md *digest_list() {
  return crypto_list<lumo_crypto_md>("lumo_crypto_md_list");
}
lumo_crypto_cipher *cipher_list() {
  return crypto_list<lumo_crypto_cipher>("lumo_crypto_cipher_list");
}

template <typename T> void collect(std::set<const void *> &into, T *list) {
  for (; list; list = list->next)
    into.insert(list);
}

registrations snapshot() {
  registrations r;
  collect(r.commands, lumo_command_list);
  collect(r.fs, lumo_fs_list);
  collect(r.digests, digest_list());
  collect(r.ciphers, cipher_list());
  collect(r.inputs, lumo_term_inputs);
  collect(r.inputs, lumo_term_inputs_disabled);
  collect(r.outputs, lumo_term_outputs);
  collect(r.outputs, lumo_term_outputs_disabled);
  return r;
}

struct lists {
  std::vector<std::string> commands, usages, fs, crypto, terminals;
  std::vector<lumo_genlists::command_entry> reference;
};

// A command that parses options keeps its lumo_optcall record in data;
// its table ends with an entry without a description.
lumo_genlists::command_entry reference_entry(const std::string &origin,
                                             lumo_command_t cmd) {
  lumo_genlists::command_entry entry{origin,
                                     cmd->name,
                                     cmd->summary ? cmd->summary : "",
                                     cmd->description ? cmd->description : "",
                                     {}};
  auto *optcall = static_cast<lumo_optcall_t>(cmd->data);
  if (!(cmd->flags & LUMO_COMMAND_FLAG_OPTIONS) || !optcall || !optcall->options)
    return entry;
  for (const lumo_arg_option *opt = optcall->options; opt->doc && opt->doc[0]; opt++) {
    if (opt->flags & LUMO_OPTION_HIDDEN)
      continue;
    std::string name;
    if (opt->shortarg > ' ' && opt->shortarg < 127)
      name = std::string("-") + char(opt->shortarg) + (opt->longarg ? ", " : "");
    if (opt->longarg)
      name += std::string("--") + opt->longarg +
              (opt->arg ? std::string("=") + opt->arg : "");
    else if (opt->arg)
      name += std::string(" ") + opt->arg;
    entry.options.emplace_back(name, opt->doc);
  }
  return entry;
}

// The names of the records of list that were not there before.
template <typename T, typename Fn>
void each_new(const std::set<const void *> &before, T *list, Fn fn) {
  for (; list; list = list->next)
    if (!before.count(list))
      fn(list);
}

void record(const registrations &before, const std::string &mod, lists *out) {
  each_new(before.commands, lumo_command_list, [&](lumo_command_t cmd) {
    const char *star = (cmd->prio & LUMO_COMMAND_PRIO_MASK) ? "*" : "";
    out->commands.push_back(star + std::string(cmd->name) + ": " + mod);
    out->usages.push_back(std::string(cmd->name) + ": " +
                          (cmd->summary ? cmd->summary : ""));
    out->reference.push_back(reference_entry(mod, cmd));
  });
  bool has_fs = false;
  each_new(before.fs, lumo_fs_list, [&](lumo_fs_t) { has_fs = true; });
  if (has_fs)
    out->fs.push_back(mod);
  each_new(before.digests, digest_list(), [&](lumo_crypto_md *md) {
    out->crypto.push_back(md->desc->name + (": " + mod));
  });
  each_new(before.ciphers, cipher_list(), [&](lumo_crypto_cipher *c) {
    out->crypto.push_back(c->desc->name + (": " + mod));
    for (const char **alias = c->desc->aliases; alias && *alias; alias++)
      out->crypto.push_back(*alias + (": " + mod));
  });
  auto terminal = [&](char direction) {
    return [&, direction](auto *term) {
      out->terminals.push_back(direction + std::string(term->name) + ": " + mod);
    };
  };
  each_new(before.inputs, lumo_term_inputs, terminal('i'));
  each_new(before.inputs, lumo_term_inputs_disabled, terminal('i'));
  each_new(before.outputs, lumo_term_outputs, terminal('o'));
  each_new(before.outputs, lumo_term_outputs_disabled, terminal('o'));
}

// The terminals a plug-in declares; a file that is not a readable object
// declares none (loading it reports it).
void declared_terminals(const plugin &p, lists *out) {
  lumo_tools::ElfObject elf;
  std::string error;
  if (!lumo_tools::read_elf(p.image, elf, error))
    return;
  for (const std::string &term : elf.strings(".modterms"))
    if (term.size() > 1 && (term[0] == 'i' || term[0] == 'o'))
      out->terminals.push_back(term + ": " + p.name);
}

// The kernel's own commands, registered for as long as it takes to read
// them: the plug-ins must find the command table as the kernel leaves it
// to the first of them.
void kernel_commands(lists *out) {
  registrations before = snapshot();
  lumo_register_core_commands();
  std::vector<lumo_command_t> added;
  each_new(before.commands, lumo_command_list, [&](lumo_command_t cmd) {
    out->reference.push_back(reference_entry("kernel", cmd));
    added.push_back(cmd);
  });
  for (lumo_command_t cmd : added)
    lumo_unregister_command(cmd);
}

// False with a message when the directory cannot be read.
bool read_plugins(const std::filesystem::path &dir, std::vector<plugin> &plugins) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot read the directory %s: %s\n", tool, dir.c_str(),
                 error.message().c_str());
    return false;
  }
  for (const auto &entry : entries) {
    if (entry.path().extension() != ".mod")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    plugins.push_back(
        {entry.path().stem().string(), {std::istreambuf_iterator<char>(in), {}}});
  }
  std::sort(plugins.begin(), plugins.end(),
            [](const plugin &a, const plugin &b) { return a.name < b.name; });
  return true;
}

// A plug-in whose dependencies are not loaded yet fails to load (there is
// no prefix to fetch them from) and is tried again in the next round.
bool load_all(std::vector<plugin> pending, lists *out) {
  while (!pending.empty()) {
    std::vector<plugin> later;
    for (plugin &p : pending) {
      registrations before = snapshot();
      lumo_dl_t mod = lumo_dl_load_core(p.image.data(), lumo_size_t(p.image.size()));
      if (mod)
        record(before, mod->name, out);
      else
        later.push_back(std::move(p));
      lumo_errno = LUMO_ERR_NONE;
    }
    if (later.size() == pending.size()) {
      for (const plugin &p : later)
        std::fprintf(stderr, "%s: %s.mod cannot be loaded\n", tool, p.name.c_str());
      return false;
    }
    pending = std::move(later);
  }
  return true;
}

bool write_list(const std::filesystem::path &file, std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string &line : lines)
    out << line << '\n';
  out.close();
  if (!out)
    std::fprintf(stderr, "%s: cannot write %s\n", tool, file.c_str());
  return bool(out);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("Usage: %s %s\n"
                "Write command.lst, usage.lst, fs.lst, crypto.lst and terminal.lst into\n"
                "DIRECTORY, from what each plug-in DIRECTORY/*.mod registers when it\n"
                "is loaded.\n"
                "  --reference FILE  also write FILE, a Markdown reference of every\n"
                "                    command of the kernel and the plug-ins\n",
                tool, usage_line);
    return 0;
  }
  std::filesystem::path reference;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--reference") == 0) {
    if (arg + 1 >= argc)
      return lumo_tools::usage_error(tool, usage_line, "--reference needs a file");
    reference = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 1)
    return lumo_tools::usage_error(
        tool, usage_line, argc - arg < 1 ? "no directory given" : "one directory only");
  if (argv[arg][0] == '-')
    return lumo_tools::usage_error(tool, usage_line,
                                   std::string("unknown option ") + argv[arg]);
  std::filesystem::path dir = argv[arg];
  std::vector<plugin> plugins;
  if (!read_plugins(dir, plugins))
    return 1;
  lumo_host_firmware_config config;
  lumo_host_firmware_reset(&config);
  // Executable: the plug-ins run from the heap.
  if (!lumo_tools::add_heap(tool, true))
    return 1;
  lumo_register_exported_symbols();

  lists out;
  if (!reference.empty())
    kernel_commands(&out);
  for (const plugin &p : plugins)
    declared_terminals(p, &out);
  if (!load_all(std::move(plugins), &out))
    return 1;
  bool ok = write_list(dir / "command.lst", out.commands);
  ok = write_list(dir / "usage.lst", out.usages) && ok;
  ok = write_list(dir / "fs.lst", out.fs) && ok;
  ok = write_list(dir / "crypto.lst", out.crypto) && ok;
  ok = write_list(dir / "terminal.lst", out.terminals) && ok;
  if (!reference.empty() && !lumo_genlists::write_reference(reference, out.reference)) {
    std::fprintf(stderr, "%s: cannot write %s\n", tool, reference.c_str());
    ok = false;
  }
  return ok ? 0 : 1;
}
