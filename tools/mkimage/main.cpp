// lumo-mkimage: kernel + plug-ins + early script + prefix -> bootcore.efi.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lumo/kernel.h>

#include "command_list.h"
#include "common/elf_object.h"
#include "common/usage.h"
#include "early_script.h"
#include "modinfo.h"
#include "modules.h"
#include "pe_image.h"

namespace {

const char kTool[] = "lumo-mkimage";
const char kUsage[] = "--kernel KERNEL.ELF --output FILE [OPTION]... [PLUGIN]...";
const char kDefaultPrefix[] = "/EFI/BOOT";

// The prefix is read by the kernel at start-up; a path this long would not
// fit a rescue command line, so it is surely a mistake.
constexpr size_t kMaxPrefix = 255;

// What the summary shows of an early script at most.
constexpr size_t kSummaryScriptLines = 10;

void usage(FILE *f) {
  std::fprintf(f,
               "Usage: %s %s\n"
               "Make a bootable 32-bit EFI application from the LUMO kernel and the\n"
               "plug-ins it should carry.  A PLUGIN is a name, looked up as\n"
               "DIR/NAME.mod, or a file name; the plug-ins it needs are added and\n"
               "every plug-in is placed after the ones it needs.  So are the plug-ins\n"
               "whose commands the early script runs, found in DIR/command.lst.\n"
               "\n"
               "  -k, --kernel=FILE        the linked kernel (kernel.elf of the build)\n"
               "  -o, --output=FILE        the image to write (bootcore.efi); written\n"
               "                           whole or not at all\n"
               "  -c, --config=FILE        early script run before normal mode\n"
               "                           (default: search the disks for lumo.cfg in\n"
               "                           the prefix directory and make the one found\n"
               "                           the prefix; none when the prefix names its\n"
               "                           device)\n"
               "  -n, --no-config          carry no early script\n"
               "  -p, --prefix=DIR         directory of lumo.cfg and the plug-in folder\n"
               "                           i386-efi, optionally with a device, e.g.\n"
               "                           /EFI/BOOT or (,gpt2)/boot\n"
               "                           (default: %s; at most %zu bytes)\n"
               "      --disable-shim-lock  do not register the shim_lock verifier when\n"
               "                           the firmware has no shim\n"
               "  -d, --directory=DIR      where plug-ins are looked up by name\n"
               "                           (default: the current directory)\n"
               "  -h, --help               show this text\n"
               "\n"
               "What went into the image is summed up on standard output.\n",
               kTool, kUsage, kDefaultPrefix, kMaxPrefix);
}

// Writes to a temporary file beside the target and renames it, so that a
// failure never leaves a partial image under the output name.
bool write_file_atomically(const std::string &name, const std::vector<uint8_t> &data,
                           std::string &error) {
  // The temporary file takes the target's directory, since rename cannot cross file systems.
  std::string tmp = name + ".tmp-XXXXXX";
  // mkstemp replaces the X's in place, so it gets a writable, zero-terminated copy; later calls
  // must use path, which holds the real name, and not tmp.
  std::vector<char> path(tmp.begin(), tmp.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) {
    error = "cannot create `" + tmp + "': " + std::strerror(errno);
    return false;
  }
  // write may take fewer bytes than offered, so each round goes on from done; an interrupted call
  // is simply repeated.
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error = "cannot write `" + name + "': " + std::strerror(errno);
      close(fd);
      unlink(path.data());
      return false;
    }
    done += size_t(n);
  }
  // mkstemp creates the file with access for its owner alone, hence the fchmod. The data is
  // flushed before the rename so that the output name does not come to stand for unwritten
  // contents after a crash.
  if (fchmod(fd, 0644) != 0 || fsync(fd) != 0 || close(fd) != 0) {
    error = "cannot write `" + name + "': " + std::strerror(errno);
    unlink(path.data());
    return false;
  }
  // rename replaces an existing output in one step; until then the old image stays under its name.
  if (rename(path.data(), name.c_str()) != 0) {
    error = "cannot rename to `" + name + "': " + std::strerror(errno);
    unlink(path.data());
    return false;
  }
  return true;
}

int fail(const std::string &msg) {
  std::fprintf(stderr, "%s: error: %s\n", kTool, msg.c_str());
  return 1;
}

// Compares against the name stored in the plug-in, which may differ from the file name it was
// given by.
bool has_module(const std::vector<mkimage::Module> &modules, const std::string &name) {
  for (const mkimage::Module &m : modules)
    if (m.name == name)
      return true;
  return false;
}

// A plug-in that provides a command of the early script, added for it.
struct ScriptPlugin {
  // command is the one that caused the addition; it is shown in the summary and plays no part in
  // resolving.
  std::string plugin, command;
};

