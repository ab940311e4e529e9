// terminal_input and terminal_output: list the terminals of one direction,
// or choose which of them are active, loading the plug-in that provides a
// terminal the first time it is named.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/term.h>
#include <lumo/term_autoload.h>

namespace {

// Both commands list or change the terminals of one direction by moving records between an active
// and a disabled list. The command handlers wrap the global lists, the autoload list and the
// headings in a direction and hand it to run(), which lists when there are no arguments. Otherwise
// run() first has resolve() make sure that each name is registered, loading plug-ins where needed.
// Only then do activate(), deactivate_named() or select_exactly() touch the lists, and
// deactivate() refuses to take away the last active terminal.
constexpr const char usage[] = "[--append|--remove] [TERMINAL1] [TERMINAL2] ...";

// Both directions' records begin with next, prev, name, init and fini, so
// one routine, instantiated per record type, serves both commands.
template <typename T> struct direction {
  // Both are addresses of the global list heads, so a push through them changes the list that the
  // rest of the program sees.
  T **active;
  T **disabled;
  // Head of the plug-in entries; the routines here only walk it and never change it.
  lumo_term_autoload *autoload;
  const char *active_heading;
  const char *available_heading;
};

// "ofconsole" is accepted as another name of the console.
bool names_terminal(const char *arg, const char *name) {
  // The alias works one way: "ofconsole" as an argument finds a terminal called "console", but
  // "console" does not find one called "ofconsole".
  return lumo_strcmp(arg, name) == 0 ||
         (lumo_strcmp(arg, "ofconsole") == 0 && lumo_strcmp(name, "console") == 0);
}

// Length of the prefix an entry name ending in '*' stands for, or -1.
long wildcard_prefix(const lumo_term_autoload *entry) {
  // For "serial_*" the length is 8 and the result 7, the length of "serial_". A bare "*" gives 0,
  // which matches every name, so callers must test for >= 0 and not for a nonzero value.
  lumo_size_t len = lumo_strlen(entry->name);
  if (len == 0 || entry->name[len - 1] != '*')
    return -1;
  return long(len - 1);
}

// With the entry "serial_*", the argument "serial_com0" matches because its first 7 characters
// agree. What follows the prefix is not checked here; resolve() finds out after the load whether
// that terminal exists.
bool names_entry(const char *arg, const lumo_term_autoload *entry) {
  if (names_terminal(arg, entry->name))
    return true;
  long prefix = wildcard_prefix(entry);
  return prefix >= 0 && lumo_strncmp(arg, entry->name, lumo_size_t(prefix)) == 0;
}

// Whether a registered terminal already stands for an entry.
bool serves_entry(const char *name, const lumo_term_autoload *entry) {
  // The name comes from a registered record and not from the user, so the "ofconsole" alias is not
  // applied.
  if (lumo_strcmp(name, entry->name) == 0)
    return true;
  long prefix = wildcard_prefix(entry);
  return prefix >= 0 && lumo_strncmp(name, entry->name, lumo_size_t(prefix)) == 0;
}

template <typename T> T *find(T *list, const char *arg) {
  for (; list; list = list->next)
    if (names_terminal(arg, list->name))
      return list;
  return nullptr;
}

template <typename T> bool served(T *list, const lumo_term_autoload *entry) {
  for (; list; list = list->next)
    if (serves_entry(list->name, entry))
      return true;
  return false;
}

template <typename T> void list_terminals(const direction<T> &d) {
  lumo_printf("%s\n", d.active_heading);
  for (T *t = *d.active; t; t = t->next)
    lumo_printf("%s ", t->name);
  lumo_printf("\n%s\n", d.available_heading);
  for (T *t = *d.disabled; t; t = t->next)
    lumo_printf("%s ", t->name);
  // An entry is printed only while no registered terminal stands for it. Once "serial_com0" is on
  // either list, "serial_*" is no longer shown.
  for (const lumo_term_autoload *e = d.autoload; e; e = e->next)
    if (!served(*d.disabled, e) && !served(*d.active, e))
      lumo_printf("%s ", e->name);
  lumo_printf("\n");
}

template <typename T> bool registered(const direction<T> &d, const char *arg) {
  return find(*d.disabled, arg) || find(*d.active, arg);
}

// Makes sure every name stands for a registered terminal, loading plug-ins
// from the autoload list on the way; load failures are not reported as
// such, the check after the load catches them.
template <typename T> lumo_err_t resolve(const direction<T> &d, int argc, char **argv) {
  // All names are settled before run() activates or deactivates anything, so a bad last name
  // leaves the earlier ones where they were. Plug-ins already loaded for those earlier names stay
  // loaded.
  for (int i = 0; i < argc; i++) {
    if (registered(d, argv[i]))
      continue;
    bool attempted = false;
    for (const lumo_term_autoload *e = d.autoload; e; e = e->next) {
      if (!names_entry(argv[i], e))
        continue;
      // Only the first matching entry is tried. The load may return null, and a reference is taken
      // only on a real module.
      lumo_dl_t mod = lumo_dl_load(e->modname);
      if (mod)
        lumo_dl_ref(mod);
      // Clears what a failed load left behind, so that a stale error does not leak into the result
      // when the name turns out to be registered after all.
      lumo_errno = LUMO_ERR_NONE;
      attempted = true;
      break;
    }
    // USB serial ports may have no autoload entry and may show up only once the bus is polled. The
    // hook is a pointer that can be null, so it is tested before the call.
    if (lumo_strncmp(argv[i], "serial_usb", 10) == 0 && lumo_term_poll_usb) {
      lumo_term_poll_usb(1);
      attempted = true;
    }
    // Without an attempt nothing can have changed since the first check, so the second search is
    // skipped.
    if (!attempted || !registered(d, argv[i]))
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "terminal `%s' isn't found", argv[i]);
  }
  return LUMO_ERR_NONE;
}

