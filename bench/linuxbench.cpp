// Benchmark plug-in for booting Linux: times commands and plain reads by the
// loader's clock.
//   benchread FILE...     reads each file whole in one request, as a
//                         baseline for the loaders' reading
//   benchtime CMD ARG...  runs a command and tells how long it took; each
//                         one that runs `linux` marks the start of the boot
//                         entry, and the last step before the boot function
//                         tells the time since the last such mark
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/time.h>

namespace {

constinit lumo_command_t cmd_read = nullptr;
constinit lumo_command_t cmd_time = nullptr;
constinit lumo_preboot_t hook = nullptr;
constinit uint64_t entry_start = 0;

lumo_err_t report_preboot(unsigned) {
  lumo_printf("benchtime preboot %llu ms\n",
              (unsigned long long)(lumo_get_time_ms() - entry_start));
  return LUMO_ERR_NONE;
}

lumo_err_t read_one(const char *name) {
  lumo_file_t file =
      lumo_file_open(name, LUMO_FILE_TYPE_LINUX_INITRD | LUMO_FILE_TYPE_NO_DECOMPRESS);
  if (!file)
    return lumo_errno;
  uint64_t start = lumo_get_time_ms();
  auto size = lumo_size_t(file->size);
  void *buf = lumo_malloc(size ? size : 1);
  lumo_ssize_t got = buf ? lumo_file_read(file, buf, size) : -1;
  uint64_t ms = lumo_get_time_ms() - start;
  lumo_free(buf);
  lumo_file_close(file);
  if (got != lumo_ssize_t(size))
    return lumo_errno ? lumo_errno : lumo_error(LUMO_ERR_FILE_READ_ERROR, "short read");
  lumo_printf("benchread %s %u bytes %llu ms\n", name, size, (unsigned long long)ms);
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_read_fn(lumo_command *, int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    lumo_err_t err = read_one(argv[i]);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_time_fn(lumo_command *, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "command expected");
  lumo_command_t cmd = lumo_command_find(argv[0]);
  if (!cmd)
    return lumo_error(LUMO_ERR_UNKNOWN_COMMAND, "can't find command `%s'", argv[0]);
  uint64_t start = lumo_get_time_ms();
  if (!hook)
    hook = lumo_loader_register_preboot_hook(report_preboot, nullptr, 0);
  if (!entry_start || lumo_strcmp(argv[0], "linux") == 0)
    entry_start = start;
  lumo_err_t err = cmd->func(cmd, argc - 1, argv + 1);
  lumo_printf("benchtime %s %llu ms\n", argv[0],
              (unsigned long long)(lumo_get_time_ms() - start));
  return err;
}

} // namespace

LUMO_MOD_INIT(linuxbench) {
  cmd_read = lumo_register_command("benchread", cmd_read_fn, "FILE...",
                                   "Read files whole and tell how long it took.");
  cmd_time = lumo_register_command("benchtime", cmd_time_fn, "COMMAND [ARG...]",
                                   "Run a command and tell how long it took.");
}

LUMO_MOD_FINI(linuxbench) {
  if (hook)
    lumo_loader_unregister_preboot_hook(hook);
  hook = nullptr;
  if (cmd_read)
    lumo_unregister_command(cmd_read);
  if (cmd_time)
    lumo_unregister_command(cmd_time);
}
