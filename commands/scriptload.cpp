// Running another configuration file: in a context of its own with a menu
// of its own ("scriptload"), in the current context ("source", "."), or
// taking only its menu entries ("extract_entries_scriptload",
// "extract_entries_source").
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/normal.h>
#include <lumo/script.h>

namespace {

enum class context { current, own, extractor, extractor_all };

struct loader {
  const char *name;
  const char *description;
  context ctx;
  bool clear;
  bool batch; // only adds to the current menu, which is not shown
};

constexpr loader loaders[] = {
    {"scriptload", "Load another config file.", context::own, true, false},
    {"source", "Load another config file without changing context.", context::current,
     false, true},
    {".", "Load another config file without changing context.", context::current, false,
     true},
    {"extract_entries_scriptload", "Load another config file but take only menu entries.",
     context::extractor, true, false},
    {"extract_entries_source",
     "Load another config file without changing context but take only menu entries.",
     context::extractor_all, false, true},
};

constexpr int count = sizeof(loaders) / sizeof(*loaders);

lumo_command_t commands[count];

lumo_err_t open_context(context ctx) {
  switch (ctx) {
  case context::own:
    return lumo_env_context_open();
  case context::extractor:
    return lumo_env_extractor_open(0);
  case context::extractor_all:
    return lumo_env_extractor_open(1);
  case context::current:
    break;
  }
  return LUMO_ERR_NONE;
}

// Only the extractor of "extract_entries_source" hands its entries on.
void close_context(context ctx) {
  switch (ctx) {
  case context::own:
    lumo_env_context_close();
    break;
  case context::extractor:
    lumo_env_extractor_close(0);
    break;
  case context::extractor_all:
    lumo_env_extractor_close(1);
    break;
  case context::current:
    break;
  }
}

// Errors of the file were printed as it ran; the result is the file's
// own: a file that cannot be opened fails the command, and so does a file
// one of whose lines was stopped by a runaway limit (its message was
// printed and the rest of the file ran).
lumo_err_t load(lumo_command_t cmd, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "filename expected");
  const loader *l = static_cast<const loader *>(cmd->data);
  if (l->clear)
    lumo_cls();
  if (open_context(l->ctx))
    return LUMO_ERR_NONE;
  uint32_t stops = lumo_script_contained_stops;
  lumo_err_t result = lumo_normal_execute(argv[0], 1, l->batch);
  {
    lumo::saved_error keep;
    close_context(l->ctx);
  }
  if (result != LUMO_ERR_NONE)
    return result;
  return stops == lumo_script_contained_stops ? LUMO_ERR_NONE : LUMO_ERR_OUT_OF_RANGE;
}

} // namespace

LUMO_MOD_INIT(scriptload) {
  for (int i = 0; i < count; i++) {
    commands[i] =
        lumo_register_command(loaders[i].name, load, "FILE", loaders[i].description);
    if (commands[i])
      commands[i]->data = const_cast<loader *>(&loaders[i]);
  }
}

LUMO_MOD_FINI(scriptload) {
  for (lumo_command_t &cmd : commands) {
    if (cmd)
      lumo_unregister_command(cmd);
    cmd = nullptr;
  }
}
