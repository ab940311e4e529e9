// Terminals: driver records, key codes, colours and the registry.
#ifndef LUMO_TERM_H
#define LUMO_TERM_H 1

#include <lumo/list.h>
#include <lumo/types.h>

/* A key code keeps the key in bits 0 to 23 and the modifiers in bits 24 to 26, so masking strips
   the modifiers. Ctrl with the up arrow is 0x02000000 | 0x00800048 = 0x02800048, and
   LUMO_TERM_KEY_MASK turns it back into 0x00800048, LUMO_TERM_KEY_UP. */
#define LUMO_TERM_EXTENDED 0x00800000U
#define LUMO_TERM_KEY_MASK 0x00ffffffU
#define LUMO_TERM_SHIFT 0x01000000U
#define LUMO_TERM_CTRL 0x02000000U
#define LUMO_TERM_ALT 0x04000000U

#define LUMO_TERM_BACKSPACE 8
#define LUMO_TERM_TAB 9
#define LUMO_TERM_ENTER 13
#define LUMO_TERM_ESC 27

/* The extended bit keeps these keys apart from characters: the up arrow's low byte, 0x48, is also
   the ASCII letter H. */
#define LUMO_TERM_KEY_F1 (LUMO_TERM_EXTENDED | 0x3b)
#define LUMO_TERM_KEY_F2 (LUMO_TERM_EXTENDED | 0x3c)
#define LUMO_TERM_KEY_F3 (LUMO_TERM_EXTENDED | 0x3d)
#define LUMO_TERM_KEY_F4 (LUMO_TERM_EXTENDED | 0x3e)
#define LUMO_TERM_KEY_F5 (LUMO_TERM_EXTENDED | 0x3f)
#define LUMO_TERM_KEY_F6 (LUMO_TERM_EXTENDED | 0x40)
#define LUMO_TERM_KEY_F7 (LUMO_TERM_EXTENDED | 0x41)
#define LUMO_TERM_KEY_F8 (LUMO_TERM_EXTENDED | 0x42)
#define LUMO_TERM_KEY_F9 (LUMO_TERM_EXTENDED | 0x43)
#define LUMO_TERM_KEY_F10 (LUMO_TERM_EXTENDED | 0x44)
/* F11 does not follow F10: the low byte jumps from 0x44 to 0x57, so counting up from F1 works just
   as far as F10. */
#define LUMO_TERM_KEY_F11 (LUMO_TERM_EXTENDED | 0x57)
#define LUMO_TERM_KEY_F12 (LUMO_TERM_EXTENDED | 0x58)
#define LUMO_TERM_KEY_HOME (LUMO_TERM_EXTENDED | 0x47)
#define LUMO_TERM_KEY_UP (LUMO_TERM_EXTENDED | 0x48)
#define LUMO_TERM_KEY_PPAGE (LUMO_TERM_EXTENDED | 0x49)
#define LUMO_TERM_KEY_LEFT (LUMO_TERM_EXTENDED | 0x4b)
#define LUMO_TERM_KEY_RIGHT (LUMO_TERM_EXTENDED | 0x4d)
#define LUMO_TERM_KEY_END (LUMO_TERM_EXTENDED | 0x4f)
#define LUMO_TERM_KEY_DOWN (LUMO_TERM_EXTENDED | 0x50)
#define LUMO_TERM_KEY_NPAGE (LUMO_TERM_EXTENDED | 0x51)
#define LUMO_TERM_KEY_INSERT (LUMO_TERM_EXTENDED | 0x52)
#define LUMO_TERM_KEY_DC (LUMO_TERM_EXTENDED | 0x53)

/* Left and right keys have separate bits, so a test for either Ctrl key needs
   LUMO_TERM_STATUS_RCTRL | LUMO_TERM_STATUS_LCTRL, 0x104. */
#define LUMO_TERM_STATUS_RSHIFT 0x001
#define LUMO_TERM_STATUS_LSHIFT 0x002
#define LUMO_TERM_STATUS_RCTRL 0x004
#define LUMO_TERM_STATUS_RALT 0x008
#define LUMO_TERM_STATUS_LCTRL 0x100
#define LUMO_TERM_STATUS_LALT 0x200

/* A three-bit number, not separate flags: mask first, then compare for equality.
   LUMO_TERM_CODE_TYPE_UTF8_VISUAL, 0x18, contains the bits of both 0x08 and 0x10, so a plain bit
   test would take it for CP437 as well. */
#define LUMO_TERM_CODE_TYPE_MASK 0x38
#define LUMO_TERM_CODE_TYPE_ASCII 0x00
#define LUMO_TERM_CODE_TYPE_CP437 0x08
#define LUMO_TERM_CODE_TYPE_UTF8_LOGICAL 0x10
#define LUMO_TERM_CODE_TYPE_UTF8_VISUAL 0x18
#define LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS 0x20

typedef enum {
  LUMO_TERM_COLOR_STANDARD = 0,
  LUMO_TERM_COLOR_NORMAL = 1,
  LUMO_TERM_COLOR_HIGHLIGHT = 2,
} lumo_term_color_state;

LUMO_BEGIN_DECLS

struct lumo_term_coordinate {
  uint16_t x;
  uint16_t y;
};

struct lumo_unicode_combining {
  uint32_t code : 21;
  uint32_t type : 8;
};

struct lumo_unicode_glyph {
  uint32_t base : 23;
  uint32_t variant : 9;
  uint8_t attributes : 5;
  uint8_t bidi_level : 6;
  uint8_t bidi_type : 5;
  uint8_t ncomb;
  int8_t estimated_width;
  lumo_size_t orig_pos;
  /* Both members share the same storage, so setting one destroys the other. While combining_ptr is
     in use, a plain copy of the glyph copies just the pointer, and both glyphs then refer to the
     same marks. */
  union {
    struct lumo_unicode_combining combining_inline;
    struct lumo_unicode_combining *combining_ptr;
  };
};

