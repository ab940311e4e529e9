// The escape-sequence layer over arbitrary bytes: the input decoded as keys
// arriving from a line (a 0xff byte stands for 150 ms of silence), and the
// same input expanded as a parameterised string with parameters taken from
// its first bytes, then fed to a terminal as cursor moves and glyphs.
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/term.h>
#include <lumo/time.h>
#include <lumo/ttyseq.h>

#include <string.h>

#include "support/fuzz_heap.h"
#include "term/ttyseq_internal.h"

namespace {

constexpr int pause_byte = 0xff;

struct Line {
  const uint8_t *pos;
  const uint8_t *end;
};

uint64_t now;
// Each reading moves the clock on by one, so a wait that polls the time runs out even when no more
// bytes come.
uint64_t tick() { return now++; }

// Returns -1 both for a pause and for the end of the input. A pause also uses up its byte and
// moves the clock, so the next call goes on with the byte after it.
int readkey(lumo_term_input *term) {
  auto *line =
      static_cast<Line *>(static_cast<lumo_ttyseq_input_state *>(term->data)->owner);
  if (line->pos >= line->end)
    return -1;
  int c = *line->pos++;
  if (c == pause_byte) {
    now += 150;
    return -1;
  }
  return c;
}

size_t sent_bytes;
void put(lumo_term_output *, uint8_t) { sent_bytes++; }

void decode(const uint8_t *data, size_t size) {
  Line line{data, data + size};
  lumo_ttyseq_input_state state = {};
  state.readkey = readkey;
  state.owner = &line;
  lumo_term_input term = {};
  term.data = &state;
  lumo_ttyseq_input_init(&term);
  size_t keys = 0;
  for (;;) {
    int key = lumo_ttyseq_getkey(&term);
    // Checked after every call, since the count of pending bytes must stay in range between keys
    // too.
    if (state.npending < 0 || state.npending > LUMO_TTYSEQ_PENDING_MAX)
      __builtin_trap();
    // A key of 0 alone does not end the loop, as a pause can cause it in mid-input. The line must
    // be used up and no byte left pending.
    if (key == 0 && line.pos >= line.end && state.npending == 0)
      break;
    // Every key must cost at least one input byte; this also stops a decoder that would repeat a
    // key for ever.
    if (key != 0 && ++keys > size)
      __builtin_trap();
  }
}

void expand_and_draw(const uint8_t *data, size_t size) {
  int params[9] = {};
  // The factor spreads one signed byte over large values of both signs, from -128000384 to
  // 127000381, which still fit an int. Parameters beyond a short input stay 0.
  for (size_t i = 0; i < 9 && i < size; i++)
    params[i] = static_cast<int8_t>(data[i]) * 1000003;
  char *text = static_cast<char *>(lumo_malloc(size + 1));
  if (!text)
    return;
  memcpy(text, data, size);
  text[size] = 0;
  const char *out =
      lumo_ttyseq_tparm(text, 9, params[0], params[1], params[2], params[3], params[4],
                        params[5], params[6], params[7], params[8]);
  if (!out)
    __builtin_trap();

  lumo_ttyseq_output_state state = {};
  // Tiny sizes, 0 to 3 columns by 0 to 2 rows, so that nearly every move meets an edge.
  state.put = put;
  state.size = {static_cast<uint16_t>(size > 0 ? data[0] % 4 : 0),
                static_cast<uint16_t>(size > 1 ? data[1] % 3 : 0)};
  lumo_term_output term = {};
  term.data = &state;
  static const char *const types[] = {
      "vt100", "vt100-color", "arc", "ieee1275", "ieee1275-nocursor", "dumb", "none"};
  lumo_ttyseq_set_current(&term, types[size % 7]);
  // Three bytes make one step, and some serve twice: the second gives both glyph width and column.
  // One or two bytes left over are ignored.
  for (size_t i = 0; i + 2 < size; i += 3) {
    lumo_unicode_glyph g = {};
    g.base = data[i];
    g.estimated_width = static_cast<int8_t>(data[i + 1] % 4);
    lumo_ttyseq_putchar(&term, &g);
    lumo_ttyseq_gotoxy(&term, {static_cast<uint16_t>(data[i + 1] % 90),
                               static_cast<uint16_t>(data[i + 2] % 30)});
    lumo_ttyseq_setcolorstate(&term, static_cast<lumo_term_color_state>(data[i + 2] % 4));
    lumo_ttyseq_setcursor(&term, data[i] & 1);
    const lumo_term_coordinate pos = lumo_ttyseq_getxy(&term);
    // A size of 0 is checked against 80 columns or 24 rows.
    const uint16_t w = state.size.x ? state.size.x : 80;
    const uint16_t h = state.size.y ? state.size.y : 24;
    // The slack of three columns matches the widest glyph drawn above.
    if (pos.x > w + 3 || pos.y > h)
      __builtin_trap();
  }
  lumo_ttyseq_set_current(&term, "");
  lumo_free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  lumo_install_get_time_ms(tick);
  // Released before the heap is measured, so that a buffer kept from an earlier input cannot upset
  // the comparison at the end.
  lumo_ttyseq_tparm_release();
  size_t before = lumo_fuzz_heap_free_bytes();
  decode(data, size);
  expand_and_draw(data, size);
  // With the expansion buffer released nothing may stay allocated.
  lumo_ttyseq_tparm_release();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
