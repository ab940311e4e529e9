// Benchmark plug-in: notes the loader's clock when the command line's prompt
// is first printed, and tells it with the command "boottime".
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/term.h>
#include <lumo/time.h>

namespace {

void (*saved_xputs)(const char *);
uint64_t prompt_ms;
bool prompt_seen;

void watch(const char *s) {
  if (!prompt_seen && lumo_strcmp(s, "lumo>") == 0) {
    prompt_ms = lumo_get_time_ms();
    prompt_seen = true;
  }
  saved_xputs(s);
}

lumo_err_t cmd_boottime(lumo_command_t, int, char **) {
  lumo_printf("boottime: prompt at %llu ms, now %llu ms (loader clock)\n",
              (unsigned long long)prompt_ms, (unsigned long long)lumo_get_time_ms());
  return LUMO_ERR_NONE;
}

lumo_command_t cmd;

} // namespace

LUMO_MOD_INIT(boottime) {
  saved_xputs = lumo_xputs;
  lumo_xputs = watch;
  cmd = lumo_register_command("boottime", cmd_boottime, "",
                              "Show when the command-line prompt came up.");
}

LUMO_MOD_FINI(boottime) {
  lumo_xputs = saved_xputs;
  lumo_unregister_command(cmd);
}
