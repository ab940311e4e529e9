// Benchmark plug-in: "readbench FILE" reads a file whole through the file
// layer and prints the time on the loader's clock and the rate.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/time.h>

namespace {

// Times one pass over a file, from before the open until after the close, so the cost of both is
// counted in the result. One heap buffer takes each piece in turn, overwriting the last, since
// only the byte count matters.
lumo_err_t cmd_readbench(lumo_command_t, int argc, char **argv) {
  if (argc < 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  constexpr lumo_size_t chunk = 1 << 20;
  char *buf = static_cast<char *>(lumo_malloc(chunk));
  if (!buf)
    return lumo_errno;
  uint64_t start = lumo_get_time_ms();
  lumo_file_t file =
      lumo_file_open(argv[0], LUMO_FILE_TYPE_SEARCH | LUMO_FILE_TYPE_NO_DECOMPRESS);
  uint64_t total = 0;
  if (file) {
    lumo_ssize_t n;
    while ((n = lumo_file_read(file, buf, chunk)) > 0)
      total += uint64_t(n);
    lumo_file_close(file);
  }
  uint64_t ms = lumo_get_time_ms() - start;
  lumo_free(buf);
  // A failed open and a failed read both end up here with the buffer already freed, because the
  // read loop stops on a negative count just as it does at the end.
  if (lumo_errno)
    return lumo_errno;
  // Multiplying before dividing keeps the precision: 10485760 bytes in 50 ms give 10240000 / 50 =
  // 204800 KiB/s. A run under one clock tick reports 0 instead of dividing by zero.
  uint64_t kib_per_s = ms ? lumo_divmod64(total * 1000 / 1024, ms, nullptr) : 0;
  lumo_printf("readbench: %llu bytes in %llu ms, %llu KiB/s\n", (unsigned long long)total,
              (unsigned long long)ms, (unsigned long long)kib_per_s);
  return LUMO_ERR_NONE;
}

lumo_command_t cmd;

} // namespace

LUMO_MOD_INIT(readbench) {
  cmd = lumo_register_command("readbench", cmd_readbench, "FILE",
                              "Read a file and tell how long it took.");
}

LUMO_MOD_FINI(readbench) { lumo_unregister_command(cmd); }
