// Password checkers of the passcheck plug-in, and the text of a hashed
// password, which lumo-mkpasswd writes and passcheck.hashed reads:
//
//   pbkdf2-sha512:ITERATIONS:SALT:KEY
//
// ITERATIONS in decimal (1 to 4294967295), SALT and KEY in hexadecimal
// (either case): the salt and the key PBKDF2 (RFC 8018) with HMAC-SHA-512
// derives from the password and that salt in that many iterations.
#ifndef LUMO_PASSCHECK_H
#define LUMO_PASSCHECK_H 1

#include <lumo/types.h>

#define LUMO_PASSCHECK_PREFIX "pbkdf2-sha512:"
#define LUMO_PASSCHECK_SALT_MIN 8
#define LUMO_PASSCHECK_SALT_MAX 64
#define LUMO_PASSCHECK_KEY_MIN 16
#define LUMO_PASSCHECK_KEY_MAX 64
// What lumo-mkpasswd draws and derives.
#define LUMO_PASSCHECK_SALT_LEN 32
#define LUMO_PASSCHECK_KEY_LEN 64
// About a tenth of a second for one check on the loader (bench/passcheck).
#define LUMO_PASSCHECK_DEFAULT_ITERATIONS 50000

LUMO_BEGIN_DECLS

struct lumo_passcheck_hash {
  uint32_t iterations;
  lumo_size_t salt_len;
  uint8_t salt[LUMO_PASSCHECK_SALT_MAX];
  lumo_size_t key_len;
  uint8_t key[LUMO_PASSCHECK_KEY_MAX];
};

// 1 when the len bytes of text are a whole hashed password within the
// limits above, with *out filled; 0 otherwise (then *out is all zeros).
int lumo_passcheck_hash_read(const char *text, lumo_size_t len,
                             struct lumo_passcheck_hash *out);

// The text of hash with its terminator into out; the length of the text,
// or 0 when size is too small (out then holds an empty string when size
// is not 0).
lumo_size_t lumo_passcheck_hash_write(const struct lumo_passcheck_hash *hash, char *out,
                                      lumo_size_t size);

LUMO_END_DECLS

#endif
