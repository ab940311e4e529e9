// Benchmark plug-in: "passbench NAME PASSWORD [RUNS]" times normal mode's
// whole check for a user with a password, from the name prompt to the
// verdict, by the loader's clock.  The two prompts are answered by an
// input terminal of its own that types NAME and PASSWORD at once, so no
// typing is timed; NAME is made the only superuser for the runs and is
// deauthenticated after each.
#include <lumo/auth.h>
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/term.h>
#include <lumo/time.h>

namespace {

struct typist {
  const char *keys[2];
  int field;
  const char *at;
};

int type_key(lumo_term_input *term) {
  auto *t = static_cast<typist *>(term->data);
  if (t->field > 1)
    return 27;
  if (!t->at)
    t->at = t->keys[t->field];
  if (*t->at)
    return *t->at++;
  t->field++;
  t->at = nullptr;
  return '\r';
}

lumo_err_t passbench(lumo_command_t, int argc, char **argv) {
  if (argc < 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  unsigned long runs = argc > 2 ? lumo_strtoul(argv[2], nullptr, 0) : 5;
  if (lumo_errno || runs == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "bad run count");
  typist t = {};
  lumo_term_input keyboard = {};
  keyboard.name = "passbench";
  keyboard.getkey = type_key;
  keyboard.data = &t;
  lumo_term_input_t saved = lumo_term_inputs;
  lumo_term_inputs = &keyboard;
  lumo_env_set("superusers", argv[0]);
  uint64_t best = ~uint64_t(0), total = 0;
  lumo_err_t result = LUMO_ERR_NONE;
  for (unsigned long i = 0; i < runs && !result; i++) {
    t = {{argv[0], argv[1]}, 0, nullptr};
    uint64_t start = lumo_get_time_ms();
    result = lumo_auth_check_authentication(nullptr);
    uint64_t took = lumo_get_time_ms() - start;
    total += took;
    best = took < best ? took : best;
    if (!result)
      lumo_auth_deauthenticate(argv[0]);
  }
  lumo_env_unset("superusers");
  lumo_term_inputs = saved;
  if (result)
    return result;
  uint64_t rest;
  lumo_printf("passbench: %lu checks, best %llu ms, mean %llu ms (loader clock)\n", runs,
              (unsigned long long)best,
              (unsigned long long)lumo_divmod64(total, runs, &rest));
  return LUMO_ERR_NONE;
}

lumo_command_t cmd;

} // namespace

LUMO_MOD_INIT(passbench) {
  cmd = lumo_register_command("passbench", passbench, "NAME PASSWORD [RUNS]",
                              "Time the password check of a user.");
}

LUMO_MOD_FINI(passbench) { lumo_unregister_command(cmd); }
