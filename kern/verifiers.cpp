// The verifier filter of file filter slot 0: a file that some verifier
// wants to check is read whole, shown to every interested verifier, and
// then served from that copy, so that what was checked is what is read.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/verify.h>

struct lumo_file_verifier *lumo_file_verifiers;

namespace {

// Kinds that are never checked.
constexpr unsigned unchecked_kinds[] = {0x1E, 0x3B};
// Disk drivers whose contents are never checked; no driver of this system
// has these ids.
constexpr uint32_t unchecked_disk_ids[] = {7, 13};
// Checked files are read whole into memory; larger ones are refused.
constexpr uint64_t max_checked_size = 0x80000000ULL;

struct verified {
  lumo_file_t file; // the file the filter was given
  char *buf;        // its whole content
};

lumo_ssize_t verified_read(lumo_file_t file, char *buf, lumo_size_t len) {
  auto *v = static_cast<verified *>(file->data);
  lumo_memmove(buf, v->buf + lumo_size_t(file->offset), len);
  return lumo_ssize_t(len);
}

lumo_err_t verified_close(lumo_file_t file) {
  auto *v = static_cast<verified *>(file->data);
  lumo_file_close_inner(file, v->file);
  lumo_free(v->buf);
  lumo_free(v);
  return LUMO_ERR_NONE;
}

lumo_fs verified_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "verified_read",
    .dir = nullptr,
    .open = nullptr,
    .read = verified_read,
    .close = verified_close,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

bool passes_unchecked(lumo_file_t file, lumo_file_type_t type) {
  if (type & LUMO_FILE_TYPE_SKIP_SIGNATURE)
    return true;
  for (unsigned kind : unchecked_kinds)
    if ((type & LUMO_FILE_TYPE_MASK) == kind)
      return true;
  lumo_disk_t disk = file->device ? file->device->disk : nullptr;
  if (disk && disk->dev)
    for (uint32_t id : unchecked_disk_ids)
      if (disk->dev->id == id)
        return true;
  return false;
}

// write, fini and close of one verifier; an error rejects the file.
lumo_err_t offer(lumo_file_verifier_t ver, void *context, char *buf, lumo_size_t size) {
  lumo_err_t err = ver->write ? ver->write(context, buf, size) : LUMO_ERR_NONE;
  if (err == LUMO_ERR_NONE && ver->fini)
    err = ver->fini(context);
  if (ver->close)
    ver->close(context);
  return err;
}

// Reads the whole file from its start; short reads are continued until
// the driver reports the end.
lumo_err_t read_whole(lumo_file_t file, char *buf, lumo_size_t size) {
  lumo_size_t got = 0;
  while (got < size) {
    lumo_ssize_t n = lumo_file_read(file, buf + got, size - got);
    if (n < 0)
      return lumo_errno;
    if (n == 0)
      return lumo_error(LUMO_ERR_FILE_READ_ERROR, "premature end of file %s", file->name);
    got += lumo_size_t(n);
  }
  return LUMO_ERR_NONE;
}

// Steps from the wrapping record on; the first verifier's context is
// released here whatever happens.
lumo_file_t check(lumo_file_t file, lumo_file_type_t type, lumo_file_verifier_t first,
                  void *context) {
  auto *wrapper = static_cast<lumo_file_t>(lumo_malloc(sizeof(lumo_file)));
  if (!wrapper) {
    if (first->close)
      first->close(context);
    return nullptr;
  }
  *wrapper = *file;
  wrapper->fs = &verified_fs;
  wrapper->not_easily_seekable = 0;

  if (file->size >= max_checked_size) {
    lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET, "big file signature isn't implemented yet");
    if (first->close)
      first->close(context);
    lumo_free(wrapper);
    return nullptr;
  }
  const lumo_size_t size = lumo_size_t(file->size);
  auto *v = static_cast<verified *>(lumo_malloc(sizeof(verified)));
  char *buf = v ? static_cast<char *>(lumo_malloc(size ? size : 1)) : nullptr;
  bool ok = buf && read_whole(file, buf, size) == LUMO_ERR_NONE;
  if (!ok && first->close)
    first->close(context);
  ok = ok && offer(first, context, buf, size) == LUMO_ERR_NONE;

  for (lumo_file_verifier_t ver = first->next; ok && ver; ver = ver->next) {
    void *ctx = nullptr;
    uint32_t flags = 0;
    if (ver->init(file, type, &ctx, &flags) != LUMO_ERR_NONE)
      ok = false;
    else if (!(flags & (LUMO_VERIFY_PASS | LUMO_VERIFY_REQUIRE)))
      ok = offer(ver, ctx, buf, size) == LUMO_ERR_NONE;
  }
  if (!ok) {
    lumo_free(buf);
    lumo_free(v);
    lumo_free(wrapper);
    return nullptr;
  }
  v->file = file;
  v->buf = buf;
  wrapper->data = v;
  return wrapper;
}

} // namespace

lumo_file_t lumo_verifiers_open(lumo_file_t file, lumo_file_type_t type) {
  lumo_dprintf("verify", "file: %s type: %d\n", file->name, int(type));
  if (passes_unchecked(file, type))
    return file;

  bool required = false;
  for (lumo_file_verifier_t ver = lumo_file_verifiers; ver; ver = ver->next) {
    void *context = nullptr;
    uint32_t flags = 0;
    if (ver->init(file, type, &context, &flags) != LUMO_ERR_NONE)
      return nullptr;
    if (flags & LUMO_VERIFY_REQUIRE)
      required = true;
    else if (!(flags & LUMO_VERIFY_PASS))
      return check(file, type, ver, context);
  }
  if (required) {
    lumo_error(LUMO_ERR_ACCESS_DENIED, "verification requested but nobody cares: %s",
               file->name);
    return nullptr;
  }
  return file;
}

lumo_err_t lumo_verify_string(char *str, enum lumo_verify_string_type type) {
  lumo_dprintf("verify", "string: %s, type: %d\n", str, int(type));
  for (lumo_file_verifier_t ver = lumo_file_verifiers; ver; ver = ver->next) {
    if (!ver->verify_string)
      continue;
    lumo_err_t err = ver->verify_string(str, type);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  return LUMO_ERR_NONE;
}
