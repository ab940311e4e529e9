// Variable contexts: nested tables of variables, each with a slot for the
// menu being built in it, and the "export" command, which marks the
// variables copied into the contexts opened from the current one.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/script.h>

namespace {

// One per open context, innermost first; the initial context's slot is the
// last and is never popped.
struct menu_slot {
  lumo_menu_t menu;
  menu_slot *prev;
};

constinit menu_slot initial_slot = {};
constinit menu_slot *current_slot = &initial_slot;

lumo_command_t cmd_export;

lumo_err_t export_vars(lumo_command_t, int argc, char **argv) {
  if (argc < 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  for (int i = 0; i < argc; i++) {
    lumo_err_t err = lumo_env_export(argv[i]);
    if (err)
      return err;
  }
  return LUMO_ERR_NONE;
}

// Frees the variables directly: unsetting keeps hooked ones.
void release_vars(lumo_env_context *ctx) {
  for (lumo_env_var *&head : ctx->vars)
    while (lumo_env_var *var = head) {
      head = var->next;
      lumo_free(var->name);
      lumo_free(var->value);
      lumo_free(var);
    }
}

// The copy takes the value as stored, past the read hook, and gets the
// hooks only once set, so that the write hook does not run again.
lumo_err_t copy_vars(const lumo_env_context *from, int export_all) {
  for (lumo_env_var *const head : from->vars)
    for (lumo_env_var *var = head; var; var = var->next) {
      if (!var->global && !export_all)
        continue;
      lumo_err_t err = lumo_env_set(var->name, var->value);
      if (!err)
        err = lumo_env_export(var->name);
      if (!err && (var->read_hook || var->write_hook))
        err = lumo_register_variable_hook(var->name, var->read_hook, var->write_hook);
      if (err)
        return err;
    }
  return LUMO_ERR_NONE;
}

lumo_err_t open_context(int export_all) {
  auto *ctx = static_cast<lumo_env_context *>(lumo_zalloc(sizeof(lumo_env_context)));
  auto *slot = static_cast<menu_slot *>(lumo_zalloc(sizeof(menu_slot)));
  if (!ctx || !slot) {
    lumo_free(ctx);
    lumo_free(slot);
    return lumo_errno;
  }
  ctx->prev = lumo_current_context;
  lumo_current_context = ctx;
  slot->prev = current_slot;
  current_slot = slot;
  lumo_err_t err = copy_vars(ctx->prev, export_all);
  if (err)
    lumo_env_context_close();
  return err;
}

// Entries are moved, not copied: the list is appended after the last
// entry of the target.
void append_entries(lumo_menu_t to, lumo_menu_t from) {
  lumo_menu_entry_t *tail = to->last ? &to->last->next : &to->entry_list;
  while (*tail)
    tail = &(*tail)->next;
  *tail = from->entry_list;
  if (from->entry_list)
    to->last = from->last;
  to->size += from->size;
  from->entry_list = from->last = from->cursor = nullptr;
  from->cursor_index = 0;
  from->size = 0;
}

} // namespace

lumo_err_t lumo_env_context_open(void) { return open_context(0); }

lumo_err_t lumo_env_extractor_open(int export_all) {
  lumo_extractor_level++;
  lumo_err_t err = open_context(export_all);
  if (err)
    lumo_extractor_level--;
  return err;
}

lumo_err_t lumo_env_context_close(void) {
  lumo_env_context *ctx = lumo_current_context;
  if (!ctx->prev || current_slot == &initial_slot)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "cannot close the initial context");
  release_vars(ctx);
  lumo_current_context = ctx->prev;
  lumo_free(ctx);
  if (current_slot->menu)
    lumo_normal_free_menu(current_slot->menu);
  menu_slot *slot = current_slot;
  current_slot = slot->prev;
  lumo_free(slot);
  return LUMO_ERR_NONE;
}

// With keep_menu the extracted entries join the outer menu, which is made
// when the outer context has none yet.
lumo_err_t lumo_env_extractor_close(int keep_menu) {
  if (!lumo_current_context->prev || current_slot == &initial_slot)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "cannot close the initial context");
  lumo_menu_t extracted = nullptr;
  if (keep_menu) {
    extracted = current_slot->menu;
    current_slot->menu = nullptr;
  }
  lumo_env_context_close();
  lumo_extractor_level--;
  if (!extracted)
    return LUMO_ERR_NONE;
  lumo_menu_t outer = current_slot->menu;
  if (!outer) {
    outer = static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu)));
    if (!outer) {
      lumo_normal_free_menu(extracted);
      return lumo_errno;
    }
    current_slot->menu = outer;
  }
  append_entries(outer, extracted);
  lumo_normal_free_menu(extracted);
  return LUMO_ERR_NONE;
}

lumo_menu_t lumo_env_get_menu(void) { return current_slot->menu; }

void lumo_env_set_menu(lumo_menu_t menu) { current_slot->menu = menu; }

void lumo_env_unset_menu(void) { current_slot->menu = nullptr; }

void lumo_context_init(void) {
  cmd_export = lumo_register_command("export", export_vars, "ENVVAR [ENVVAR] ...",
                                     "Export variables.");
}

// The menu of the initial context is the plug-in's memory too.
void lumo_context_fini(void) {
  if (cmd_export)
    lumo_unregister_command(cmd_export);
  cmd_export = nullptr;
  if (initial_slot.menu)
    lumo_normal_free_menu(initial_slot.menu);
  initial_slot.menu = nullptr;
}
