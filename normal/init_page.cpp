// The first rows of a normal-mode page: a cleared terminal and the banner.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/unicode.h>

// Clears the terminal, or starts a new line where it has no cls, then prints the centred version
// banner; if the banner cannot be built or decoded, only the clearing happens.
void lumo_normal_init_page(lumo_term_output_t term, int row) {
  if (term->cls) {
    term->cls(term);
  } else {
    lumo_putcode('\n', term);
    if (term->refresh)
      term->refresh(term);
  }
  char *banner = lumo_xasprintf(lumo_lingua("LUMO version %s"), LUMO_VERSION);
  if (!banner)
    return;
  uint32_t *ucs4;
  lumo_ssize_t len = lumo_utf8_to_ucs4_alloc(banner, &ucs4, nullptr);
  lumo_free(banner);
  if (len < 0)
    return;
  uint32_t *last = ucs4 + len;
  int gap = int(lumo_term_width(term)) - int(lumo_getstringwidth(ucs4, last, term));
  // Width 80 and a banner of 20 give column 30; a banner too wide starts at 0, since a negative
  // column would wrap in uint16_t.
  int column = gap < -1 ? 0 : gap / 2;
  if (term->gotoxy)
    term->gotoxy(term, {uint16_t(column), uint16_t(row)});
  lumo_print_ucs4(ucs4, last, 0, 0, term);
  lumo_putcode('\n', term);
  lumo_putcode('\n', term);
  lumo_free(ucs4);
}
