// The firmware text console: Simple Text Output for drawing, Simple Text
// Input (Ex when present) for keys.  Usable until boot services end.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/term.h>

namespace {

// Drives the firmware's text console as one output and one input terminal, registered through the
// two tables near the end. Writing a character, moving the cursor or asking for the size goes
// through prepare_output, which switches to text mode on first use and keeps the outcome in
// mode_state. Keys come from the Ex interface that console_input_init stored in the input's data,
// or from con_in when there is none. console_getkeystatus must read a key to learn its modifiers,
// so it parks the key in saved_key for the next console_getkey.
enum class text_mode { unknown, failed, ready };
constinit text_mode mode_state = text_mode::unknown;

// Holds a real key only while have_saved_key is true. There is room for one, so repeated status
// queries look at the same key until console_getkey takes it.
constinit efi_key_data saved_key = {};
constinit bool have_saved_key = false;

efi_simple_text_output_interface *con_out() { return lumo_efi_system_table->con_out; }

// A nonzero result tells the caller to leave con_out alone. Failure is remembered as well as
// success: the error message is raised once, and later calls return the code without trying the
// mode switch again.
lumo_err_t prepare_output() {
  if (lumo_efi_is_finished)
    return LUMO_ERR_BAD_DEVICE;
  switch (mode_state) {
  case text_mode::ready:
    return LUMO_ERR_NONE;
  case text_mode::failed:
    return LUMO_ERR_BAD_DEVICE;
  case text_mode::unknown:
    break;
  }
  if (!lumo_efi_set_text_mode(1)) {
    mode_state = text_mode::failed;
    return lumo_error(LUMO_ERR_BAD_DEVICE, "cannot set text mode");
  }
  con_out()->enable_cursor(con_out(), 1);
  mode_state = text_mode::ready;
  return LUMO_ERR_NONE;
}

uint32_t map_code(uint32_t c) {
  if (c > 0xffff)
    return '?';
  switch (c) {
  case 0x2501:
    return 0x2500;
  case 0x2503:
    return 0x2502;
  case 0x250f:
    return 0x250c;
  case 0x2513:
    return 0x2510;
  case 0x2517:
    return 0x2514;
  case 0x251b:
    return 0x2518;
  case 0x2190:
    return 0x25c4;
  case 0x2191:
    return 0x25b2;
  case 0x2192:
    return 0x25ba;
  case 0x2193:
    return 0x25bc;
  default:
    return c;
  }
}

void console_putchar(lumo_term_output *, const lumo_unicode_glyph *c) {
  if (prepare_output())
    return;
  // The base character takes one slot and marks fill at most 29 more, which leaves the last of the
  // 31 elements for the terminating zero. Further marks are dropped.
  constexpr unsigned max_chars = 30;
  efi_char16_t str[max_chars + 1];
  unsigned n = 0;
  str[n++] = efi_char16_t(map_code(c->base));
  const lumo_unicode_combining *marks =
      c->ncomb > 1 ? c->combining_ptr : &c->combining_inline;
  for (unsigned i = 0; i < c->ncomb && n < max_chars; i++)
    if (marks[i].code < 0xffff)
      str[n++] = efi_char16_t(marks[i].code);
  str[n] = 0;
  // Plain ASCII without marks skips the test and saves a firmware call per character. Any other
  // string the firmware cannot show is not drawn at all, so the cursor does not move.
  if ((c->base > 0x7f || c->ncomb) &&
      con_out()->test_string(con_out(), str) != EFI_SUCCESS)
    return;
  con_out()->output_string(con_out(), str);
}

lumo_term_coordinate console_getwh(lumo_term_output *) {
  efi_uintn_t columns, rows;
  if (prepare_output() ||
      con_out()->query_mode(con_out(), efi_uintn_t(con_out()->mode->mode), &columns,
                            &rows) != EFI_SUCCESS)
    return {80, 25};
  return {uint16_t(columns), uint16_t(rows)};
}

lumo_term_coordinate console_getxy(lumo_term_output *) {
  if (lumo_efi_is_finished || mode_state != text_mode::ready)
    return {0, 0};
  return {uint16_t(con_out()->mode->cursor_column),
          uint16_t(con_out()->mode->cursor_row)};
}

void console_gotoxy(lumo_term_output *, lumo_term_coordinate pos) {
  if (prepare_output())
    return;
  con_out()->set_cursor_position(con_out(), pos.x, pos.y);
}

void console_cls(lumo_term_output *) {
  if (lumo_efi_is_finished || mode_state != text_mode::ready)
    return;
  // Clearing fills the screen with the current background, so the attribute is set to 0, black on
  // black, for the call. The old value is put back so that later text keeps its colours.
  efi_uintn_t attr = efi_uintn_t(con_out()->mode->attribute);
  con_out()->set_attribute(con_out(), 0);
  con_out()->clear_screen(con_out());
  con_out()->set_attribute(con_out(), attr);
}

void console_setcolorstate(lumo_term_output *, lumo_term_color_state state) {
  if (lumo_efi_is_finished)
    return;
  efi_uintn_t attr;
  switch (state) {
  case LUMO_TERM_COLOR_STANDARD:
    attr = 0x07;
    break;
  // Bit 7 would ask the firmware for blinking.
  case LUMO_TERM_COLOR_NORMAL:
    attr = lumo_term_normal_color & 0x7f;
    break;
  case LUMO_TERM_COLOR_HIGHLIGHT:
    attr = lumo_term_highlight_color & 0x7f;
    break;
  default:
    return;
  }
  con_out()->set_attribute(con_out(), attr);
}

void console_setcursor(lumo_term_output *, int on) {
  if (lumo_efi_is_finished)
    return;
  con_out()->enable_cursor(con_out(), on ? 1 : 0);
}

lumo_err_t console_fini(lumo_term_output *) {
  if (mode_state == text_mode::ready) {
    con_out()->enable_cursor(con_out(), 0);
    lumo_efi_set_text_mode(0);
    // Going back to unknown makes the next prepare_output set text mode again, so the terminal can
    // be used after it was ended.
    mode_state = text_mode::unknown;
  }
  return LUMO_ERR_NONE;
}

constexpr int scan_keys[] = {
    0,
    LUMO_TERM_KEY_UP,
    LUMO_TERM_KEY_DOWN,
    LUMO_TERM_KEY_RIGHT,
    LUMO_TERM_KEY_LEFT,
    LUMO_TERM_KEY_HOME,
    LUMO_TERM_KEY_END,
    LUMO_TERM_KEY_INSERT,
    LUMO_TERM_KEY_DC,
    LUMO_TERM_KEY_PPAGE,
    LUMO_TERM_KEY_NPAGE,
    LUMO_TERM_KEY_F1,
    LUMO_TERM_KEY_F2,
    LUMO_TERM_KEY_F3,
    LUMO_TERM_KEY_F4,
    LUMO_TERM_KEY_F5,
    LUMO_TERM_KEY_F6,
    LUMO_TERM_KEY_F7,
    LUMO_TERM_KEY_F8,
    LUMO_TERM_KEY_F9,
    LUMO_TERM_KEY_F10,
    LUMO_TERM_KEY_F11,
    LUMO_TERM_KEY_F12,
    LUMO_TERM_ESC,
};

int translate_key(const efi_input_key &key) {
  unsigned c = key.unicode_char;
  if (key.scan_code == 0) {
    // Terminals that the firmware reads over a serial line send DEL for
    // the key labelled Backspace.
    if (c == 0x7f)
      return LUMO_TERM_BACKSPACE;
    if (c >= 1 && c <= 31 && c != '\t' && c != '\b' && c != '\n' && c != '\r')
      return int(LUMO_TERM_CTRL | (c + 0x60));
    return int(c);
  }
  if (key.scan_code == 13 && c == '\r')
    return '\r';
  if (key.scan_code < LUMO_ARRAY_SIZE(scan_keys))
    return scan_keys[key.scan_code];
  if (c == '\b' || c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 127))
    return int(c);
  return 0;
}

