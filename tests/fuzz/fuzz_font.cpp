// PF2 loading and glyph lookup over a fake file of arbitrary bytes: the
// header and index are read, every listed glyph (up to a bound) is looked
// up alone and with fallback, and glyphs are composed from the listed
// codes as marks of the types their storage flags give.  The heap must be
// as full afterwards as before.
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/font.h>

#include <stdlib.h>

#include "font/font_internal.h"
#include "support/byte_file.h"
#include "support/fuzz_heap.h"

namespace {

void use(lumo_font_t font) {
  const uint32_t n = font->num_chars < 64 ? font->num_chars : 64;
  lumo_unicode_combining marks[8] = {};
  for (uint32_t i = 0; i < n; i++) {
    const lumo_font_index_entry &e = font->char_index[i];
    lumo_font_get_glyph(font, e.code);
    lumo_font_get_glyph_with_fallback(font, e.code ^ 1);
    marks[i % 8] = {e.code & 0x1fffff, e.storage_flags};
  }
  lumo_unicode_glyph g = {};
  g.base = n ? font->char_index[0].code & 0x7fffff : 'A';
  g.attributes = n ? font->char_index[n - 1].storage_flags & 0x1f : 0;
  g.ncomb = uint8_t(n < 8 ? n : 8);
  if (g.ncomb == 1)
    g.combining_inline = marks[0];
  else
    g.combining_ptr = marks;
  lumo_font_glyph *c = lumo_font_construct_glyph(font, &g);
  // A composed box is bounded; a glyph alone is bounded by its font.
  const int side = font->max_char_width > font->max_char_height ? font->max_char_width
                                                                : font->max_char_height;
  const int bound =
      side > LUMO_FONT_MAX_COMPOSED_SIDE ? side : LUMO_FONT_MAX_COMPOSED_SIDE;
  if (!c || c->width > bound || c->height > bound)
    abort();
  lumo_font_get_constructed_device_width(font, &g);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  static bool started = [] {
    lumo_font_loader_init();
    return true;
  }();
  (void)started;
  const size_t free_before = lumo_fuzz_heap_free_bytes();

  lumo_file_t file = lumo_fuzz_byte_file(data, size);
  if (!file)
    return 0;
  if (lumo_font_t font = lumo_font_read(file)) {
    font->next = lumo_font_list;
    lumo_font_list = font;
    use(font);
  }
  lumo_font_free_all();
  lumo_font_compose_fini();
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    abort();
  return 0;
}
