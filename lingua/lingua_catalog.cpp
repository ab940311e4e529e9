// MO catalogs: a little-endian header (magic, revision, string count, the
// offsets of the original and translation tables), then per table count
// entries of (length, offset).  The originals are sorted by their bytes.
// The file stays open; strings are read when a lookup first needs them.
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "lingua_internal.h"

namespace lumo::lingua {

namespace {

// Reads len bytes at offset; false on an error or a short read.
bool read_at(lumo_file_t file, uint64_t offset, void *buf, lumo_size_t len) {
  if (lumo_file_seek(file, offset) == LUMO_UINT64_MAX)
    return false;
  auto *out = static_cast<uint8_t *>(buf);
  for (lumo_size_t done = 0; done < len;) {
    lumo_ssize_t got = lumo_file_read(file, out + done, len - done);
    if (got <= 0)
      return false;
    done += lumo_size_t(got);
  }
  return true;
}

// String i of the table at table_offset, with its terminator, or nullptr.
char *read_string(const catalog *c, uint32_t table_offset, uint32_t i) {
  uint8_t raw[mo_entry_size];
  if (!read_at(c->file, uint64_t(table_offset) + uint64_t(i) * mo_entry_size, raw,
               sizeof(raw)))
    return nullptr;
  // Checked when the catalog was opened, and again for what is read now.
  mo_entry entry;
  if (!parse_entry(reader(raw, sizeof(raw)), c->file->size, &entry))
    return nullptr;
  heap_ptr<char> text(static_cast<char *>(lumo_malloc(lumo_size_t(entry.length) + 1)));
  if (!text || !read_at(c->file, entry.offset, text.get(), entry.length))
    return nullptr;
  text[entry.length] = 0;
  return text.release();
}

const char *original(catalog *c, uint32_t i) {
  pair &p = c->cache[i];
  if (!p.original)
    p.original = read_string(c, c->header.originals, i);
  return p.original;
}

// A translation is used as a format wherever its original is, so it must
// take the same arguments; one that does not is never returned.
const char *translation(catalog *c, uint32_t i) {
  pair &p = c->cache[i];
  if (p.translation || p.refused)
    return p.translation;
  char *text = read_string(c, c->header.translations, i);
  if (!text || lumo_printf_fmt_check(text, p.original) != LUMO_ERR_NONE) {
    lumo_dprintf("lingua", "%s: translation %u refused\n", c->file->name, unsigned(i));
    lumo_free(text);
    p.refused = true;
    return nullptr;
  }
  p.translation = text;
  return text;
}

// Every entry of the table at offset describes a string inside the file;
// false with an error when memory ran out.
bool table_sound(lumo_file_t file, uint32_t offset, uint32_t count, bool *sound) {
  uint64_t bytes = uint64_t(count) * mo_entry_size;
  *sound = bytes < LUMO_UINT32_MAX;
  if (!*sound || !count)
    return true;
  heap_ptr<uint8_t> table(static_cast<uint8_t *>(lumo_malloc(lumo_size_t(bytes))));
  if (!table)
    return false;
  *sound = read_at(file, offset, table.get(), lumo_size_t(bytes));
  reader r(table.get(), lumo_size_t(bytes));
  mo_entry entry;
  for (uint32_t i = 0; *sound && i < count; i++)
    *sound = parse_entry(r.sub(mo_entry_size), file->size, &entry);
  return true;
}

// Opens name when it exists and holds a sound catalog.
bool try_open(catalog *c, const char *name) {
  file_handle file(lumo_file_open(name, LUMO_FILE_TYPE_CATALOG));
  if (!file) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  uint8_t raw[mo_header_size];
  mo_header header;
  lumo_err_t err;
  if (read_at(file.get(), 0, raw, sizeof(raw)))
    err = parse_header(reader(raw, sizeof(raw)), file->size, name, &header);
  else if (lumo_errno != LUMO_ERR_NONE)
    err = lumo_errno;
  else
    err = lumo_error(LUMO_ERR_READ_ERROR, "premature end of file");
  if (err != LUMO_ERR_NONE) {
    lumo_dprintf("lingua", "%s ignored: %s\n", name, lumo_errmsg);
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  // The strings are checked once here, so that a catalog with one string
  // outside the file is not used at all.
  bool originals, translations;
  if (!table_sound(file.get(), header.originals, header.count, &originals) ||
      !table_sound(file.get(), header.translations, header.count, &translations))
    return false;
  if (!originals || !translations) {
    lumo_dprintf("lingua", "%s ignored: strings beyond the end of file\n", name);
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  c->cache =
      static_cast<pair *>(lumo_calloc(header.count ? header.count : 1, sizeof(pair)));
  if (!c->cache)
    return false;
  c->header = header;
  c->bits = 0;
  while (c->bits < 32 && (header.count >> c->bits) != 0)
    c->bits++;
  c->file = file.release();
  return true;
}

// Tries the three names of language lang under base + sub; true when that
// ends the search: a catalog opened, or memory ran out.
bool try_language(catalog *c, const char *base, const char *sub, const char *lang) {
  static const char *const forms[] = {"%s%s/%s.mo", "%s%s/%s.mo.gz", "%s%s/%s.gmo"};
  for (const char *form : forms) {
    heap_ptr<char> name(lumo_xasprintf(form, base, sub, lang));
    if (!name)
      return true;
    if (try_open(c, name.get()) || lumo_errno != LUMO_ERR_NONE)
      return true;
  }
  return false;
}

} // namespace

lumo_err_t parse_header(reader r, uint64_t file_size, const char *name, mo_header *out) {
  uint32_t magic = r.get_u32le();
  uint32_t revision = r.get_u32le();
  out->count = r.get_u32le();
  out->originals = r.get_u32le();
  out->translations = r.get_u32le();
  if (!r.ok())
    return lumo_error(LUMO_ERR_READ_ERROR, "premature end of file");
  if (magic != mo_magic)
    return lumo_error(LUMO_ERR_BAD_FILE_TYPE, "mo: invalid mo magic in file: %s", name);
  if (revision != 0)
    return lumo_error(LUMO_ERR_BAD_FILE_TYPE, "mo: invalid mo version in file: %s", name);
  // Both tables lie inside the file, which bounds the count.
  uint64_t table = uint64_t(out->count) * mo_entry_size;
  if (file_size == LUMO_FILE_SIZE_UNKNOWN ||
      uint64_t(out->originals) + table > file_size ||
      uint64_t(out->translations) + table > file_size)
    return lumo_error(LUMO_ERR_BAD_FILE_TYPE,
                      "mo: string tables beyond the end of file: %s", name);
  return LUMO_ERR_NONE;
}

bool parse_entry(reader r, uint64_t file_size, mo_entry *out) {
  out->length = r.get_u32le();
  out->offset = r.get_u32le();
  // The length leaves room for the terminator.
  return r.ok() && out->length < LUMO_UINT32_MAX &&
         uint64_t(out->offset) + out->length <= file_size;
}

void close(catalog *c) {
  if (c->cache)
    for (uint32_t i = 0; i < c->header.count; i++) {
      lumo_free(c->cache[i].original);
      lumo_free(c->cache[i].translation);
    }
  lumo_free(c->cache);
  if (c->file)
    lumo_file_close(c->file);
  *c = {};
}

lumo_err_t load(catalog *c, const char *lang, const char *dir, const char *prefix) {
  close(c);
  if (!lang || !*lang)
    return LUMO_ERR_NONE;
  const char *base = dir;
  const char *sub = "";
  if (!base || !*base) {
    base = prefix;
    sub = "/locale";
  }
  if (!base || !*base)
    return LUMO_ERR_NONE;
  if (try_language(c, base, sub, lang))
    return lumo_errno;
  // de_CH falls back on de.
  if (const char *cut = lumo_strchr(lang, '_')) {
    heap_ptr<char> language(lumo_strndup(lang, lumo_size_t(cut - lang)));
    if (!language)
      return lumo_errno;
    if (try_language(c, base, sub, language.get()))
      return lumo_errno;
  }
  // A language without a catalog shows the messages as they are written.
  lumo_dprintf("lingua", "no catalog for %s in %s%s\n", lang, base, sub);
  return LUMO_ERR_NONE;
}

const char *lookup(catalog *c, const char *message) {
  if (!c->cache || !c->file)
    return nullptr;
  // A message raised while looking up (a failed read) comes back here.
  if (c->depth >= 3)
    return nullptr;
  saved_error keep;
  c->depth++;
  scope_guard leave([c] { c->depth--; });

  uint32_t count = c->header.count;
  uint32_t index = 0;
  bool found = false;
  for (int b = int(c->bits); b >= 0 && !found; b--) {
    uint64_t candidate = uint64_t(index) | (uint64_t(1) << b);
    if (candidate >= count)
      continue;
    const char *text = original(c, uint32_t(candidate));
    if (!text)
      return nullptr;
    int cmp = lumo_strcmp(text, message);
    if (cmp <= 0) {
      index = uint32_t(candidate);
      found = cmp == 0;
    }
  }
  if (!found && index == 0 && count != 0) {
    const char *text = original(c, 0);
    found = text && lumo_strcmp(text, message) == 0;
  }
  return found ? translation(c, index) : nullptr;
}

} // namespace lumo::lingua
