// The ways the rest of the system runs script text: one line with its
// continuation lines, a text of many lines, and such a text with
// positional parameters of its own.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>

#include "execute_internal.h"

namespace {

using lumo::script::exec;

// Hands out the lines of a text one by one; the cursor is the position of
// the next line, or none after the last.
char *next_line(const char **cursor) {
  const char *start = *cursor;
  if (!start)
    return nullptr;
  const char *nl = lumo_strchr(start, '\n');
  if (nl) {
    *cursor = nl + 1;
    return lumo_strndup(start, lumo_size_t(nl - start));
  }
  *cursor = nullptr;
  return lumo_strdup(start);
}

lumo_err_t source_getline(char **line, int, void *data) {
  *line = next_line(static_cast<const char **>(data));
  return lumo_errno;
}

void release(lumo_script *script) {
  if (script->holders > 0)
    script->holders--;
  else
    lumo_script_free(script);
}

} // namespace

lumo_err_t lumo_normal_parse_file_line(const char *line, lumo_getline_fn getline,
                                       void *getline_data,
                                       const lumo_script_source *source) {
  lumo_script *script = lumo_script_parse_source(line, getline, getline_data, source);
  if (script) {
    lumo::script::execute_line(script);
    release(script);
  }
  return lumo_errno;
}

lumo_err_t lumo_normal_parse_line(const char *line, lumo_getline_fn getline,
                                  void *getline_data) {
  return lumo_normal_parse_file_line(line, getline, getline_data, nullptr);
}

lumo_err_t lumo_script_execute_sourcecode(const char *source) {
  const char *cursor = source;
  lumo_err_t result = LUMO_ERR_NONE;
  while (cursor) {
    char *line = next_line(&cursor);
    if (!line)
      return lumo_errno;
    lumo_script *script = lumo_script_parse(line, source_getline, &cursor);
    lumo_free(line);
    if (!script)
      return lumo_errno;
    result = lumo_script_execute(script);
    release(script);
  }
  return result;
}

lumo_err_t lumo_script_execute_new_scope(const char *source, int argc, char **args) {
  lumo_param_scope *saved = exec.scope;
  lumo_param_scope scope = {0, 0, {uint32_t(argc), args, nullptr}};
  exec.scope = &scope;
  lumo_err_t result = lumo_script_execute_sourcecode(source);
  lumo::script::scope_end(saved);
  exec.returning = false;
  return result;
}
