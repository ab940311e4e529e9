// Normal mode: the driver that runs the configuration script through the
// script engine.
#ifndef LUMO_NORMAL_H
#define LUMO_NORMAL_H 1

#include <lumo/command.h>
#include <lumo/file.h>
#include <lumo/menu.h>
#include <lumo/term.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Exits asked for and not yet taken by a normal-mode level.
LUMO_EXPORT extern int lumo_normal_exit_level;

LUMO_EXPORT void lumo_enter_normal_mode(const char *config);
// Runs the configuration file line by line; nested for files run from
// inside normal mode, batch for files that only add to the current one.
LUMO_EXPORT lumo_err_t lumo_normal_execute(const char *config, int nested, int batch);

// One line without its carriage returns and newline; none at the end of
// the file when no byte was read.
LUMO_EXPORT char *lumo_file_getline(lumo_file_t file);

// Clears every active output terminal.
LUMO_EXPORT void lumo_cls(void);
// The text writer of normal mode: UTF-8 to every active output terminal.
void lumo_xputs_normal(const char *str);

// The interactive command line; nested when called from the menu, which
// lets Escape leave it.
LUMO_EXPORT void lumo_cmdline_run(int nested, int force_auth);
// Clears the terminal and prints the banner centred on row.
LUMO_EXPORT void lumo_normal_init_page(lumo_term_output_t term, int row);

// Variable contexts, each with the menu being built in it.
LUMO_EXPORT lumo_err_t lumo_env_context_open(void);
LUMO_EXPORT lumo_err_t lumo_env_context_close(void);
LUMO_EXPORT lumo_err_t lumo_env_extractor_open(int export_all);
LUMO_EXPORT lumo_err_t lumo_env_extractor_close(int keep_menu);
LUMO_EXPORT lumo_menu_t lumo_env_get_menu(void);
LUMO_EXPORT void lumo_env_set_menu(lumo_menu_t menu);
LUMO_EXPORT void lumo_env_unset_menu(void);

// Register and unregister "export".
void lumo_context_init(void);
void lumo_context_fini(void);

// Loads the plug-in of a placeholder command and returns the real one.
LUMO_EXPORT lumo_command_t lumo_dyncmd_get_cmd(lumo_command_t cmd);

LUMO_END_DECLS

#endif
