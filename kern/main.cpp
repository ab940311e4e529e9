// Start-up: machine, greeting, embedded modules, boot location, the
// embedded script, normal mode, and the rescue shell as the last resort.
//
// The boot path, from the firmware's entry to the kernel's first
// instruction.  [name] marks a hop found at run time by a command or
// plug-in name, [table] one through a driver's operation record; the
// others are plain calls.
//   1. kern/i386/startup.cpp _start keeps the image handle and system
//      table and calls lumo_main below.
//   2. lumo_machine_init (kern/efi/machine.cpp) runs the machine's start-up
//      table: module block, console, heap, Secure Boot, watchdog, firmware
//      disks, clock.
//   3. The embedded plug-ins are linked (kern/dl.cpp); the boot location
//      gives root, prefix and cmdpath.
//   4. The early script runs in the rescue parser (kern/rescue_*.cpp):
//      search.file [name] finds lumo.cfg through the file layer and sets
//      root, then prefix.
//   5. lumo_dl_load("normal") [name] and its command "normal" [name]:
//      normal/main.cpp reads prefix/lumo.cfg, and the script engine
//      (script/) calls each command through the command table [name],
//      loading plug-ins named in command.lst on first use [name].
//   6. The menu (normal/menu_run.cpp) is drawn by the menu viewer [table]
//      on the terminals [table]; the chosen entry's script runs.
//   7. linux [name] (loader/i386/linux.cpp) opens the kernel: lumo_file_open
//      (kern/file.cpp) -> device and disk driver [table] -> partition map
//      [table] -> file system [table] -> file filters [table]; the
//      relocator (lib/) places it, and lumo_loader_set (loader/boot.cpp)
//      records the loader's boot function.
//   8. boot [name] -> lumo_loader_boot: lumo_machine_fini runs the start-up
//      table backwards, the preboot hooks run [table], then the loader's
//      boot function [table]: loader/i386/linux_boot.cpp fills the boot
//      parameters and leaves boot services, and lumo_relocator32_boot
//      (lib/relocator32.cpp) copies the hand-off stub and jumps.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>
#include <lumo/term.h>
#include <lumo/verify.h>

namespace {

void set_all_color_states(lumo_term_color_state state) {
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    term->setcolorstate(term, state);
}

// Visits every entry of one type, in block order.
template <typename F> void for_each_entry(uint32_t type, F &&f) {
  // The callback returns false to stop the walk. The next entry is found from the current one's
  // size, so the callback must leave the header intact.
  for (lumo_module_header *h = lumo_modinfo_next(lumo_modbase, nullptr); h;
       h = lumo_modinfo_next(lumo_modbase, h))
    if (h->type == type && !f(h))
      return;
}

// Takes the first config entry only. Returns null if there is none or memory runs out, the latter
// being reported here.
char *copy_config() {
  char *config = nullptr;
  for_each_entry(MODINFO_CONFIG, [&](lumo_module_header *h) {
    // The size includes the 8-byte header: an entry of size 20 has 12 bytes of text and needs 13
    // with the final NUL.
    config = static_cast<char *>(lumo_malloc(h->size - 7));
    if (!config) {
      lumo_print_error();
      return false;
    }
    lumo_memmove(config, h + 1, h->size - 8);
    config[h->size - 8] = 0;
    return false;
  });
  return config;
}

void load_embedded_modules() {
  for_each_entry(MODINFO_ELF_MODULE, [](lumo_module_header *h) {
    // A module that fails to load stops the start-up, while an error left pending by a successful
    // load is only printed.
    if (!lumo_dl_load_core(h + 1, h->size - 8))
      lumo_fatal("%s", lumo_errmsg);
    if (lumo_errno)
      lumo_print_error();
    return true;
  });
}

// The prefix entry's data is NUL-padded; the copy is bounded by the entry.
char *embedded_prefix() {
  char *prefix = nullptr;
  for_each_entry(MODINFO_PREFIX, [&](lumo_module_header *h) {
    // The last prefix entry wins; the copy of an earlier one is freed.
    lumo_free(prefix);
    prefix = lumo_strndup(reinterpret_cast<const char *>(h + 1), h->size - 8);
    return true;
  });
  return prefix;
}

// Returns a new string: "(hd0)" becomes "hd0", and a value without both parentheses is copied
// unchanged.
char *strip_parens(lumo_env_var *, const char *val) {
  lumo_size_t len = lumo_strlen(val);
  if (len >= 2 && val[0] == '(' && val[len - 1] == ')')
    return lumo_strndup(val + 1, len - 2);
  return lumo_strdup(val);
}

} // namespace

void lumo_main(void) {
  lumo_machine_init();

  set_all_color_states(LUMO_TERM_COLOR_HIGHLIGHT);
  lumo_printf("Welcome to LUMO!\n\n");
  set_all_color_states(LUMO_TERM_COLOR_STANDARD);

  // Installed before the steps below, so every file they open through lumo_file_open passes the
  // verifiers.
  lumo_file_filters[LUMO_FILE_FILTER_VERIFY] = lumo_verifiers_open;

  char *config = copy_config();

  lumo_register_exported_symbols();
  load_embedded_modules();

  char *prefix = embedded_prefix();
  lumo_register_variable_hook("root", nullptr, strip_parens);

  char *fwdevice = nullptr, *fwpath = nullptr;
  lumo_machine_boot_location(&fwdevice, &fwpath);
  lumo_set_boot_variables(fwdevice, fwpath, prefix);
  lumo_free(fwdevice);
  lumo_free(fwpath);
  lumo_free(prefix);

  lumo_print_error();
  lumo_env_export("root");
  lumo_env_export("prefix");

  // From here on lumo_modinfo_next finds no entries; config and prefix were copied out beforehand.
  lumo_modbase = nullptr;
  lumo_register_core_commands();

  // Runs after the core commands are registered, so the script can use them.
  if (config)
    lumo_rescue_execute_text(config);

  // Failing to load normal mode is not fatal: the error is printed, the command is not found, and
  // control falls to the rescue loop. The same happens when normal mode returns.
  lumo_dl_load("normal");
  lumo_print_error();
  lumo_errno = LUMO_ERR_NONE;

  lumo_command_t normal = lumo_command_find("normal");
  if (normal)
    normal->func(normal, 0, nullptr);

  lumo_rescue_loop();
}
