// Loading PF2 fonts: the section headers and the character index.  Every
// length, count and metric comes from the file and is checked against
// what is left of it before anything is allocated or read.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/font.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/readahead.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "font_internal.h"

namespace {

// Text sections (NAME, WEIG) are at most this long.
constexpr uint32_t max_text = 1024;
// An entry in the file is a 4-byte code, a flags byte and a 4-byte offset, packed with no padding.
// The in-memory lumo_font_index_entry also holds a glyph pointer, so its sizeof must not stand in
// for this.
constexpr uint32_t index_entry_size = 9;

// The header in front of each section's payload. The name has no terminator, so it is compared
// with memcmp and printed one character at a time.
struct section {
  char name[4];
  uint32_t length;
};

bool named(const section &s, const char *n) { return lumo_memcmp(s.name, n, 4) == 0; }

// Bytes of the file after the current offset; unknown sizes bound nothing.
uint64_t left_in(lumo_file_t file) {
  if (file->size == LUMO_FILE_SIZE_UNKNOWN)
    return LUMO_UINT64_MAX;
  // An offset at or past the end gives 0; the plain subtraction would wrap to a huge unsigned
  // count and let any length through.
  return file->offset < file->size ? file->size - file->offset : 0;
}

// Exactly n bytes, or the error set.
bool read_exact(lumo_file_t file, void *buf, lumo_size_t n) {
  lumo_ssize_t got = lumo_file_read(file, buf, n);
  if (got == lumo_ssize_t(n))
    return true;
  // A negative count comes with its error already set, so only a short read needs a message here.
  if (got >= 0)
    lumo_error(LUMO_ERR_BAD_FONT, "font file format error: unexpected end of file");
  return false;
}

// 1: a header read; 0: the end of the file; -1: a failure.
int read_section(lumo_file_t file, section *s) {
  uint8_t raw[8];
  lumo_ssize_t got = lumo_file_read(file, raw, sizeof raw);
  if (got < 0)
    return -1;
  // A tail of 1 to 7 bytes is too short for a header and counts as the end of the file, just like
  // no bytes at all.
  if (got < lumo_ssize_t(sizeof raw))
    return 0;
  lumo::reader r(raw, sizeof raw);
  r.bytes(s->name, 4);
  s->length = r.get_u32be();
  return 1;
}

// Compares only and does not move the offset. It must run with the offset at the start of the
// payload, which is where read_section leaves it.
bool check_fits(lumo_file_t file, const section &s) {
  if (s.length <= left_in(file))
    return true;
  lumo_error(
      LUMO_ERR_BAD_FONT,
      "font file format error: section %c%c%c%c length %u is past the end of the file",
      s.name[0], s.name[1], s.name[2], s.name[3], s.length);
  return false;
}

// Returns a terminated heap string that the caller frees; an empty section gives an empty string.
// When the file size is unknown check_fits passes any length, so the max_text limit alone bounds
// the allocation. It also keeps length + 1 from wrapping to 0.
char *read_text(lumo_file_t file, const section &s) {
  if (!check_fits(file, s))
    return nullptr;
  if (s.length > max_text) {
    lumo_error(LUMO_ERR_BAD_FONT,
               "font file format error: section %c%c%c%c length %u is over %u", s.name[0],
               s.name[1], s.name[2], s.name[3], s.length, max_text);
    return nullptr;
  }
  lumo::heap_ptr<char> text(static_cast<char *>(lumo_malloc(s.length + 1)));
  if (!text || !read_exact(file, text.get(), s.length))
    return nullptr;
  text[s.length] = 0;
  return text.release();
}

// The value is big-endian and signed: bytes ff fe give -2. On failure *out keeps its old value.
bool read_int16(lumo_file_t file, const section &s, int16_t *out) {
  if (s.length != 2) {
    lumo_error(LUMO_ERR_BAD_FONT,
               "font file format error: section %c%c%c%c length is %d but should be 2",
               s.name[0], s.name[1], s.name[2], s.name[3], int(s.length));
    return false;
  }
  uint8_t raw[2];
  if (!read_exact(file, raw, 2))
    return false;
  lumo::reader r(raw, 2);
  *out = int16_t(r.get_u16be());
  return true;
}

// Fills char_index, ordered by code, and bmp_idx, a direct table from each 16-bit code to its
// position in char_index. On failure whatever was allocated stays in the font, for lumo_font_free
// to release.
bool read_index(lumo_font *font, const section &s) {
  if (font->char_index) {
    lumo_error(LUMO_ERR_BAD_FONT, "invalid font file: too many CHIX sections");
    return false;
  }
  if (s.length % index_entry_size) {
    lumo_error(LUMO_ERR_BAD_FONT,
               "font file format error: character index length %d is not a multiple of "
               "the entry size %d",
               int(s.length), int(index_entry_size));
    return false;
  }
  if (!check_fits(font->file, s))
    return false;
  // The division is exact after the check above: a 900-byte section holds 100 entries.
  const uint32_t count = s.length / index_entry_size;
  lumo_size_t bytes = 0;
  // An in-memory entry is larger than its 9 bytes in the file, so a count that fits the file can
  // still overflow a 32-bit size.
  if (lumo::mul_overflow(count, lumo_size_t(sizeof(lumo_font_index_entry)), &bytes)) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return false;
  }
  // Zeroed memory matters: if reading stops halfway, lumo_font_free still walks all num_chars
  // entries and frees their glyph pointers, which must be null by then.
  font->char_index = static_cast<lumo_font_index_entry *>(lumo_zalloc(bytes));
  font->bmp_idx = static_cast<uint16_t *>(lumo_malloc(0x10000 * sizeof(uint16_t)));
  if (!font->char_index || !font->bmp_idx)
    return false;
  font->num_chars = count;
  // Filling both bytes with 0xff makes each 16-bit slot 0xffff, the mark for no character.
  lumo_memset(font->bmp_idx, 0xff, 0x10000 * sizeof(uint16_t));

