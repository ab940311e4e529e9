// The crypto plug-in's registries: digests and ciphers by name, with the
// autoload hook, the one-shot digest, and the support functions that
// libgcrypt's files compiled into providers call.
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/term.h>

#include <stdarg.h>

#include "crypto_internal.h"

void (*lumo_crypto_autoload_hook)(const char *name);
lumo_crypto_md *lumo_crypto_md_list;
lumo_crypto_cipher *lumo_crypto_cipher_list;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(const char *a, const char *b) {
  for (; *a && ascii_lower(*a) == ascii_lower(*b); a++, b++)
    ;
  return ascii_lower(*a) == ascii_lower(*b);
}

lumo_crypto_md_t find_md(const char *name) {
  for (lumo_crypto_md *md = lumo_crypto_md_list; md; md = md->next)
    if (same_name(md->desc->name, name))
      return md;
  return nullptr;
}

lumo_crypto_cipher_t find_cipher(const char *name) {
  for (lumo_crypto_cipher *c = lumo_crypto_cipher_list; c; c = c->next) {
    if (same_name(c->desc->name, name))
      return c;
    for (const char **alias = c->desc->aliases; alias && *alias; alias++)
      if (same_name(*alias, name))
        return c;
  }
  return nullptr;
}

// The registry first; then, once, whatever the autoload hook brings.
template <typename T> T lookup(T (*find)(const char *), const char *name) {
  T found = find(name);
  if (found || !lumo_crypto_autoload_hook)
    return found;
  lumo_crypto_autoload_hook(name);
  return find(name);
}

} // namespace

void lumo_md_register(lumo_crypto_md *md) {
  lumo_list_push_item(&lumo_crypto_md_list, md);
}
void lumo_md_unregister(lumo_crypto_md *md) { lumo_list_remove_item(md); }
void lumo_cipher_register(lumo_crypto_cipher *cipher) {
  lumo_list_push_item(&lumo_crypto_cipher_list, cipher);
}
void lumo_cipher_unregister(lumo_crypto_cipher *cipher) { lumo_list_remove_item(cipher); }

lumo_crypto_md_t lumo_crypto_lookup_md_by_name(const char *name) {
  return lookup(find_md, name);
}

lumo_crypto_cipher_t lumo_crypto_lookup_cipher_by_name(const char *name) {
  return lookup(find_cipher, name);
}

void lumo_crypto_hash(lumo_crypto_md_t md, void *out, const void *data, lumo_size_t len) {
  const gcry_md_spec_t *desc = md->desc;
  void *context = lumo_malloc(desc->contextsize);
  if (!context) {
    // No digest rather than a stale one; the allocator's error stands.
    lumo_memset(out, 0, lumo_size_t(desc->mdlen));
    return;
  }
  lumo::crypto::digest_with(desc, context, out, data, len);
  lumo::crypto::wipe_free(context, desc->contextsize);
}

lumo_err_t lumo_crypto_gcry_error(int code) {
  if (code == 0)
    return LUMO_ERR_NONE;
  return lumo_error(LUMO_ERR_ACCESS_DENIED, "access denied");
}

int lumo_crypto_memcmp(const void *a, const void *b, lumo_size_t n) {
  const auto *x = static_cast<const volatile unsigned char *>(a);
  const auto *y = static_cast<const volatile unsigned char *>(b);
  // Every pair is looked at; the differences are gathered without a branch
  // on the data.
  unsigned diff = 0;
  for (lumo_size_t i = 0; i < n; i++)
    diff |= unsigned(x[i] ^ y[i]);
  return int((diff | (0U - diff)) >> 31);
}

void lumo_burn_stack(int n) {
  volatile unsigned char buf[64];
  for (volatile unsigned char &b : buf)
    b = 0;
  if (n > int(sizeof buf))
    lumo_burn_stack(n - int(sizeof buf));
  // Keeps the call from becoming a jump that reuses this frame.
  asm volatile("" : : "r"(buf) : "memory");
}

LUMO_EXTERN_C LUMO_EXPORT void _gcry_burn_stack(unsigned int n) {
  lumo_burn_stack(n > 0x7fffffffU ? 0x7fffffff : int(n));
}

LUMO_EXTERN_C LUMO_EXPORT void _gcry_assert_failed(const char *expr, const char *file,
                                                   int line, const char *func) {
  lumo_fatal("assertion %s at %s:%d (%s) failed\n", expr, file, line, func);
}

LUMO_EXTERN_C LUMO_EXPORT void _gcry_log_error(const char *fmt, ...) {
  if (!lumo_debug_enabled("gcrypt"))
    return;
  va_list args;
  va_start(args, fmt);
  lumo_printf("gcrypt error: ");
  lumo_vprintf(fmt, args);
  va_end(args);
  lumo_refresh();
}
