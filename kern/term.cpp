// Terminal registry, key reading and the plain string writer.
#include <lumo/list.h>
#include <lumo/term.h>

// Keeps the linked lists of terminals and spreads work over them: a string goes byte by byte to
// every output in turn, while key polling asks the inputs in list order and stops at the first
// nonzero key. The USB and network poll pointers start out null and are tested before each call.
lumo_term_output_t lumo_term_outputs;
lumo_term_output_t lumo_term_outputs_disabled;
lumo_term_input_t lumo_term_inputs;
lumo_term_input_t lumo_term_inputs_disabled;

uint8_t lumo_term_normal_color = 0x07;
uint8_t lumo_term_highlight_color = 0x70;

void (*lumo_xputs)(const char *str) = lumo_xputs_dumb;
void (*lumo_term_poll_usb)(int wait_for_completion);
void (*lumo_net_poll_cards_idle)(void);

void lumo_putcode_dumb(uint32_t code, lumo_term_output_t term) {
  // A tab becomes spaces up to the next multiple of 8, counted from this terminal's own column: 3
  // spaces at x = 5, 8 at x = 8. Without getxy the tab is passed on unchanged.
  if (code == '\t' && term->getxy) {
    int n = 8 - term->getxy(term).x % 8;
    while (n--)
      lumo_putcode_dumb(' ', term);
    return;
  }
  lumo_unicode_glyph glyph = {};
  glyph.base = code;
  glyph.estimated_width = 1;
  term->putchar(term, &glyph);
  if (code == '\n')
    lumo_putcode_dumb('\r', term);
}

void lumo_xputs_dumb(const char *str) {
  for (const char *p = str; *p; p++) {
    uint32_t code = static_cast<uint8_t>(*p);
    // Bytes are not decoded as UTF-8, so a two-byte character comes out as two question marks.
    if (code > 0x7f)
      code = '?';
    for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
      lumo_putcode_dumb(code, term);
  }
}

int lumo_getkey_noblock(void) {
  if (lumo_term_poll_usb)
    lumo_term_poll_usb(0);
  if (lumo_net_poll_cards_idle)
    lumo_net_poll_cards_idle();
  for (lumo_term_input_t term = lumo_term_inputs; term; term = term->next) {
    int key = term->getkey(term);
    if (key)
      return key;
  }
  return 0;
}

// With no input terminal at all nothing can ever answer; callers treat
// Escape as "leave", so that is what they get instead of a hang.
int lumo_getkey(void) {
  lumo_refresh();
  for (;;) {
    // Tested on every turn, so a list that becomes empty during a poll also ends the wait.
    if (!lumo_term_inputs)
      return LUMO_TERM_ESC;
    int key = lumo_getkey_noblock();
    if (key)
      return key;
  }
}

int lumo_getkeystatus(void) {
  if (lumo_term_poll_usb)
    lumo_term_poll_usb(0);
  int status = 0;
  for (lumo_term_input_t term = lumo_term_inputs; term; term = term->next)
    if (term->getkeystatus)
      status |= term->getkeystatus(term);
  return status;
}

int lumo_key_is_interrupt(int key) {
  if (key == LUMO_TERM_ESC || static_cast<uint32_t>(key) == LUMO_TERM_KEY_F4)
    return 1;
  return (lumo_getkeystatus() & (LUMO_TERM_STATUS_RSHIFT | LUMO_TERM_STATUS_LSHIFT)) != 0;
}

void lumo_refresh(void) {
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    if (term->refresh)
      term->refresh(term);
}