  uint8_t raw[index_entry_size];
  for (uint32_t i = 0; i < count; i++) {
    if (!read_exact(font->file, raw, sizeof raw))
      return false;
    lumo::reader r(raw, sizeof raw);
    lumo_font_index_entry &e = font->char_index[i];
    e.code = r.get_u32be();
    e.storage_flags = r.get_u8();
    e.offset = r.get_u32be();
    e.glyph = nullptr;
    // Codes must rise strictly, so duplicates are refused too: 65, 66, 66 fails at the third
    // entry.
    if (i > 0 && e.code <= font->char_index[i - 1].code) {
      lumo_error(LUMO_ERR_BAD_FONT, "font characters not in ascending order: %u <= %u",
                 e.code, font->char_index[i - 1].code);
      return false;
    }
    // Slot 0xffff means none, so an index that large is only found by
    // the search.
    if (e.code <= 0xffff && i < 0xffff)
      font->bmp_idx[e.code] = uint16_t(i);
  }
  return true;
}

// Any other text gives 0, the same weight a font without a WEIG section keeps from its zeroed
// allocation.
int16_t weight_of(const char *text) {
  if (lumo_strcmp(text, "normal") == 0)
    return 100;
  if (lumo_strcmp(text, "bold") == 0)
    return 200;
  return 0;
}

// Takes sections in whatever order they come until DATA or the end of the file. Each branch must
// consume exactly its payload, since the next read expects a header there. A second NAME or CHIX
// is an error; for the other known sections the last one wins.
bool read_header(lumo_font *font) {
  lumo_file_t file = font->file;
  for (;;) {
    section s;
    int got = read_section(file, &s);
    if (got < 0)
      return false;
    // DATA ends the headers, and its length is neither checked nor skipped. Required sections that
    // never came are caught later, in lumo_font_read.
    if (got == 0 || named(s, "DATA"))
      return true;
    if (named(s, "NAME")) {
      if (font->name) {
        lumo_error(LUMO_ERR_BAD_FONT, "invalid font file: too many NAME sections");
        return false;
      }
      font->name = read_text(file, s);
      if (!font->name)
        return false;
    } else if (named(s, "WEIG")) {
      lumo::heap_ptr<char> text(read_text(file, s));
      if (!text)
        return false;
      font->weight = weight_of(text.get());
    } else if (named(s, "PTSZ")) {
      if (!read_int16(file, s, &font->point_size))
        return false;
    } else if (named(s, "MAXW")) {
      if (!read_int16(file, s, &font->max_char_width))
        return false;
    } else if (named(s, "MAXH")) {
      if (!read_int16(file, s, &font->max_char_height))
        return false;
    } else if (named(s, "ASCE")) {
      if (!read_int16(file, s, &font->ascent))
        return false;
    } else if (named(s, "DESC")) {
      if (!read_int16(file, s, &font->descent))
        return false;
    } else if (named(s, "CHIX")) {
      if (!read_index(font, s))
        return false;
    } else {
      // An unknown section is skipped by its length, checked first so that the seek stays within a
      // file of known size.
      if (!check_fits(file, s) ||
          lumo_file_seek(file, file->offset + s.length) == LUMO_UINT64_MAX)
        return false;
    }
  }
}

