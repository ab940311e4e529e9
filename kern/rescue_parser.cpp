// Running command lines in the rescue shell and the embedded script.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

lumo_err_t lumo_rescue_execute_line(char *line, lumo_getline_fn getline,
                                    void *getline_data) {
  int argc;
  char **argv;
  if (lumo_parser_split_cmdline(line, getline, getline_data, &argc, &argv) || argc < 0)
    return lumo_errno;
  if (argc == 0)
    return LUMO_ERR_NONE;

  char *eq = lumo_strchr(argv[0], '=');
  if (argc == 1 && eq) {
    *eq = 0;
    lumo_env_set(argv[0], eq + 1);
    *eq = '=';
  } else if (argv[0][0]) {
    lumo_command_t cmd = lumo_command_find(argv[0]);
    if (cmd) {
      cmd->func(cmd, argc - 1, argv + 1);
    } else {
      lumo_printf_("Unknown command `%s'.\n", argv[0]);
      if (lumo_command_find("help"))
        lumo_printf("Try `help' for usage\n");
    }
  }
  lumo_free(argv[0]);
  lumo_free(argv);
  return lumo_errno;
}

namespace {

// Hands out the lines of a text one by one; the cursor is the position of
// the next line, or none at the end.
lumo_err_t text_getline(char **line, int, void *data) {
  auto **cursor = static_cast<const char **>(data);
  *line = nullptr;
  if (!*cursor)
    return LUMO_ERR_NONE;
  const char *start = *cursor;
  const char *nl = lumo_strchr(start, '\n');
  if (nl) {
    *line = lumo_strndup(start, lumo_size_t(nl - start));
    *cursor = nl + 1;
  } else {
    *line = lumo_strdup(start);
    *cursor = nullptr;
  }
  return *line ? LUMO_ERR_NONE : lumo_errno;
}

} // namespace

lumo_err_t lumo_rescue_execute_text(const char *text) {
  // The splitter advances this same cursor, so continuation lines it takes are not run a second
  // time.
  const char *cursor = text;
  while (cursor) {
    char *line;
    if (text_getline(&line, 0, &cursor))
      break;
    lumo_rescue_execute_line(line, text_getline, &cursor);
    lumo_free(line);
    lumo_print_error();
  }
  return lumo_errno;
}

void lumo_rescue_loop(void) {
  lumo_printf("Entering rescue mode...\n");
  for (;;) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    char *line = nullptr;
    lumo_rescue_getline(&line, 0, nullptr);
    if (!line || !*line) {
      lumo_free(line);
      continue;
    }
    lumo_rescue_execute_line(line, lumo_rescue_getline, nullptr);
    lumo_free(line);
  }
}
