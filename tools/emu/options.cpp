#include "options.h"

#include "keys.h"
#include "tools/common/usage.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char tool[] = "lumo-emu";
constexpr char usage_line[] = "[OPTION]... [DISK]...";

// The key names of key scripts, wrapped to the help's width.
void print_key_names(FILE *out) {
  std::vector<std::string> names = emu_key_names();
  names.push_back("F1..F12,");
  names.push_back("or a single character; after Ctrl-, Alt- or Shift- too.");
  std::string line = "Key names, in any case:";
  for (const std::string &n : names) {
    if (line.size() + 1 + n.size() > 76) {
      std::fprintf(out, "%s\n", line.c_str());
      line = " ";
    }
    line += " " + n;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

void usage(FILE *out) {
  std::fprintf(
      out,
      "Usage: %s %s\n"
      "Run the loader on this machine, inside an emulated firmware, with the\n"
      "disk images as the firmware's disks; the first is the boot disk (the\n"
      "loader image is taken to lie on its first partition).\n"
      "\n"
      "  -i, --image=FILE            the loader image (default: %s)\n"
      "  -s, --size=COLSxROWS        the firmware console's size (default: 80x25)\n"
      "  -2, --second-terminal=COLSxROWS\n"
      "                              a second output terminal of this size\n"
      "  -k, --keys=FILE             play a key script instead of reading the\n"
      "                              keyboard\n"
      "  -d, --screens=DIR           write the screens a key script dumps as\n"
      "                              DIR/NAME.screen (default: to stdout)\n"
      "  -f, --fake-clock            time moves one millisecond each time the\n"
      "                              loader reads the clock, so that countdowns\n"
      "                              run out at once\n"
      "  -h, --help                  show this help\n"
      "\n"
      "Images named *.iso are read-only CD-ROMs of 2048-byte blocks.\n"
      "Interactively, Ctrl-] quits.  A key script holds one step a line:\n"
      "  type TEXT, key NAME..., wait TEXT, screen NAME, quit\n",
      tool, usage_line, LUMO_EMU_DEFAULT_IMAGE);
  print_key_names(out);
}

// A disk is an image file or a block device; -1 to go on, else the exit
// status after the message.
int check_disk(const char *path) {
  // 64-bit sizes: disk images may be larger than 2 GiB.
  struct stat64 st;
  if (stat64(path, &st) != 0) {
    std::fprintf(stderr, "%s: cannot read the disk image %s: %s\n", tool, path,
                 std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    return lumo_tools::usage_error(tool, usage_line,
                                   std::string(path) +
                                       " is not a disk image (a file or a "
                                       "block device)");
  return -1;
}

// Reads "80x25": the first number has to stop at the 'x' and the second at the end of the text.
// The results are written only when both are good, so a refused size leaves the old values alone.
bool parse_size(const char *text, unsigned *columns, unsigned *rows) {
  char *end;
  const unsigned long c = std::strtoul(text, &end, 10);
  // An end that has not moved means there were no digits, as in "x25".
  if (end == text || *end != 'x')
    return false;
  const char *r_text = end + 1;
  const unsigned long r = std::strtoul(r_text, &end, 10);
  if (end == r_text || *end)
    return false;
  // The limits also catch what strtoul lets through: an overflow gives its largest value, and "-5"
  // wraps round to a huge one. They make the casts below lossless too.
  if (c < 20 || c > 400 || r < 5 || r > 200)
    return false;
  *columns = unsigned(c);
  *rows = unsigned(r);
  return true;
}

} // namespace

int emu_parse_options(int argc, char **argv, emu_options *options) {
  static const option long_options[] = {
      {"image", required_argument, nullptr, 'i'},
      {"size", required_argument, nullptr, 's'},
      {"second-terminal", required_argument, nullptr, '2'},
      {"keys", required_argument, nullptr, 'k'},
      {"screens", required_argument, nullptr, 'd'},
      {"fake-clock", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  options->image = LUMO_EMU_DEFAULT_IMAGE;
  int c;
  while ((c = getopt_long(argc, argv, "i:s:2:k:d:fh", long_options, nullptr)) != -1) {
    switch (c) {
    case 'i':
      options->image = optarg;
      break;
    case 's':
    case '2':
      if (!parse_size(optarg, c == 's' ? &options->columns : &options->second_columns,
                      c == 's' ? &options->rows : &options->second_rows))
        return lumo_tools::usage_error(tool, usage_line,
                                       std::string("`") + optarg +
                                           "' is not a size COLSxROWS (20-400 columns, "
                                           "5-200 rows)");
      break;
    case 'k':
      options->keys = optarg;
      break;
    case 'd':
      options->screens = optarg;
      break;
    case 'f':
      options->fake_clock = true;
      break;
    case 'h':
      usage(stdout);
      return 0;
    default:
      return lumo_tools::usage_error(tool, usage_line, "");
    }
  }
  if (!options->screens.empty() && options->keys.empty())
    return lumo_tools::usage_error(tool, usage_line, "--screens needs --keys");
  for (int i = optind; i < argc; i++) {
    const int status = check_disk(argv[i]);
    if (status >= 0)
      return status;
    options->disks.push_back(argv[i]);
  }
  return -1;
}