struct lumo_term_output {
  struct lumo_term_output *next;
  struct lumo_term_output **prev;
  const char *name;
  lumo_err_t (*init)(struct lumo_term_output *term);
  lumo_err_t (*fini)(struct lumo_term_output *term);
  void (*putchar)(struct lumo_term_output *term, const struct lumo_unicode_glyph *c);
  lumo_size_t (*getcharwidth)(struct lumo_term_output *term,
                              const struct lumo_unicode_glyph *c);
  struct lumo_term_coordinate (*getwh)(struct lumo_term_output *term);
  struct lumo_term_coordinate (*getxy)(struct lumo_term_output *term);
  void (*gotoxy)(struct lumo_term_output *term, struct lumo_term_coordinate pos);
  void (*cls)(struct lumo_term_output *term);
  void (*setcolorstate)(struct lumo_term_output *term, lumo_term_color_state state);
  void (*setcursor)(struct lumo_term_output *term, int on);
  void (*refresh)(struct lumo_term_output *term);
  lumo_err_t (*fullscreen)(void);
  uint32_t flags;
  void *data;
};
typedef struct lumo_term_output *lumo_term_output_t;

struct lumo_term_input {
  struct lumo_term_input *next;
  struct lumo_term_input **prev;
  const char *name;
  lumo_err_t (*init)(struct lumo_term_input *term);
  lumo_err_t (*fini)(struct lumo_term_input *term);
  int (*getkey)(struct lumo_term_input *term);
  int (*getkeystatus)(struct lumo_term_input *term);
  void *data;
};
typedef struct lumo_term_input *lumo_term_input_t;

extern lumo_term_output_t lumo_term_outputs;
extern lumo_term_output_t lumo_term_outputs_disabled;
extern lumo_term_input_t lumo_term_inputs;
extern lumo_term_input_t lumo_term_inputs_disabled;

extern uint8_t lumo_term_normal_color;
extern uint8_t lumo_term_highlight_color;

extern void (*lumo_xputs)(const char *str);
extern void (*lumo_term_poll_usb)(int wait_for_completion);
extern void (*lumo_net_poll_cards_idle)(void);

void lumo_xputs_dumb(const char *str);
void lumo_putcode_dumb(uint32_t code, lumo_term_output_t term);

int lumo_getkey(void);
int lumo_getkey_noblock(void);
int lumo_getkeystatus(void);
int lumo_key_is_interrupt(int key);
void lumo_refresh(void);

// The firmware text console.
void lumo_console_init(void);
void lumo_console_fini(void);

LUMO_END_DECLS

// Registration, written once here so that every terminal driver, in the
// kernel or in a plug-in, does the same: a terminal becomes active only when
// no terminal of its direction is (and its init succeeds); otherwise it
// waits on the disabled list.  Unregistering removes it from whichever list
// holds it, without fini.
inline void lumo_term_register_input(const char *, lumo_term_input_t term) {
  /* Returns before init: a terminal that joins the disabled list here has not been initialised by
     this function. */
  if (lumo_term_inputs) {
    lumo_list_push_item(&lumo_term_inputs_disabled, term);
    return;
  }
  /* init runs before the push, so a terminal still being set up is not yet on the active list.
     When init fails, the terminal is put on neither list. */
  if (!term->init || term->init(term) == 0)
    lumo_list_push_item(&lumo_term_inputs, term);
}

/* Looks at the outputs alone, so an active input does not keep the first output from becoming
   active. The string argument is ignored. */
inline void lumo_term_register_output(const char *, lumo_term_output_t term) {
  if (lumo_term_outputs) {
    lumo_list_push_item(&lumo_term_outputs_disabled, term);
    return;
  }
  if (!term->init || term->init(term) == 0)
    lumo_list_push_item(&lumo_term_outputs, term);
}

inline void lumo_term_unregister_input(lumo_term_input_t term) {
  lumo_list_remove_item(term);
}

inline void lumo_term_unregister_output(lumo_term_output_t term) {
  lumo_list_remove_item(term);
}

// Terminal measures, read from the driver record alike by the kernel and
// every plug-in: the size, with defaults for a terminal that reports none,
// and the columns one glyph takes.
inline unsigned lumo_term_width(lumo_term_output_t term) {
  unsigned w = term->getwh(term).x;
  return w ? w : 80;
}

inline unsigned lumo_term_height(lumo_term_output_t term) {
  unsigned h = term->getwh(term).y;
  return h ? h : 24;
}

// Combining marks take no column on terminals that compose glyphs.
inline bool lumo_term_is_combining(uint32_t code) {
  return (code >= 0x0300 && code <= 0x036f) || (code >= 0x1ab0 && code <= 0x1aff) ||
         (code >= 0x1dc0 && code <= 0x1dff) || (code >= 0x20d0 && code <= 0x20ff) ||
         (code >= 0xfe20 && code <= 0xfe2f);
}

inline lumo_size_t lumo_term_getcharwidth(lumo_term_output_t term,
                                          const struct lumo_unicode_glyph *c) {
  if (c->base == '\t')
    return 8;
  if (term->getcharwidth)
    return term->getcharwidth(term, c);
  switch (term->flags & LUMO_TERM_CODE_TYPE_MASK) {
  case LUMO_TERM_CODE_TYPE_UTF8_LOGICAL:
  case LUMO_TERM_CODE_TYPE_UTF8_VISUAL:
  case LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS:
    return lumo_term_is_combining(c->base) ? 0 : 1;
  default:
    return 1;
  }
}

#endif
