// Users of normal mode: the user list, the check that asks for a name and
// a password, its doubling delay, and the command "authenticate".
#include <lumo/auth.h>
#include <lumo/command.h>
#include <lumo/crypto.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>
#include <lumo/time.h>
#include <lumo/wipe.h>

namespace {

// The list shape: next, back-link and name first.
struct user {
  user *next;
  user **prev;
  char *name;
  lumo_auth_callback_t callback;
  void *user_data;
  int authenticated;
};

constinit user *users = nullptr;
// Seconds the next failure waits; doubles with every failure in a row.
constinit uint32_t punishment_delay = 1;
lumo_command_t cmd_authenticate;

constexpr lumo_size_t BUFFER_SIZE = 1024;
constexpr uint32_t DELAY_LIMIT = 0x7ffffffe;
// lumo_millisleep takes 32 bits of milliseconds; longer waits go in steps.
constexpr uint64_t SLEEP_STEP_MS = 1000u * 1000u;

bool is_separator(char c) {
  return lumo_isspace(c) || c == ',' || c == ';' || c == '|' || c == '&';
}

// A name that a user list can hold as one word.
lumo_err_t check_name(const char *name) {
  lumo_size_t len = 0;
  for (; name[len]; len++)
    if (is_separator(name[len]))
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "user name `%s' holds a separator", name);
  if (len == 0 || len > LUMO_AUTH_NAME_MAX)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid user name");
  return LUMO_ERR_NONE;
}

user *find(const char *name) { return lumo_named_list_find_item(users, name); }

// The record of name, made (and pushed at the head) when there is none.
user *find_or_add(const char *name) {
  if (user *u = find(name))
    return u;
  if (check_name(name))
    return nullptr;
  lumo::heap_ptr<user> u(static_cast<user *>(lumo_zalloc(sizeof(user))));
  if (!u)
    return nullptr;
  u->name = lumo_strdup(name);
  if (!u->name)
    return nullptr;
  user *added = u.release();
  lumo_list_push_item(&users, added);
  return added;
}

void forget(user *u) {
  lumo_list_remove_item(u);
  lumo_free(u->name);
  lumo_free(u);
}

// Superusers: the value in the outermost variable context that has the
// variable.  A context opened later (a submenu, a script run by
// scriptload, an extractor) inherits that list whether it was exported or
// not, and can neither replace nor unset it there: only the context that
// set it (normally the configuration's own) may change or drop it.  A
// context with no outer setting may add protection of its own.
const char *superusers(void) {
  const char *found = nullptr;
  for (const lumo_env_context *ctx = lumo_current_context; ctx; ctx = ctx->prev)
    for (lumo_env_var *const head : ctx->vars)
      for (lumo_env_var *var = head; var; var = var->next)
        if (lumo_strcmp(var->name, "superusers") == 0)
          found = var->value ? var->value : "";
  return found;
}

// No superusers anywhere turns protection off.
bool granted(const char *userlist) {
  const char *su = superusers();
  if (!su)
    return true;
  for (user *u = users; u; u = u->next)
    if (u->authenticated &&
        ((userlist && lumo_strword(userlist, u->name)) || lumo_strword(su, u->name)))
      return true;
  return false;
}

// The user name, echoed; false when Escape abandoned it.
bool read_name(char *name) {
  lumo_size_t len = 0;
  for (;;) {
    int key = lumo_getkey();
    if (key == '\n' || key == '\r')
      return true;
    if (key == 27) {
      lumo::wipe(name, len);
      return false;
    }
    if (key == 8) {
      if (len > 0) {
        name[--len] = '\0';
        lumo_printf("\b \b");
      }
    } else if (key >= 32 && key <= 126 && len < LUMO_AUTH_NAME_MAX) {
      name[len++] = char(key);
      lumo_printf("%c", key);
    }
  }
}

// The password goes to the user's checker; a name that no user with a
// checker bears goes to another user's checker, whose verdict is thrown
// away, so that the time taken does not tell which names exist.
void try_password(const char *name, const char *password) {
  lumo::saved_error keep;
  user *u = find(name);
  if (u && u->callback) {
    if (u->callback(name, password, u->user_data) == LUMO_ERR_NONE)
      lumo_auth_authenticate(name);
    return;
  }
  for (user *other = users; other; other = other->next)
    if (other->callback) {
      other->callback(name, password, other->user_data);
      return;
    }
}

void punish(void) {
  uint64_t ms = uint64_t(punishment_delay) * 1000;
  for (; ms > SLEEP_STEP_MS; ms -= SLEEP_STEP_MS)
    lumo_millisleep(uint32_t(SLEEP_STEP_MS));
  lumo_millisleep(uint32_t(ms));
  if (punishment_delay <= DELAY_LIMIT)
    punishment_delay *= 2;
}

lumo_err_t authenticate_cmd(lumo_command_t, int argc, char **argv) {
  return lumo_auth_check_authentication(argc ? argv[0] : "");
}

} // namespace

lumo_err_t lumo_auth_register_authentication(const char *name,
                                             lumo_auth_callback_t callback,
                                             void *user_data) {
  user *u = find_or_add(name);
  if (!u)
    return lumo_errno;
  u->callback = callback;
  u->user_data = user_data;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_auth_unregister_authentication(const char *name) {
  user *u = find(name);
  if (!u)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "user '%s' not found", name);
  u->callback = nullptr;
  u->user_data = nullptr;
  if (!u->authenticated)
    forget(u);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_auth_authenticate(const char *name) {
  user *u = find_or_add(name);
  if (!u)
    return lumo_errno;
  u->authenticated = 1;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_auth_deauthenticate(const char *name) {
  user *u = find(name);
  if (!u)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "user '%s' not found", name);
  u->authenticated = 0;
  if (!u->callback)
    forget(u);
  return LUMO_ERR_NONE;
}

// Both buffers are wiped on every way out; the password is never echoed
// and the name only to the screen as it is typed.
lumo_err_t lumo_auth_check_authentication(const char *userlist) {
  char name[BUFFER_SIZE];
  char password[BUFFER_SIZE];
  lumo_memset(name, 0, sizeof name);
  lumo_memset(password, 0, sizeof password);
  lumo::scope_guard wipe_both([&] {
    lumo::wipe(name, sizeof name);
    lumo::wipe(password, sizeof password);
  });
  if (granted(userlist)) {
    punishment_delay = 1;
    return LUMO_ERR_NONE;
  }
  lumo_printf_("Enter username: ");
  bool named = read_name(name);
  lumo_printf("\n");
  lumo_refresh();
  if (named) {
    lumo_printf_("Enter password: ");
    if (lumo_password_get(password, sizeof password)) {
      try_password(name, password);
      if (granted(userlist)) {
        punishment_delay = 1;
        return LUMO_ERR_NONE;
      }
    }
  }
  punish();
  return lumo_error(LUMO_ERR_ACCESS_DENIED, "access denied");
}

void lumo_auth_init(void) {
  cmd_authenticate = lumo_register_command("authenticate", authenticate_cmd, "[USERLIST]",
                                           "Check whether user is in USERLIST.");
}

void lumo_auth_fini(void) {
  if (cmd_authenticate)
    lumo_unregister_command(cmd_authenticate);
  cmd_authenticate = nullptr;
  while (users)
    forget(users);
  punishment_delay = 1;
}