// The plug-ins to add so that every command the early script runs is the
// kernel's own or registered by a plug-in of the image.  Without a command
// list there is no telling; that is only warned about, the image may
// still be what was meant.
bool find_script_plugins(const std::string &script, const std::string &directory,
                         const std::vector<mkimage::Module> &modules,
                         std::vector<ScriptPlugin> &added, std::string &error) {
  // First the script's commands are cut down to those the kernel lacks, then each is looked up in
  // the list.
  std::vector<std::string> needed;
  for (const std::string &name : mkimage::script_commands(script))
    if (std::find(std::begin(lumo_core_command_names), std::end(lumo_core_command_names),
                  name) == std::end(lumo_core_command_names))
      needed.push_back(name);
  // An empty script, or one using kernel commands alone, ends here, so that command.lst is not
  // needed for it.
  if (needed.empty())
    return true;
  const std::string list = directory + "/command.lst";
  mkimage::CommandProviders providers;
  if (!mkimage::read_command_list(list, providers)) {
    // Each name is put in with a blank before it; needed is not empty here, so the + 1 below skips
    // the first blank.
    std::string names;
    for (const std::string &n : needed)
      names += " " + n;
    std::fprintf(stderr,
                 "%s: warning: cannot read %s, so the plug-ins of the early script's "
                 "commands (%s) are not known; lumo-genlists %s writes it\n",
                 kTool, list.c_str(), names.c_str() + 1, directory.c_str());
    return true;
  }
  for (const std::string &command : needed) {
    auto it = providers.find(command);
    if (it == providers.end()) {
      error = "the early script runs `" + command +
              "', which is not a kernel command and "
              "which no plug-in in " +
              directory + " registers";
      return false;
    }
    // Any registered provider already in the image will do, even if another takes precedence.
    bool present = false;
    for (const std::string &p : it->second)
      present = present || has_module(modules, p);
    // front() exists because read_command_list creates a key only together with its first plug-in.
    // One plug-in may be added for two commands; resolve_modules places it once.
    if (!present)
      added.push_back({it->second.front(), command});
  }
  return true;
}

// Names, space-separated, wrapped below a heading indented by two.
void print_wrapped(const char *heading, const std::vector<std::string> &names) {
  constexpr size_t width = 76;
  std::string line = std::string("  ") + heading;
  for (const std::string &n : names) {
    // The 1 is the blank before the name. After a wrap the four blanks of the indent do that job,
    // and a name longer than the width gets a line of its own, uncut.
    if (line.size() + 1 + n.size() > width) {
      std::printf("%s\n", line.c_str());
      line = "    ";
    } else {
      line += ' ';
    }
    line += n;
  }
  std::printf("%s\n", line.c_str());
}

void print_summary(const std::string &output, size_t image_size,
                   const std::vector<mkimage::Module> &modules,
                   const std::vector<ScriptPlugin> &added, const std::string &prefix,
                   const std::string &script_source, const std::string &script) {
  std::printf("%s: wrote %s (%zu bytes)\n", kTool, output.c_str(), image_size);
  std::vector<std::string> names;
  for (const mkimage::Module &m : modules)
    names.push_back(m.name);
  if (names.empty())
    std::printf("  plug-ins: none\n");
  else
    print_wrapped(("plug-ins (" + std::to_string(names.size()) + "):").c_str(), names);
  if (!added.empty()) {
    std::vector<std::string> why;
    for (const ScriptPlugin &a : added)
      why.push_back(a.plugin + " (" + a.command + ")");
    print_wrapped("added for the early script:", why);
  }
  std::printf("  prefix: %s\n", prefix.c_str());
  if (script.empty()) {
    std::printf("  early script: none%s\n", script_source.c_str());
    return;
  }
  std::printf("  early script%s:\n", script_source.c_str());
  // shown counts the lines past the limit too, for the closing remark: of 13 lines ten are
  // printed, then "(3 more lines)".
  size_t shown = 0, start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string::npos)
      end = script.size();
    if (shown++ < kSummaryScriptLines)
      std::printf("    %s\n", script.substr(start, end - start).c_str());
    // Steps over the line feed; for a last line without one, start goes past the size and the loop
    // ends.
    start = end + 1;
  }
  if (shown > kSummaryScriptLines)
    std::printf("    (%zu more lines)\n", shown - kSummaryScriptLines);
}

} // namespace

