// The output side of the escape-sequence layer: terminal types, cursor
// tracking and the escape strings sent for cursor moves, clearing, colours
// and cursor visibility.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/ttyseq.h>

#include "ttyseq_internal.h"

// Translates terminal operations into bytes passed to the state's put callback. Each terminal's
// data points to a state that owns heap copies of its type's escape strings and records where the
// cursor should be; lumo_ttyseq_set_current replaces the strings, and the output functions read
// them. Registered terminals are chained through the state's next field, apart from the terminal's
// own next link. The position is computed here and never read back from the device, so output that
// bypasses these functions makes it wrong.
struct lumo_term_output *lumo_ttyseq_outputs;

namespace {

// A row is looked up by type, but stored_as is the name the state keeps: "ieee1275-nocursor" is
// recorded as "ieee1275". A null string means the type has no such sequence.
struct type_row {
  const char *type;
  const char *stored_as;
  const char *gotoxy;
  const char *cls;
  const char *reverse_on;
  const char *reverse_off;
  const char *cursor_on;
  const char *cursor_off;
  const char *setcolor;
};

// In terminfo notation %i adds one to the first two parameters, because the device counts from 1.
// Row 2 and column 4 therefore give "\x1b[3;5H".
#define VT100_GOTOXY "\x1b[%i%p1%d;%p2%dH"
#define VT100_COLOR "\x1b[3%p1%dm\x1b[4%p2%dm"

// Some literals are split after "\x9b" because a hex escape takes in all the hex digits that
// follow; "\x9b2J" in one piece would be read as \x9b2.
constexpr type_row types[] = {
    {"vt100", "vt100", VT100_GOTOXY, "\x1b[H\x1b[J", "\x1b[7m", "\x1b[m", "\x1b[?25h",
     "\x1b[?25l", nullptr},
    {"vt100-color", "vt100-color", VT100_GOTOXY, "\x1b[H\x1b[J", "\x1b[7m", "\x1b[m",
     "\x1b[?25h", "\x1b[?25l", VT100_COLOR},
    {"arc", "arc", "\x9b%i%p1%d;%p2%dH",
     "\x9b"
     "2J",
     "\x9b"
     "7m",
     "\x9b"
     "0m",
     nullptr, nullptr,
     "\x9b"
     "3%p1%dm\x9b"
     "4%p2%dm"},
    {"ieee1275", "ieee1275", VT100_GOTOXY, "\x0c\x1b[2J", "\x1b[7m", "\x1b[m",
     "\x1b[?25h", "\x1b[?25l", VT100_COLOR},
    {"ieee1275-nocursor", "ieee1275", VT100_GOTOXY, "\x0c\x1b[2J", "\x1b[7m", "\x1b[m",
     nullptr, nullptr, VT100_COLOR},
    {"dumb", "dumb", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The colour byte's palette index to the ANSI colour number.
constexpr uint8_t ansi_color[8] = {0, 4, 2, 6, 1, 5, 3, 7};

lumo_ttyseq_output_state *state_of(lumo_term_output *term) {
  return static_cast<lumo_ttyseq_output_state *>(term->data);
}

void send(lumo_term_output *term, const char *str) {
  lumo_ttyseq_output_state *st = state_of(term);
  for (; *str; str++)
    st->put(term, static_cast<uint8_t>(*str));
}

// A size of 0 counts as 80 by 24, so wrapping and range checks have limits to work with.
lumo_term_coordinate effective_size(const lumo_ttyseq_output_state *st) {
  return {static_cast<uint16_t>(st->size.x ? st->size.x : 80),
          static_cast<uint16_t>(st->size.y ? st->size.y : 24)};
}

// The order must match values in lumo_ttyseq_set_current, which pairs the two by index. The null
// past the last field ends the loops of the callers.
char **strings_of(lumo_ttyseq_output_state *st, unsigned i) {
  char **fields[] = {&st->name,
                     &st->gotoxy,
                     &st->cls,
                     &st->reverse_video_on,
                     &st->reverse_video_off,
                     &st->cursor_on,
                     &st->cursor_off,
                     &st->setcolor};
  return i < sizeof fields / sizeof fields[0] ? fields[i] : nullptr;
}

// Clearing each pointer makes a second release harmless and leaves null where the next type has no
// string.
void release_strings(lumo_ttyseq_output_state *st) {
  for (unsigned i = 0; char **field = strings_of(st, i); i++) {
    lumo_free(*field);
    *field = nullptr;
  }
}

} // namespace

// The old strings go first, so type must not be the pointer that lumo_ttyseq_get_current returned
// for this terminal. After an unknown type or a failed copy the state has no strings at all.
lumo_err_t lumo_ttyseq_set_current(lumo_term_output *term, const char *type) {
  lumo_ttyseq_output_state *st = state_of(term);
  release_strings(st);
  const type_row *row = nullptr;
  for (const type_row &r : types)
    if (lumo_strcmp(r.type, type) == 0)
      row = &r;
  if (!row)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unknown ttyseq type `%s'", type);
  const char *values[] = {row->stored_as,  row->gotoxy,      row->cls,
                          row->reverse_on, row->reverse_off, row->cursor_on,
                          row->cursor_off, row->setcolor};
  for (unsigned i = 0; char **field = strings_of(st, i); i++) {
    if (!values[i])
      continue;
    *field = lumo_strdup(values[i]);
    if (!*field) {
      release_strings(st);
      return lumo_errno;
    }
  }
  return LUMO_ERR_NONE;
}

// The string belongs to the state and lasts until the next change of type or the unregistering.
const char *lumo_ttyseq_get_current(lumo_term_output *term) {
  return state_of(term)->name;
}

// The terminal joins the list only if its type could be set. It must not be on the list already.
lumo_err_t lumo_ttyseq_output_register(lumo_term_output *term, const char *type) {
  lumo_err_t err = lumo_ttyseq_set_current(term, type);
  if (err)
    return err;
  state_of(term)->next = lumo_ttyseq_outputs;
  lumo_ttyseq_outputs = term;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_ttyseq_output_unregister(lumo_term_output *term) {
  // Walking by the address of each link lets the head and later entries be removed in the same
  // way.
  for (lumo_term_output **link = &lumo_ttyseq_outputs; *link;
       link = &state_of(*link)->next) {
    if (*link != term)
      continue;
    *link = state_of(term)->next;
    state_of(term)->next = nullptr;
    release_strings(state_of(term));
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_INTERNAL, "terminal not found");
}

// Clearing the screen also brings the recorded position and the device's cursor together at the
// origin.
lumo_err_t lumo_ttyseq_output_init(lumo_term_output *term) {
  lumo_ttyseq_cls(term);
  return LUMO_ERR_NONE;
}

lumo_term_coordinate lumo_ttyseq_getwh(lumo_term_output *term) {
  return state_of(term)->size;
}

lumo_term_coordinate lumo_ttyseq_getxy(lumo_term_output *term) {
  return state_of(term)->pos;
}

void lumo_ttyseq_putchar(lumo_term_output *term, const lumo_unicode_glyph *c) {
  lumo_ttyseq_output_state *st = state_of(term);
  const lumo_term_coordinate size = effective_size(st);
  const uint32_t code = c->base;
  switch (code) {
  case 7:
    break;
  case 8:
  case 127:
    if (st->pos.x > 0)
      st->pos.x--;
    break;
  case 10:
    // On the last row the position stays, as the device scrolls instead.
    if (st->pos.y + 1 < size.y)
      st->pos.y++;
    break;
  case 13:
    st->pos.x = 0;
    break;
  default: {
    const int width = c->estimated_width > 0 ? c->estimated_width : 0;
    // The position may rest at x == size.x after a full line, and the wrap waits for the next
    // character. At 80 columns, width 1 at x = 79 fits and leaves 80; width 2 there wraps first.
    if (st->pos.x + width > size.x) {
      st->pos.x = 0;
      if (st->pos.y + 1 < size.y)
        st->pos.y++;
      // These go straight to put, since the position was already moved above.
      st->put(term, 13);
      st->put(term, 10);
    }
    st->pos.x = static_cast<uint16_t>(st->pos.x + width);
    break;
  }
  }
  st->put(term, static_cast<uint8_t>(code));
}

void lumo_ttyseq_gotoxy(lumo_term_output *term, lumo_term_coordinate pos) {
  lumo_ttyseq_output_state *st = state_of(term);
  const lumo_term_coordinate size = effective_size(st);
  // Equality is allowed because lumo_ttyseq_putchar can leave the position one past the last
  // column or row limit check.
  if (pos.x > size.x || pos.y > size.y) {
    lumo_error(LUMO_ERR_INTERNAL, "invalid point (%u,%u)", pos.x, pos.y);
    return;
  }
  // The row is passed first, as the sequence expects. Without a gotoxy string, as for "dumb", just
  // a step of one column to the left can be sent, as a backspace; for other moves nothing is sent
  // and only the record changes.
  if (st->gotoxy)
    send(term, lumo_ttyseq_tparm(st->gotoxy, 2, int(pos.y), int(pos.x)));
  else if (pos.y == st->pos.y && pos.x + 1 == st->pos.x)
    st->put(term, 8);
  st->pos = pos;
}

void lumo_ttyseq_cls(lumo_term_output *term) {
  send(term, lumo_ttyseq_tparm(state_of(term)->cls, 0));
  // Needed even after the clear string, since that of "arc" does not move the cursor; it also
  // resets the recorded position.
  lumo_ttyseq_gotoxy(term, {0, 0});
}

void lumo_ttyseq_setcolorstate(lumo_term_output *term, lumo_term_color_state state) {
  lumo_ttyseq_output_state *st = state_of(term);
  uint8_t color;
  switch (state) {
  case LUMO_TERM_COLOR_STANDARD:
  case LUMO_TERM_COLOR_NORMAL:
    color = lumo_term_normal_color;
    break;
  case LUMO_TERM_COLOR_HIGHLIGHT:
    color = lumo_term_highlight_color;
    break;
  default:
    return;
  }
  // Bits 0 to 2 are the foreground and bits 4 to 6 the background. A colour of 0x14 gives
  // ansi_color[4] = 1 and ansi_color[1] = 4, hence "\x1b[31m\x1b[44m" on vt100-color. Types
  // without colours show the highlight as reverse video.
  if (st->setcolor)
    send(term, lumo_ttyseq_tparm(st->setcolor, 2, int(ansi_color[color & 7]),
                                 int(ansi_color[(color >> 4) & 7])));
  else
    send(term,
         lumo_ttyseq_tparm(state == LUMO_TERM_COLOR_HIGHLIGHT ? st->reverse_video_on
                                                              : st->reverse_video_off,
                           0));
}

void lumo_ttyseq_setcursor(lumo_term_output *term, int on) {
  lumo_ttyseq_output_state *st = state_of(term);
  send(term, lumo_ttyseq_tparm(on ? st->cursor_on : st->cursor_off, 0));
}
