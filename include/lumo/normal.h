/* Normal mode: the driver that runs the configuration script through the
   script engine. */
#ifndef LUMO_NORMAL_H
#define LUMO_NORMAL_H 1

#include <lumo/file.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

/* Exits asked for and not yet taken by a normal-mode level. */
LUMO_EXPORT extern int lumo_normal_exit_level;

LUMO_EXPORT void lumo_enter_normal_mode(const char *config);
/* Runs the configuration file line by line; nested for files run from
   inside normal mode, batch for files that only add to the current one. */
LUMO_EXPORT void lumo_normal_execute(const char *config, int nested, int batch);

/* One line without its carriage returns and newline; none at the end of
   the file when no byte was read. */
LUMO_EXPORT char *lumo_file_getline(lumo_file_t file);

/* Clears every active output terminal. */
LUMO_EXPORT void lumo_cls(void);
/* The text writer of normal mode: UTF-8 to every active output terminal. */
void lumo_xputs_normal(const char *str);

/* Register and unregister "export". */
void lumo_context_init(void);
void lumo_context_fini(void);

LUMO_END_DECLS

#endif
