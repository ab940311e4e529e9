// The table of script functions, sorted by name in ascending byte order.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>
#include <lumo/utf8.h>

namespace {

// Names in the "can't find command" message are cut to this many bytes.
constexpr lumo_size_t shown_name_max = 20;

} // namespace

lumo_script_function *lumo_script_function_list;

lumo_script_function *lumo_script_function_create(lumo_script_arg *name,
                                                  lumo_script *script) {
  lumo_script_function **link = &lumo_script_function_list;
  for (; *link; link = &(*link)->next) {
    int order = lumo_strcmp((*link)->name, name->text);
    if (order > 0)
      break;
    if (order == 0) {
      lumo_script_function *existing = *link;
      if (existing->executing) {
        lumo_error(LUMO_ERR_BAD_ARGUMENT,
                   "attempt to redefine a function being executed");
        return nullptr;
      }
      lumo_script_free(existing->func);
      existing->func = script;
      return existing;
    }
  }

  auto *func =
      static_cast<lumo_script_function *>(lumo_zalloc(sizeof(lumo_script_function)));
  if (!func)
    return nullptr;
  func->name = lumo_strdup(name->text);
  if (!func->name) {
    lumo_free(func);
    return nullptr;
  }
  func->func = script;
  func->next = *link;
  *link = func;
  return func;
}

lumo_script_function *lumo_script_function_find(const char *name) {
  for (lumo_script_function *f = lumo_script_function_list; f; f = f->next)
    if (lumo_strcmp(f->name, name) == 0)
      return f;

  // Shortened without cutting a UTF-8 sequence.
  char shown[shown_name_max + 1];
  lumo_size_t len = lumo_strlen(name);
  if (len > shown_name_max) {
    len = shown_name_max;
    while (len > 0 && lumo::utf8::is_continuation(uint8_t(name[len])))
      len--;
  }
  lumo_memmove(shown, name, len);
  shown[len] = 0;
  lumo_error(LUMO_ERR_UNKNOWN_COMMAND, "can't find command `%s'", shown);
  return nullptr;
}

void lumo_script_function_remove(const char *name) {
  for (lumo_script_function **link = &lumo_script_function_list; *link;
       link = &(*link)->next) {
    lumo_script_function *f = *link;
    if (lumo_strcmp(f->name, name) != 0)
      continue;
    *link = f->next;
    // Already unlinked, the record goes last because it holds the pointers to its name and body.
    lumo_free(f->name);
    lumo_script_free(f->func);
    lumo_free(f);
    return;
  }
}