// Goes from options to script, plug-ins, module-info block and image in that order. The output is
// touched last, so an error in an earlier step leaves an existing image as it was. Mistakes in the
// options end in usage_error, failures of the work itself in fail with status 1.
int main(int argc, char **argv) {
  // Lies above the range of a char, so it cannot clash with a short option's letter.
  enum { OPT_DISABLE_SHIM_LOCK = 256 };
  static const option longopts[] = {
      {"kernel", required_argument, nullptr, 'k'},
      {"output", required_argument, nullptr, 'o'},
      {"config", required_argument, nullptr, 'c'},
      {"no-config", no_argument, nullptr, 'n'},
      {"prefix", required_argument, nullptr, 'p'},
      {"disable-shim-lock", no_argument, nullptr, OPT_DISABLE_SHIM_LOCK},
      {"directory", required_argument, nullptr, 'd'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  std::string kernel, output, config, directory = ".";
  std::string prefix_text = kDefaultPrefix;
  bool no_config = false, disable_shim_lock = false;
  int c;
  // An option given twice keeps its last value. GNU getopt_long also moves the plain arguments
  // behind the options, so that from optind on argv holds the plug-ins.
  while ((c = getopt_long(argc, argv, "k:o:c:np:d:h", longopts, nullptr)) != -1) {
    switch (c) {
    case 'k':
      kernel = optarg;
      break;
    case 'o':
      output = optarg;
      break;
    case 'c':
      config = optarg;
      break;
    case 'n':
      no_config = true;
      break;
    case 'p':
      prefix_text = optarg;
      break;
    case 'd':
      directory = optarg;
      break;
    case OPT_DISABLE_SHIM_LOCK:
      disable_shim_lock = true;
      break;
    case 'h':
      usage(stdout);
      return 0;
    // getopt_long has already printed what is wrong with the option, hence the empty message.
    default:
      return lumo_tools::usage_error(kTool, kUsage, "");
    }
  }
  // Empty stands for not given, so "--output=" is turned down as well.
  if (kernel.empty() || output.empty())
    return lumo_tools::usage_error(kTool, kUsage, "--kernel and --output are required");
  if (!config.empty() && no_config)
    return lumo_tools::usage_error(kTool, kUsage,
                                   "--config and --no-config exclude each other");
  if (prefix_text.size() > kMaxPrefix)
    return lumo_tools::usage_error(kTool, kUsage,
                                   "prefix is " + std::to_string(prefix_text.size()) +
                                       " bytes long; at most " +
                                       std::to_string(kMaxPrefix) + " are allowed");
  std::string error;
  mkimage::Prefix prefix;
  if (!mkimage::parse_prefix(prefix_text, prefix, error))
    return lumo_tools::usage_error(kTool, kUsage, error);

  // An empty script means none from here on; script_source tells the summary why, or where the
  // text came from.
  std::string script, script_source;
  if (no_config) {
    script_source = " (--no-config)";
  } else if (!config.empty()) {
    std::vector<uint8_t> bytes;
    if (!lumo_tools::read_file(config, bytes, error))
      return fail(error);
    script.assign(bytes.begin(), bytes.end());
    script_source = " (from " + config + ")";
  } else {
    if (!mkimage::shipped_early_script(prefix, script, error))
      return lumo_tools::usage_error(kTool, kUsage, error);
    script_source = script.empty() ? " (the prefix names its device)" : "";
  }

  std::vector<uint8_t> elf;
  if (!lumo_tools::read_file(kernel, elf, error))
    return fail(error);

  std::vector<std::string> requested(argv + optind, argv + argc);
  std::vector<mkimage::Module> modules;
  if (!mkimage::resolve_modules(requested, directory, modules, error))
    return fail(error);
  // The script's needs can be judged only against the resolved list, as a dependency may already
  // bring the command.
  std::vector<ScriptPlugin> added;
  if (!find_script_plugins(script, directory, modules, added, error))
    return fail(error);
  if (!added.empty()) {
    // The additions have dependencies of their own, so the whole list is resolved afresh. They go
    // at the end and so leave the order of the plug-ins already asked for unchanged.
    for (const ScriptPlugin &a : added)
      requested.push_back(a.plugin);
    if (!mkimage::resolve_modules(requested, directory, modules, error))
      return fail(error);
  }

  // The entries follow the order of modules, which puts each plug-in after its dependencies.
  std::vector<mkimage::ModinfoEntry> entries;
  for (const mkimage::Module &m : modules)
    entries.push_back({MODINFO_ELF_MODULE, m.bytes});
  if (!script.empty()) {
    std::vector<uint8_t> bytes(script.begin(), script.end());
    // The terminating zero is part of the entry's data, here and for the prefix.
    bytes.push_back(0);
    entries.push_back({MODINFO_CONFIG, bytes});
  }
  {
    // The prefix goes in as typed, trailing slashes included; the parsed form serves the check and
    // the early script.
    std::vector<uint8_t> p(prefix_text.begin(), prefix_text.end());
    p.push_back(0);
    entries.push_back({MODINFO_PREFIX, p});
  }
  // This entry has no data; its presence is the whole message.
  if (disable_shim_lock)
    entries.push_back({MODINFO_DISABLE_SHIM_LOCK, {}});

  std::vector<uint8_t> image;
  if (!mkimage::build_pe_image(elf, mkimage::build_modinfo(entries), image, error))
    return fail(kernel + ": " + error);
  if (!write_file_atomically(output, image, error))
    return fail(error);
  // Comes after the rename, so that "wrote" is said of a finished file.
  print_summary(output, image.size(), modules, added, prefix_text, script_source, script);
  return 0;
}
