#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>

namespace {

void usage(FILE *out) {
  std::fprintf(
      out,
      "Usage: lumo-emu [OPTION]... [DISK]...\n"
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
      LUMO_EMU_DEFAULT_IMAGE);
}

bool parse_size(const char *text, unsigned *columns, unsigned *rows) {
  char *end;
  const unsigned long c = std::strtoul(text, &end, 10);
  if (end == text || *end != 'x')
    return false;
  const char *r_text = end + 1;
  const unsigned long r = std::strtoul(r_text, &end, 10);
  if (end == r_text || *end)
    return false;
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
                      c == 's' ? &options->rows : &options->second_rows)) {
        std::fprintf(stderr,
                     "lumo-emu: `%s' is not a size COLSxROWS "
                     "(20-400 columns, 5-200 rows)\n",
                     optarg);
        return 2;
      }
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
      usage(stderr);
      return 2;
    }
  }
  for (int i = optind; i < argc; i++)
    options->disks.push_back(argv[i]);
  if (!options->screens.empty() && options->keys.empty()) {
    std::fprintf(stderr, "lumo-emu: --screens needs --keys\n");
    return 2;
  }
  return -1;
}
