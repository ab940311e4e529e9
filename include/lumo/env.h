// Environment variables with hooks, in stacked contexts.
#ifndef LUMO_ENV_H
#define LUMO_ENV_H 1

#include <lumo/types.h>

/* Keeps variables in a hash table per context, 13 chains of records linked through next. Contexts
   form a stack: lumo_current_context is the top and prev leads down. Read and write hooks belong
   to a single variable and receive its record with the value. */
#define LUMO_ENV_HASHSZ 13

LUMO_BEGIN_DECLS

struct lumo_env_var;
typedef const char *(*lumo_env_read_hook_t)(struct lumo_env_var *var, const char *val);
typedef char *(*lumo_env_write_hook_t)(struct lumo_env_var *var, const char *val);

struct lumo_env_var {
  char *name;
  char *value;
  lumo_env_read_hook_t read_hook;
  lumo_env_write_hook_t write_hook;
  struct lumo_env_var *next;
  /* Address of the pointer that leads here, so unlinking needs no walk along the chain. */
  struct lumo_env_var **prevp;
  /* A separate link, so sorting leaves the hash chains intact. */
  struct lumo_env_var *sorted_next;
  int global;
};

struct lumo_env_context {
  struct lumo_env_var *vars[LUMO_ENV_HASHSZ];
  struct lumo_env_context *prev;
};

extern struct lumo_env_context *lumo_current_context;

const char *lumo_env_get(const char *name);
lumo_err_t lumo_env_set(const char *name, const char *val);
void lumo_env_unset(const char *name);
lumo_err_t lumo_env_export(const char *name);
lumo_err_t lumo_register_variable_hook(const char *name, lumo_env_read_hook_t read_hook,
                                       lumo_env_write_hook_t write_hook);
struct lumo_env_var *lumo_env_update_get_sorted(void);

LUMO_END_DECLS

#endif
