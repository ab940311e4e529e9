// The command-line editor of normal mode: line editing, history and
// completion.
#ifndef LUMO_CMDLINE_H
#define LUMO_CMDLINE_H 1

#include <lumo/types.h>

// Types of completion candidates, as given to the hook.
enum lumo_completion_type {
  LUMO_COMPLETION_TYPE_COMMAND = 0,
  LUMO_COMPLETION_TYPE_DEVICE = 1,
  LUMO_COMPLETION_TYPE_PARTITION = 2,
  LUMO_COMPLETION_TYPE_FILE = 3,
  LUMO_COMPLETION_TYPE_ARGUMENT = 4,
};

typedef void (*lumo_completion_hook_t)(const char *candidate,
                                       enum lumo_completion_type type, int index);

LUMO_BEGIN_DECLS

// A new UTF-8 line, or none when the user pressed Escape or memory ran
// out.
LUMO_EXPORT char *lumo_cmdline_get(const char *prompt);
// Resizes the history ring, keeping the newest entries.
LUMO_EXPORT lumo_err_t lumo_set_history(int size);
// The text to insert at the cursor for the line up to it, or none; the hook
// sees every candidate when there are several.
LUMO_EXPORT char *lumo_normal_do_completion(char *text, int *list_flag,
                                            lumo_completion_hook_t hook);
LUMO_EXPORT lumo_err_t lumo_normal_print_device_info(const char *name);

LUMO_END_DECLS

#endif