// Expects a FILE section holding the four bytes PFF2. Success leaves the offset at 12, after the
// 8-byte header and the payload, where read_header goes on.
bool read_magic(lumo_file_t file) {
  section s;
  int got = read_section(file, &s);
  if (got < 0)
    return false;
  if (got == 0 || !named(s, "FILE")) {
    lumo_error(LUMO_ERR_BAD_FONT, "font file format error: 1st section must be FILE");
    return false;
  }
  if (s.length != 4) {
    lumo_error(LUMO_ERR_BAD_FONT,
               "font file format error (file type ID length is %d but should be 4)",
               int(s.length));
    return false;
  }
  uint8_t magic[4];
  if (!read_exact(file, magic, 4))
    return false;
  if (lumo_memcmp(magic, "PFF2", 4) != 0) {
    lumo_error(LUMO_ERR_BAD_FONT, "invalid font magic %x %x %x %x", magic[0], magic[1],
               magic[2], magic[3]);
    return false;
  }
  return true;
}

// A name starting with one of these characters is already a path and is copied as it is.
// Otherwise, with prefix set to /boot/lumo, the name sans becomes /boot/lumo/fonts/sans.pf2.
// Either way the caller frees the result.
char *file_name_for(const char *name) {
  if (name[0] == '/' || name[0] == '+' || name[0] == '(')
    return lumo_strdup(name);
  const char *prefix = lumo_env_get("prefix");
  if (!prefix) {
    lumo_error(LUMO_ERR_FILE_NOT_FOUND, "variable `%s' isn't set", "prefix");
    return nullptr;
  }
  return lumo_xasprintf("%s/fonts/%s.pf2", prefix, name);
}

} // namespace

// Also handles a half-built font, as lumo_font_read relies on: fields not reached are still zero.
// It does not unlink the font, so one on lumo_font_list must be taken off first.
void lumo_font_free(lumo_font *font) {
  if (font->file)
    lumo::close_keeping_error<lumo_file, lumo_file_close>(font->file);
  for (uint32_t i = 0; font->char_index && i < font->num_chars; i++)
    lumo_free(font->char_index[i].glyph);
  lumo_free(font->char_index);
  lumo_free(font->bmp_idx);
  lumo_free(font->name);
  lumo_free(font);
}

// The file has one owner at a time: held until the font exists, then the font, whose deleter
// closes it. Every early return therefore closes it exactly once.
lumo_font_t lumo_font_read(lumo_file_t file) {
  lumo::file_handle held(file);
  if (!read_magic(file))
    return nullptr;
  lumo::owner<lumo_font, lumo_font_free> font(
      static_cast<lumo_font *>(lumo_zalloc(sizeof(lumo_font))));
  if (!font)
    return nullptr;
  font->file = held.release();
  // No section read here sets the leading, so this value stands for every font loaded.
  font->leading = 1;
  if (!read_header(font.get()))
    return nullptr;

  // A missing name is tolerated. The substitute is a heap copy because lumo_font_free frees the
  // name.
  if (!font->name) {
    lumo_dprintf("font", "Font has no name.\n");
    font->name = lumo_strdup("Unknown");
    if (!font->name)
      return nullptr;
  }
  // Metrics divide and size boxes in the terminal: none may be zero or
  // negative.
  if (font->max_char_width <= 0 || font->max_char_height <= 0 || font->num_chars == 0 ||
      !font->char_index || font->ascent <= 0 || font->descent <= 0) {
    lumo_error(LUMO_ERR_BAD_FONT, "invalid font file: missing some required data");
    return nullptr;
  }
  return font.release();
}

lumo_font_t lumo_font_load(const char *name) {
  lumo::heap_ptr<char> path(file_name_for(name));
  if (!path)
    return nullptr;
  lumo_file_t file = lumo_buffile_open(path.get(), LUMO_FILE_TYPE_FONT, 1024);
  if (!file)
    return nullptr;
  // On failure the file is already closed, so there is nothing to clean up here. On success it
  // stays open inside the font.
  lumo_font *font = lumo_font_read(file);
  if (!font)
    return nullptr;
  // The font goes to the head of the list with no check for an earlier load, so loading a name
  // twice gives two entries.
  font->next = lumo_font_list;
  lumo_font_list = font;
  return font;
}
