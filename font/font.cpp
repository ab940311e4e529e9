// The font plug-in: its initialisation and the commands that load and
// list fonts.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/misc.h>

#include "font_internal.h"

namespace {

lumo_command_t cmd_loadfont_record;
lumo_command_t cmd_lsfonts_record;

lumo_err_t cmd_loadfont(lumo_command_t, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "filename expected");
  for (int i = 0; i < argc; i++)
    if (!lumo_font_load(argv[i]))
      return lumo_errno ? lumo_errno : lumo_error(LUMO_ERR_BAD_FONT, "invalid font");
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_lsfonts(lumo_command_t, int, char **) {
  lumo_printf("Loaded fonts:\n");
  for (lumo_font_t f = lumo_font_list; f; f = f->next)
    lumo_printf("%s\n", f->name);
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(font) {
  lumo_font_loader_init();
  cmd_loadfont_record = lumo_register_command("loadfont", cmd_loadfont, "FILE...",
                                              "Specify one or more font files to load.");
  cmd_lsfonts_record =
      lumo_register_command("lsfonts", cmd_lsfonts, nullptr, "List the loaded fonts.");
}

// Fonts live as long as the plug-in: the terminals that drew with them
// are gone before it is unloaded.
LUMO_MOD_FINI(font) {
  if (!cmd_loadfont_record)
    return;
  lumo_unregister_command(cmd_loadfont_record);
  lumo_unregister_command(cmd_lsfonts_record);
  cmd_loadfont_record = cmd_lsfonts_record = nullptr;
  lumo_font_free_all();
  lumo_font_compose_fini();
}
