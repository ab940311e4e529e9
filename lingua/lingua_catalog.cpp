// MO catalogs: a little-endian header (magic, revision, string count, the
// offsets of the original and translation tables), then per table count
// entries of (length, offset).  The originals are sorted by their bytes.
// A catalog is read whole when it opens and checked throughout; one that
// fails a check is not used at all.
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

// Why a file is not used: broken, or memory ran out (lumo_errno tells).
enum class outcome { sound, broken, no_memory };

outcome failed() {
  return lumo_errno == LUMO_ERR_OUT_OF_MEMORY ? outcome::no_memory : outcome::broken;
}

// The count entries of the table at offset, each a string inside the file.
outcome read_table(lumo_file_t file, uint32_t offset, uint32_t count,
                   heap_ptr<mo_entry> *out) {
  uint64_t bytes = uint64_t(count) * mo_entry_size;
  if (bytes >= LUMO_UINT32_MAX)
    return outcome::broken;
  heap_ptr<uint8_t> raw(static_cast<uint8_t *>(lumo_malloc(lumo_size_t(bytes) + 1)));
  out->reset(static_cast<mo_entry *>(lumo_calloc(count ? count : 1, sizeof(mo_entry))));
  if (!raw || !*out)
    return outcome::no_memory;
  if (!read_at(file, offset, raw.get(), lumo_size_t(bytes)))
    return failed();
  reader r(raw.get(), lumo_size_t(bytes));
  for (uint32_t i = 0; i < count; i++)
    if (!parse_entry(r.sub(mo_entry_size), file->size, &(*out)[i]))
      return outcome::broken;
  return outcome::sound;
}

// The string an entry describes, with its terminator; nullptr on a
// failure.
char *read_string(lumo_file_t file, const mo_entry &entry) {
  heap_ptr<char> text(static_cast<char *>(lumo_malloc(lumo_size_t(entry.length) + 1)));
  if (!text || !read_at(file, entry.offset, text.get(), entry.length))
    return nullptr;
  text[entry.length] = 0;
  return text.release();
}

// A translation is used as a format wherever its original is, so it must
// take the same arguments.  An original that is no format (a bare '%')
// keeps no translation.
bool formats_agree(pair *p) {
  saved_error keep;
  if (lumo_printf_fmt_check(p->original, p->original) != LUMO_ERR_NONE) {
    lumo_free(p->translation);
    p->translation = nullptr;
    return true;
  }
  return lumo_printf_fmt_check(p->translation, p->original) == LUMO_ERR_NONE;
}

// Every pair into the cache, the originals in ascending order.
outcome read_pairs(catalog *c, lumo_file_t file, const char *name) {
  heap_ptr<mo_entry> originals, translations;
  outcome got = read_table(file, c->header.originals, c->header.count, &originals);
  if (got == outcome::sound)
    got = read_table(file, c->header.translations, c->header.count, &translations);
  if (got != outcome::sound) {
    lumo_dprintf("lingua", "%s: a string lies beyond the end of file\n", name);
    return got;
  }
  for (uint32_t i = 0; i < c->header.count; i++) {
    pair &p = c->cache[i];
    p.original = read_string(file, originals[i]);
    p.translation = p.original ? read_string(file, translations[i]) : nullptr;
    if (!p.translation)
      return failed();
    if (i > 0 && lumo_strcmp(c->cache[i - 1].original, p.original) >= 0) {
      lumo_dprintf("lingua", "%s: string %u is out of order\n", name, unsigned(i));
      return outcome::broken;
    }
    if (!formats_agree(&p)) {
      lumo_dprintf("lingua", "%s: translation %u takes other arguments\n", name,
                   unsigned(i));
      return outcome::broken;
    }
  }
  return outcome::sound;
}

// Opens name when it exists and holds a sound catalog; false with an error
// only when memory ran out.
bool try_open(catalog *c, const char *name) {
  file_handle file(lumo_file_open(name, LUMO_FILE_TYPE_CATALOG));
  if (!file) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  uint8_t raw[mo_header_size];
  lumo_err_t err;
  if (read_at(file.get(), 0, raw, sizeof(raw)))
    err = parse_header(reader(raw, sizeof(raw)), file->size, name, &c->header);
  else if (lumo_errno != LUMO_ERR_NONE)
    err = lumo_errno;
  else
    err = lumo_error(LUMO_ERR_READ_ERROR, "premature end of file");
  if (err != LUMO_ERR_NONE) {
    lumo_dprintf("lingua", "%s ignored: %s\n", name, lumo_errmsg);
    lumo_errno = LUMO_ERR_NONE;
    *c = {};
    return false;
  }
  c->cache = static_cast<pair *>(
      lumo_calloc(c->header.count ? c->header.count : 1, sizeof(pair)));
  outcome got = c->cache ? read_pairs(c, file.get(), name) : outcome::no_memory;
  if (got != outcome::sound) {
    close(c);
    if (got == outcome::no_memory)
      return false;
    lumo_dprintf("lingua", "%s ignored\n", name);
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  while (c->bits < 32 && (c->header.count >> c->bits) != 0)
    c->bits++;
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

const char *lookup(const catalog *c, const char *message) {
  if (!c->cache)
    return nullptr;
  uint32_t count = c->header.count;
  uint32_t index = 0;
  bool found = false;
  for (int b = int(c->bits); b >= 0 && !found; b--) {
    uint64_t candidate = uint64_t(index) | (uint64_t(1) << b);
    if (candidate >= count)
      continue;
    int cmp = lumo_strcmp(c->cache[candidate].original, message);
    if (cmp <= 0) {
      index = uint32_t(candidate);
      found = cmp == 0;
    }
  }
  if (!found && index == 0 && count != 0)
    found = lumo_strcmp(c->cache[0].original, message) == 0;
  return found ? c->cache[index].translation : nullptr;
}

} // namespace lumo::lingua
