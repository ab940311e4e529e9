// A growable byte buffer with a read position.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

// Collects bytes at the end of a heap block that grows on demand, while a separate position tracks
// how far they have been consumed. Appending reserves room first; peeking looks ahead of the read
// position and advancing moves it. The order read_pos <= used <= capacity holds throughout, and
// consumed bytes stay in place until a reset.
lumo_bytebuf_t lumo_bytebuf_new(lumo_size_t capacity) {
  auto *buf = static_cast<lumo_bytebuf *>(lumo_zalloc(sizeof(lumo_bytebuf)));
  if (!buf)
    return nullptr;
  buf->data = static_cast<uint8_t *>(lumo_malloc(capacity));
  if (!buf->data) {
    lumo_free(buf);
    return nullptr;
  }
  buf->capacity = capacity;
  return buf;
}

void lumo_bytebuf_free(lumo_bytebuf_t buf) {
  if (!buf)
    return;
  lumo_free(buf->data);
  lumo_free(buf);
}

lumo_err_t lumo_bytebuf_reserve(lumo_bytebuf_t buf, lumo_size_t size) {
  if (buf->capacity >= size)
    return LUMO_ERR_NONE;
  // Beyond this limit the doubling below would shift capacity to zero and never end. A size of 100
  // gives 128.
  if (size > 0x80000000U)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "requested buffer size is too large");
  lumo_size_t capacity = 1;
  while (capacity < size)
    capacity <<= 1;
  auto *data = static_cast<uint8_t *>(lumo_realloc(buf->data, capacity));
  if (!data)
    return lumo_errno;
  // Stored only after success, so a failed growth leaves the old contents usable.
  buf->data = data;
  buf->capacity = capacity;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_bytebuf_append(lumo_bytebuf_t buf, const void *data, lumo_size_t len) {
  lumo_size_t need;
  if (__builtin_add_overflow(buf->used, len, &need))
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
  lumo_err_t err = lumo_bytebuf_reserve(buf, need);
  if (err)
    return err;
  lumo_memmove(buf->data + buf->used, data, len);
  buf->used = need;
  return LUMO_ERR_NONE;
}

// The pointer leads into the buffer and can go stale when an append reallocates it.
void *lumo_bytebuf_peek(lumo_bytebuf_t buf, lumo_size_t offset) {
  lumo_size_t pos;
  if (__builtin_add_overflow(buf->read_pos, offset, &pos)) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return nullptr;
  }
  if (pos >= buf->used) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "peek out of range");
    return nullptr;
  }
  return buf->data + pos;
}

lumo_err_t lumo_bytebuf_advance(lumo_bytebuf_t buf, lumo_size_t n) {
  lumo_size_t pos;
  if (__builtin_add_overflow(buf->read_pos, n, &pos))
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
  // Landing exactly on used is allowed and means everything is consumed; a peek there fails.
  if (pos > buf->used)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE,
                      "new read is position beyond the end of the written data");
  buf->read_pos = pos;
  return LUMO_ERR_NONE;
}

void lumo_bytebuf_reset(lumo_bytebuf_t buf) {
  buf->used = 0;
  buf->read_pos = 0;
}

// The caller now owns the returned block. The emptied buffer itself still has to be freed.
uint8_t *lumo_bytebuf_detach(lumo_bytebuf_t buf) {
  uint8_t *data = buf->data;
  buf->data = nullptr;
  buf->capacity = 0;
  buf->used = 0;
  buf->read_pos = 0;
  return data;
}
