// The command registry.
#ifndef LUMO_COMMAND_H
#define LUMO_COMMAND_H 1

#include <lumo/list.h>
#include <lumo/types.h>

// Command records sit on one global list, where they are registered with a priority and looked up
// by name; the inline helpers are thin wrappers over the general calls. The active bit lies just
// above the priority mask, so masking drops it: 0x105 & 0xff is 5.
#define LUMO_COMMAND_PRIO_MASK 0xff
#define LUMO_COMMAND_ACTIVE 0x100

// These bits belong in flags and must not be mixed with the priority word: 0x100 is used in both
// sets.
#define LUMO_COMMAND_FLAG_OPTIONS 0x10
#define LUMO_COMMAND_FLAG_PLACEHOLDER 0x20
#define LUMO_COMMAND_FLAG_TAKES_BLOCK 0x40
#define LUMO_COMMAND_FLAG_DASH_ARGS 0x80
#define LUMO_COMMAND_FLAG_OPTIONS_FIRST 0x100
#define LUMO_COMMAND_FLAG_EXTRACTOR 0x200
// The arguments hold a secret: a line typed at the command line that
// starts with the command stays out of the history.
#define LUMO_COMMAND_FLAG_SECRET 0x400

LUMO_BEGIN_DECLS

struct lumo_command;
// Receiving the record lets one function serve several commands and tell them apart by cmd->data.
typedef lumo_err_t (*lumo_command_fn)(struct lumo_command *cmd, int argc, char **argv);

// lumo_command_find casts records to named-list nodes, so the leading fields must stay in the
// layout that list code expects.
struct lumo_command {
  struct lumo_command *next;
  struct lumo_command **prev;
  const char *name;
  int prio;
  lumo_command_fn func;
  unsigned flags;
  const char *summary;
  const char *description;
  void *data;
};
typedef struct lumo_command *lumo_command_t;

extern lumo_command_t lumo_command_list;

lumo_command_t lumo_register_command_prio(const char *name, lumo_command_fn func,
                                          const char *summary, const char *description,
                                          int prio);
lumo_command_t lumo_register_command_lockdown(const char *name, lumo_command_fn func,
                                              const char *summary,
                                              const char *description);
void lumo_unregister_command(lumo_command_t cmd);

static inline lumo_command_t lumo_register_command(const char *name, lumo_command_fn func,
                                                   const char *summary,
                                                   const char *description) {
  return lumo_register_command_prio(name, func, summary, description, 0);
}

static inline lumo_command_t lumo_command_find(const char *name) {
  return (lumo_command_t)lumo_named_list_find((lumo_named_list_t)lumo_command_list, name);
}

LUMO_END_DECLS

#endif
