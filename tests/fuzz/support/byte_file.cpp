/*
 * Turns a byte range into an open file object. The object keeps the pointer and size, and its read
 * hook copies from that pointer plus the current offset.
 */
#include "byte_file.h"

#include <lumo/fs.h>
#include <lumo/mm.h>

#include <string.h>

namespace {

// The file layer reads only inside the size, so no bound is checked here.
lumo_ssize_t read_bytes(lumo_file_t file, char *buf, lumo_size_t len) {
  memcpy(buf, static_cast<const uint8_t *>(file->data) + file->offset, len);
  return lumo_ssize_t(len);
}

lumo_fs byte_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "fake",
    .dir = nullptr,
    .open = nullptr,
    .read = read_bytes,
    .close = nullptr,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

} // namespace

lumo_file_t lumo_fuzz_byte_file(const uint8_t *data, size_t size) {
  auto *file = static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file)));
  if (!file)
    return nullptr;
  file->fs = &byte_fs;
  file->size = size;
  // The const is cast away to fit the field; read_bytes only reads through it.
  file->data = const_cast<uint8_t *>(data);
  return file;
}
