// Hashed password texts from arbitrary bytes: a text read is within the
// limits and written back byte for byte in lower case; one refused leaves
// the record all zeros.
#include <lumo/passcheck.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Exactly the input on the heap, so a read past it is caught.
  char *text = static_cast<char *>(malloc(size ? size : 1));
  memcpy(text, data, size);
  lumo_passcheck_hash hash;
  memset(&hash, 0xa5, sizeof hash);
  if (lumo_passcheck_hash_read(text, lumo_size_t(size), &hash)) {
    if (hash.iterations == 0 || hash.salt_len < LUMO_PASSCHECK_SALT_MIN ||
        hash.salt_len > LUMO_PASSCHECK_SALT_MAX ||
        hash.key_len < LUMO_PASSCHECK_KEY_MIN || hash.key_len > LUMO_PASSCHECK_KEY_MAX)
      abort();
    // The longest text: the prefix, ten digits and two full fields.
    char back[14 + 10 + 2 * (1 + 2 * 64) + 1];
    if (!lumo_passcheck_hash_write(&hash, back, sizeof back))
      abort();
    // The count may have had leading zeros; past it the text is the same.
    const char *tail = strchr(strchr(back, ':') + 1, ':');
    const char *in_tail = static_cast<const char *>(memchr(text + 14, ':', size - 14));
    if (!tail || !in_tail || size_t(text + size - in_tail) != strlen(tail))
      abort();
    for (size_t i = 0; tail[i]; i++)
      if (tolower(static_cast<unsigned char>(in_tail[i])) != tail[i])
        abort();
  } else {
    for (size_t i = 0; i < sizeof hash; i++)
      if (reinterpret_cast<const uint8_t *>(&hash)[i])
        abort();
  }
  free(text);
  return 0;
}
