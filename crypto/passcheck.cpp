// The passcheck plug-in: users with a password for normal mode's check.
//   passcheck.hashed NAME HASH   the form of <lumo/passcheck.h>, made by
//                                lumo-mkpasswd
//   passcheck.plain NAME PASSWORD
// The plain form puts the password in the configuration as it is, where
// anyone who can read the file finds it: for quick setups only.  Either
// keeps only a key derived with PBKDF2-HMAC-SHA-512, never the password,
// and compares keys of a fixed length in constant time.
#include <lumo/auth.h>
#include <lumo/command.h>
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/passcheck.h>
#include <lumo/wipe.h>

namespace {

// The list shape, so that a name's earlier secret is found and replaced.
struct secret {
  secret *next;
  secret **prev;
  char *name;
  lumo_passcheck_hash hash;
};

constinit secret *secrets = nullptr;
lumo_command_t commands[2];

void drop(secret *s) {
  lumo_free(s->name);
  lumo::wipe(s, sizeof *s);
  lumo_free(s);
}

using secret_ptr = lumo::owner<secret, drop>;

lumo_crypto_md_t sha512(void) {
  lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name("SHA512");
  if (!md)
    lumo_error(LUMO_ERR_BAD_MODULE, "no SHA512 digest");
  return md;
}

lumo_err_t derive(lumo_crypto_md_t md, const char *password,
                  const lumo_passcheck_hash &hash, uint8_t *key) {
  return lumo_crypto_gcry_error(lumo_crypto_pbkdf2(md, password, lumo_strlen(password),
                                                   hash.salt, hash.salt_len,
                                                   hash.iterations, key, hash.key_len));
}

lumo_err_t check(const char *, const char *password, void *data) {
  const lumo_passcheck_hash &hash = static_cast<secret *>(data)->hash;
  uint8_t key[LUMO_PASSCHECK_KEY_MAX];
  lumo::scope_guard wipe_key([&] { lumo::wipe(key, sizeof key); });
  lumo_crypto_md_t md = sha512();
  if (!md)
    return lumo_errno;
  if (lumo_err_t err = derive(md, password, hash, key))
    return err;
  if (lumo_crypto_memcmp(key, hash.key, hash.key_len))
    return lumo_error(LUMO_ERR_ACCESS_DENIED, "access denied");
  return LUMO_ERR_NONE;
}

// The user gets the secret; an earlier one of the same name goes once the
// new one is in place, so a failure leaves the user as it was.
lumo_err_t add_user(secret_ptr s) {
  if (lumo_err_t err = lumo_auth_register_authentication(s->name, check, s.get()))
    return err;
  if (secret *old = lumo_named_list_find_item(secrets, s->name)) {
    lumo_list_remove_item(old);
    drop(old);
  }
  lumo_list_push_item(&secrets, s.release());
  return LUMO_ERR_NONE;
}

secret_ptr new_secret(const char *name) {
  secret_ptr s(static_cast<secret *>(lumo_zalloc(sizeof(secret))));
  if (s) {
    s->name = lumo_strdup(name);
    if (!s->name)
      s.reset();
  }
  return s;
}

lumo_err_t hashed(lumo_command_t, int argc, char **argv) {
  if (argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  secret_ptr s = new_secret(argv[0]);
  if (!s)
    return lumo_errno;
  if (!lumo_passcheck_hash_read(argv[1], lumo_strlen(argv[1]), &s->hash))
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid password hash for user `%s'",
                      argv[0]);
  return add_user(static_cast<secret_ptr &&>(s));
}

// The key of a plain password: one iteration and no salt, as the password
// itself is no secret from whoever reads the configuration.
lumo_err_t plain(lumo_command_t, int argc, char **argv) {
  if (argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  lumo::scope_guard wipe_password([&] { lumo::wipe(argv[1], lumo_strlen(argv[1])); });
  secret_ptr s = new_secret(argv[0]);
  if (!s)
    return lumo_errno;
  lumo_crypto_md_t md = sha512();
  if (!md)
    return lumo_errno;
  s->hash.iterations = 1;
  s->hash.key_len = LUMO_PASSCHECK_KEY_LEN;
  if (lumo_err_t err = derive(md, argv[1], s->hash, s->hash.key))
    return err;
  return add_user(static_cast<secret_ptr &&>(s));
}

} // namespace

LUMO_MOD_INIT(passcheck) {
  commands[0] = lumo_register_command("passcheck.hashed", hashed, "NAME HASH",
                                      "Give a user a password hashed by lumo-mkpasswd.");
  commands[1] = lumo_register_command("passcheck.plain", plain, "NAME PASSWORD",
                                      "Give a user a password written out (weak).");
  if (commands[1])
    commands[1]->flags |= LUMO_COMMAND_FLAG_SECRET;
}

// Every user given a password here loses its checker.
LUMO_MOD_FINI(passcheck) {
  for (lumo_command_t &cmd : commands) {
    if (cmd)
      lumo_unregister_command(cmd);
    cmd = nullptr;
  }
  while (secret *s = secrets) {
    lumo_list_remove_item(s);
    lumo::saved_error keep;
    lumo_auth_unregister_authentication(s->name);
    drop(s);
  }
}