// A name not found on the disabled list is already active, since resolve() has vouched for it.
// That also makes a repeated name harmless: the second time it is simply skipped.
template <typename T> lumo_err_t activate(const direction<T> &d, int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    T *t = find(*d.disabled, argv[i]);
    if (!t)
      continue;
    // init runs before the record moves, so a terminal that fails to start stays disabled.
    // Terminals activated earlier in the same call remain active.
    if (t->init) {
      lumo_err_t err = t->init(t);
      if (err)
        return err;
    }
    lumo_list_remove_item(t);
    lumo_list_push_item(d.active, t);
  }
  return LUMO_ERR_NONE;
}

// Moves an active terminal to the disabled list, unless it is the last one.
template <typename T> lumo_err_t deactivate(const direction<T> &d, T *t) {
  // Being the head with no successor means being the only active terminal.
  if (*d.active == t && !t->next)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "can't remove the last terminal");
  // The record leaves the active list before fini runs, so the list never holds a terminal that
  // has been shut down.
  lumo_list_remove_item(t);
  if (t->fini)
    t->fini(t);
  lumo_list_push_item(d.disabled, t);
  return LUMO_ERR_NONE;
}

template <typename T>
lumo_err_t deactivate_named(const direction<T> &d, int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    T *t = find(*d.active, argv[i]);
    if (t && deactivate(d, t))
      return lumo_errno;
  }
  return LUMO_ERR_NONE;
}

bool named(const char *name, int argc, char **argv) {
  for (int i = 0; i < argc; i++)
    if (names_terminal(argv[i], name))
      return true;
  return false;
}

template <typename T>
lumo_err_t select_exactly(const direction<T> &d, int argc, char **argv) {
  lumo_err_t err = activate(d, argc, argv);
  if (err)
    return err;
  T *next;
  for (T *t = *d.active; t; t = next) {
    next = t->next;
    if (!named(t->name, argc, argv) && deactivate(d, t))
      return lumo_errno;
  }
  return LUMO_ERR_NONE;
}

template <typename T> lumo_err_t run(const direction<T> &d, int argc, char **argv) {
  if (argc == 0) {
    list_terminals(d);
    return LUMO_ERR_NONE;
  }
  // The option is recognised only as the first argument; anywhere else it is taken for a terminal
  // name.
  bool append = lumo_strcmp(argv[0], "--append") == 0;
  bool remove = lumo_strcmp(argv[0], "--remove") == 0;
  if (append || remove) {
    argc--;
    argv++;
    if (argc == 0)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no terminal specified");
  }
  lumo_err_t err = resolve(d, argc, argv);
  if (err)
    return err;
  if (append)
    return activate(d, argc, argv);
  if (remove)
    return deactivate_named(d, argc, argv);
  return select_exactly(d, argc, argv);
}

lumo_err_t cmd_terminal_input(lumo_command *, int argc, char **argv) {
  const direction<lumo_term_input> d = {
      &lumo_term_inputs, &lumo_term_inputs_disabled, lumo_term_input_autoload,
      "Active input terminals:", "Available input terminals:"};
  return run(d, argc, argv);
}

lumo_err_t cmd_terminal_output(lumo_command *, int argc, char **argv) {
  const direction<lumo_term_output> d = {
      &lumo_term_outputs, &lumo_term_outputs_disabled, lumo_term_output_autoload,
      "Active output terminals:", "Available output terminals:"};
  return run(d, argc, argv);
}

constinit lumo_command_t cmd_input = nullptr;
constinit lumo_command_t cmd_output = nullptr;

} // namespace

LUMO_MOD_INIT(terminal) {
  cmd_input = lumo_register_command("terminal_input", cmd_terminal_input, usage,
                                    "List or select an input terminal.");
  cmd_output = lumo_register_command("terminal_output", cmd_terminal_output, usage,
                                     "List or select an output terminal.");
}

LUMO_MOD_FINI(terminal) {
  // Each handle is tested on its own, since either registration may have yielded null.
  if (cmd_input)
    lumo_unregister_command(cmd_input);
  if (cmd_output)
    lumo_unregister_command(cmd_output);
  cmd_input = cmd_output = nullptr;
}
