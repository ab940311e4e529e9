// lumo-mkimage: kernel + plug-ins + early script + prefix -> bootcore.efi.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lumo/kernel.h>

#include "common/elf_object.h"
#include "modinfo.h"
#include "modules.h"
#include "pe_image.h"

namespace {

// The shipped early script: find the device holding the configuration
// file, trying the boot device (already in root) first so that it wins when
// several disks carry one, then make that device's /EFI/BOOT the prefix.
const char kDefaultConfig[] = "search.file /EFI/BOOT/lumo.cfg root $root\n"
                              "set prefix=($root)/EFI/BOOT\n";
const char kDefaultPrefix[] = "/EFI/BOOT";

// The prefix is read by the kernel at start-up; a path this long would not
// fit a rescue command line, so it is surely a mistake.
constexpr size_t kMaxPrefix = 255;

void usage(FILE *f) {
  std::fprintf(
      f,
      "Usage: lumo-mkimage --kernel KERNEL.ELF --output FILE [OPTIONS] [PLUGIN...]\n"
      "Make a bootable 32-bit EFI application from the LUMO kernel and the\n"
      "plug-ins it should carry.  A PLUGIN is a name, looked up as\n"
      "DIR/NAME.mod, or a file name; the plug-ins it needs are added and\n"
      "every plug-in is placed after the ones it needs.\n"
      "\n"
      "  -k, --kernel=FILE        the linked kernel (kernel.elf of the build)\n"
      "  -o, --output=FILE        the image to write (bootcore.efi); written\n"
      "                           whole or not at all\n"
      "  -c, --config=FILE        early script run before normal mode\n"
      "                           (default: the shipped search for lumo.cfg)\n"
      "  -n, --no-config          carry no early script\n"
      "  -p, --prefix=DIR         directory of the loader's files, optionally\n"
      "                           with a device, e.g. /EFI/BOOT or (,gpt2)/boot\n"
      "                           (default: %s; at most %zu bytes)\n"
      "      --disable-shim-lock  do not register the shim_lock verifier when\n"
      "                           the firmware has no shim\n"
      "  -d, --directory=DIR      where plug-ins are looked up by name\n"
      "                           (default: the current directory)\n"
      "  -h, --help               show this text\n",
      kDefaultPrefix, kMaxPrefix);
}

// Writes to a temporary file beside the target and renames it, so that a
// failure never leaves a partial image under the output name.
bool write_file_atomically(const std::string &name, const std::vector<uint8_t> &data,
                           std::string &error) {
  std::string tmp = name + ".tmp-XXXXXX";
  std::vector<char> path(tmp.begin(), tmp.end());
  path.push_back('\0');
  int fd = mkstemp(path.data());
  if (fd < 0) {
    error = "cannot create `" + tmp + "': " + std::strerror(errno);
    return false;
  }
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
  if (fchmod(fd, 0644) != 0 || fsync(fd) != 0 || close(fd) != 0) {
    error = "cannot write `" + name + "': " + std::strerror(errno);
    unlink(path.data());
    return false;
  }
  if (rename(path.data(), name.c_str()) != 0) {
    error = "cannot rename to `" + name + "': " + std::strerror(errno);
    unlink(path.data());
    return false;
  }
  return true;
}

int fail(const std::string &msg) {
  std::fprintf(stderr, "lumo-mkimage: error: %s\n", msg.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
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
  std::string prefix = kDefaultPrefix;
  bool no_config = false, disable_shim_lock = false;
  int c;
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
      prefix = optarg;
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
    default:
      usage(stderr);
      return 2;
    }
  }
  if (kernel.empty() || output.empty()) {
    usage(stderr);
    return fail("--kernel and --output are required");
  }
  if (!config.empty() && no_config)
    return fail("--config and --no-config exclude each other");
  if (prefix.size() > kMaxPrefix)
    return fail("prefix is " + std::to_string(prefix.size()) + " bytes long; at most " +
                std::to_string(kMaxPrefix) + " are allowed");

  std::string error;
  std::vector<uint8_t> elf;
  if (!lumo_tools::read_file(kernel, elf, error))
    return fail(error);

  std::vector<mkimage::Module> modules;
  if (!mkimage::resolve_modules(std::vector<std::string>(argv + optind, argv + argc),
                                directory, modules, error))
    return fail(error);

  std::vector<mkimage::ModinfoEntry> entries;
  for (const mkimage::Module &m : modules)
    entries.push_back({MODINFO_ELF_MODULE, m.bytes});
  if (!no_config) {
    std::vector<uint8_t> script;
    if (config.empty())
      script.assign(kDefaultConfig, kDefaultConfig + sizeof kDefaultConfig - 1);
    else if (!lumo_tools::read_file(config, script, error))
      return fail(error);
    script.push_back(0);
    entries.push_back({MODINFO_CONFIG, script});
  }
  {
    std::vector<uint8_t> p(prefix.begin(), prefix.end());
    p.push_back(0);
    entries.push_back({MODINFO_PREFIX, p});
  }
  if (disable_shim_lock)
    entries.push_back({MODINFO_DISABLE_SHIM_LOCK, {}});

  std::vector<uint8_t> image;
  if (!mkimage::build_pe_image(elf, mkimage::build_modinfo(entries), image, error))
    return fail(kernel + ": " + error);
  if (!write_file_atomically(output, image, error))
    return fail(error);
  return 0;
}
