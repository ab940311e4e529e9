// Placing the cursor on the screen, and remembering and restoring the
// cursor of every active output, so that a prompt can be drawn over the
// text and taken away again.
#include <lumo/mm.h>
#include <lumo/normal_term.h>

void lumo_term_go(lumo_term_output_t term, int x, int y) {
  if (!term->gotoxy)
    return;
  int w = int(lumo_term_width(term)), h = int(lumo_term_height(term));
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= h ? h - 1 : y;
  term->gotoxy(term, {uint16_t(x), uint16_t(y)});
}

struct lumo_term_coordinate *lumo_term_save_pos(void) {
  lumo_size_t count = 0;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    count++;
  auto *pos = static_cast<lumo_term_coordinate *>(
      lumo_calloc(count ? count : 1, sizeof(lumo_term_coordinate)));
  if (!pos)
    return nullptr;
  lumo_term_coordinate *p = pos;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next, p++)
    if (term->getxy)
      *p = term->getxy(term);
  return pos;
}

void lumo_term_restore_pos(struct lumo_term_coordinate *pos) {
  if (!pos)
    return;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next, pos++)
    if (term->gotoxy)
      term->gotoxy(term, *pos);
}
