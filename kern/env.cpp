// Environment variables: 13 hash buckets per context, hooks, export flag.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// Stores named strings in a context's hash table, with optional hooks that intercept reads and
// writes. Lookups, inserts and the sorted listing go through lumo_current_context, so switching
// that pointer changes which variables are seen. Setting, exporting and hooking create a missing
// variable. The table owns names and values; a string obtained without a read hook is valid only
// until that variable is set or unset.
constinit lumo_env_context initial_context = {};

// The order of the bytes does not matter, so ab and ba share a bucket. The name a gives 97 * 5 =
// 485, and 485 % 13 is bucket 4.
unsigned bucket_of(const char *name) {
  uint32_t sum = 0;
  for (const char *p = name; *p; p++)
    sum += uint32_t(int32_t(static_cast<signed char>(*p)) * 5);
  return sum % LUMO_ENV_HASHSZ;
}

lumo_env_var *find_var(const char *name) {
  for (lumo_env_var *var = lumo_current_context->vars[bucket_of(name)]; var;
       var = var->next)
    if (lumo_strcmp(var->name, name) == 0)
      return var;
  return nullptr;
}

void insert_var(lumo_env_var *var) {
  lumo_env_var **head = &lumo_current_context->vars[bucket_of(var->name)];
  // prevp points at whatever pointer leads here, the bucket head or the previous next field, so
  // unsetting can unlink without a walk.
  var->prevp = head;
  var->next = *head;
  if (*head)
    (*head)->prevp = &var->next;
  *head = var;
}

} // namespace

lumo_env_context *lumo_current_context = &initial_context;

const char *lumo_env_get(const char *name) {
  lumo_env_var *var = find_var(name);
  if (!var)
    return nullptr;
  if (var->read_hook)
    return var->read_hook(var, var->value);
  return var->value;
}

lumo_err_t lumo_env_set(const char *name, const char *val) {
  lumo_env_var *var = find_var(name);
  if (var) {
    char *old = var->value;
    // The new string is made before the old one is freed, so val may point into the current value,
    // and a failure can restore it. A write hook must return a string that lumo_free can release,
    // because it becomes the value.
    var->value = var->write_hook ? var->write_hook(var, val) : lumo_strdup(val);
    if (!var->value) {
      var->value = old;
      return lumo_errno;
    }
    lumo_free(old);
    return LUMO_ERR_NONE;
  }

  var = static_cast<lumo_env_var *>(lumo_zalloc(sizeof(*var)));
  if (!var)
    return lumo_errno;
  var->name = lumo_strdup(name);
  var->value = var->name ? lumo_strdup(val) : nullptr;
  // Catches a failed copy of either string; nothing is linked into the table yet.
  if (!var->value) {
    lumo_free(var->name);
    lumo_free(var);
    return lumo_errno;
  }
  insert_var(var);
  return LUMO_ERR_NONE;
}

void lumo_env_unset(const char *name) {
  lumo_env_var *var = find_var(name);
  if (!var)
    return;
  // A hooked variable stays: its hooks are the point of its existence.
  if (var->read_hook || var->write_hook) {
    // The empty string passes through the write hook, if there is one, like any other value.
    lumo_env_set(name, "");
    return;
  }
  *var->prevp = var->next;
  if (var->next)
    var->next->prevp = var->prevp;
  lumo_free(var->name);
  lumo_free(var->value);
  lumo_free(var);
}

static lumo_env_var *find_or_create(const char *name) {
  lumo_env_var *var = find_var(name);
  if (!var && lumo_env_set(name, "") == LUMO_ERR_NONE)
    var = find_var(name);
  return var;
}

lumo_err_t lumo_env_export(const char *name) {
  lumo_env_var *var = find_or_create(name);
  if (!var)
    return lumo_errno;
  var->global = 1;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_register_variable_hook(const char *name, lumo_env_read_hook_t read_hook,
                                       lumo_env_write_hook_t write_hook) {
  lumo_env_var *var = find_or_create(name);
  if (!var)
    return lumo_errno;
  var->read_hook = read_hook;
  var->write_hook = write_hook;
  return LUMO_ERR_NONE;
}

lumo_env_var *lumo_env_update_get_sorted(void) {
  lumo_env_var *sorted = nullptr;
  for (unsigned i = 0; i < LUMO_ENV_HASHSZ; i++)
    for (lumo_env_var *var = lumo_current_context->vars[i]; var; var = var->next) {
      lumo_env_var **p = &sorted;
      // Stopping at the first greater name keeps the list sorted: with a and c in place, b goes
      // before c. The links live in the variables themselves, so the next call rebuilds them and
      // an earlier list is no longer valid.
      while (*p && lumo_strcmp((*p)->name, var->name) <= 0)
        p = &(*p)->sorted_next;
      var->sorted_next = *p;
      *p = var;
    }
  return sorted;
}