efi_guid_t text_input_ex_guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;

lumo_err_t console_input_init(lumo_term_input *term) {
  if (!lumo_efi_is_finished && !term->data)
    term->data =
        lumo_efi_open_protocol(lumo_efi_system_table->console_in_handler,
                               &text_input_ex_guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return LUMO_ERR_NONE;
}

bool read_key_ex(efi_simple_text_input_ex_interface *ex, efi_key_data &out) {
  if (have_saved_key) {
    out = saved_key;
    have_saved_key = false;
    return true;
  }
  return ex->read_key_stroke(ex, &out) == EFI_SUCCESS;
}

int console_getkey(lumo_term_input *term) {
  if (lumo_efi_is_finished)
    return 0;
  auto *ex = static_cast<efi_simple_text_input_ex_interface *>(term->data);
  if (!ex) {
    efi_simple_input_interface *in = lumo_efi_system_table->con_in;
    efi_input_key key;
    if (in->read_key_stroke(in, &key) != EFI_SUCCESS)
      return 0;
    return translate_key(key);
  }
  efi_key_data data;
  if (!read_key_ex(ex, data))
    return 0;
  int key = translate_key(data.key);
  uint32_t shift = data.key_state.key_shift_state;
  if (key && (shift & EFI_SHIFT_STATE_VALID)) {
    // Shift is added only to extended keys such as the arrows. For a printable key it already
    // shows in the character, as when Shift and a arrive as 'A'.
    if ((shift & (EFI_RIGHT_SHIFT_PRESSED | EFI_LEFT_SHIFT_PRESSED)) &&
        (key & LUMO_TERM_EXTENDED))
      key |= LUMO_TERM_SHIFT;
    if (shift & (EFI_RIGHT_ALT_PRESSED | EFI_LEFT_ALT_PRESSED))
      key |= LUMO_TERM_ALT;
    if (shift & (EFI_RIGHT_CONTROL_PRESSED | EFI_LEFT_CONTROL_PRESSED))
      key |= LUMO_TERM_CTRL;
  }
  return key;
}

int console_getkeystatus(lumo_term_input *term) {
  auto *ex = static_cast<efi_simple_text_input_ex_interface *>(term->data);
  if (!ex || lumo_efi_is_finished)
    return 0;
  if (!have_saved_key) {
    if (ex->read_key_stroke(ex, &saved_key) != EFI_SUCCESS)
      return 0;
    have_saved_key = true;
  }
  uint32_t shift = saved_key.key_state.key_shift_state;
  if (!(shift & EFI_SHIFT_STATE_VALID))
    return 0;
  int status = 0;
  if (shift & EFI_RIGHT_SHIFT_PRESSED)
    status |= LUMO_TERM_STATUS_RSHIFT;
  if (shift & EFI_LEFT_SHIFT_PRESSED)
    status |= LUMO_TERM_STATUS_LSHIFT;
  if (shift & EFI_RIGHT_CONTROL_PRESSED)
    status |= LUMO_TERM_STATUS_RCTRL;
  if (shift & EFI_RIGHT_ALT_PRESSED)
    status |= LUMO_TERM_STATUS_RALT;
  if (shift & EFI_LEFT_CONTROL_PRESSED)
    status |= LUMO_TERM_STATUS_LCTRL;
  if (shift & EFI_LEFT_ALT_PRESSED)
    status |= LUMO_TERM_STATUS_LALT;
  return status;
}

constinit lumo_term_output console_output = {
    .next = nullptr,
    .prev = nullptr,
    .name = "console",
    .init = nullptr,
    .fini = console_fini,
    .putchar = console_putchar,
    .getcharwidth = nullptr,
    .getwh = console_getwh,
    .getxy = console_getxy,
    .gotoxy = console_gotoxy,
    .cls = console_cls,
    .setcolorstate = console_setcolorstate,
    .setcursor = console_setcursor,
    .refresh = nullptr,
    .fullscreen = nullptr,
    .flags = LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS,
    .data = nullptr,
};

constinit lumo_term_input console_input = {
    .next = nullptr,
    .prev = nullptr,
    .name = "console",
    .init = console_input_init,
    .fini = nullptr,
    .getkey = console_getkey,
    .getkeystatus = console_getkeystatus,
    .data = nullptr,
};

} // namespace

void lumo_console_init(void) {
  lumo_term_register_output("console", &console_output);
  lumo_term_register_input("console", &console_input);
}

void lumo_console_fini(void) {
  lumo_term_unregister_input(&console_input);
  lumo_term_unregister_output(&console_output);
}
