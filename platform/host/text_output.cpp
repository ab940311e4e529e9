// Simple Text Output over a screen model, and the console-control protocol.
// The screen behaves as common firmware consoles do: writing the last
// column moves the cursor to the start of the next row, a line feed on the
// last row scrolls, carriage return goes to column 0, backspace moves left
// within the row without erasing.
#include "internal.h"

#include <algorithm>

namespace fake {
namespace {

// Draws text into a grid of cells in the current state, logs every string written, and lets the
// functions at the end read both back. Mode, cursor and attribute live in out_mode, which callers
// also see through con_out, so there is a single copy of them. Callbacks check boot_services_gone
// before anything else, and those that alter the display finish by calling changed. reset_console
// has to run first: it ensures that a text mode exists, sizes the grid and installs the
// interfaces, keyboard input included.
constexpr uint8_t default_attribute = 0x07; // light grey on black
// Foreground colour takes the low four bits and background the next three, so 0x80 and above are
// refused.
constexpr efi_uintn_t highest_attribute = 0x7f;

constinit efi_simple_text_output_interface con_out = {};
constinit efi_simple_text_output_mode out_mode = {};
constinit efi_console_control_protocol console_control = {};

const efi_guid_t text_output_guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
const efi_guid_t console_control_guid = EFI_CONSOLE_CONTROL_GUID;

// The index is not checked here. It stays valid because set_mode refuses modes outside the list
// and reset_console never leaves the list empty.
const lumo_host_text_mode &mode_of(const state &s) {
  return s.config.text_modes[size_t(out_mode.mode)];
}

unsigned columns(const state &s) { return mode_of(s).columns; }
unsigned rows(const state &s) { return mode_of(s).rows; }

void clear(state &s) {
  s.screen.assign(size_t(columns(s)) * rows(s), cell{u' ', uint8_t(out_mode.attribute)});
  out_mode.cursor_column = 0;
  out_mode.cursor_row = 0;
}

// Leaves the cursor alone: after a line feed on the last row it is still on that row, which is now
// blank.
void scroll(state &s) {
  const unsigned w = columns(s);
  // The destination lies before the source, so moving front to back is right for the overlap.
  std::move(s.screen.begin() + w, s.screen.end(), s.screen.begin());
  std::fill(s.screen.end() - w, s.screen.end(), cell{u' ', uint8_t(out_mode.attribute)});
}

// The column is kept; only a carriage return or a wrap takes it back to 0.
void line_feed(state &s) {
  if (unsigned(out_mode.cursor_row) + 1 < rows(s))
    out_mode.cursor_row++;
  else
    scroll(s);
}

bool is_handled_control(efi_char16_t c) { return c == u'\r' || c == u'\n' || c == u'\b'; }

// A cell holds one UTF-16 unit, so surrogate halves count as unsupported, as do the characters
// listed in the configuration.
bool supported(const state &s, efi_char16_t c) {
  if (c >= 0xd800 && c < 0xe000)
    return false;
  return s.config.unsupported_chars.find(char16_t(c)) == std::u16string::npos;
}

// Tells the watcher, when there is one, that the screen or cursor changed.
void changed(const state &s) {
  if (s.config.console_changed)
    s.config.console_changed();
}

size_t length_of(const efi_char16_t *str) {
  size_t n = 0;
  while (str[n])
    n++;
  return n;
}

efi_status_t EFIAPI reset(efi_simple_text_output_interface *, efi_boolean_t) {
  if (boot_services_gone("SimpleTextOutput.Reset"))
    return EFI_UNSUPPORTED;
  state &s = current();
  // Mode and attribute go first because clear reads both. Cursor visibility is not changed.
  out_mode.mode = 0;
  out_mode.attribute = default_attribute;
  clear(s);
  changed(s);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI output_string(efi_simple_text_output_interface *, efi_char16_t *str) {
  if (boot_services_gone("OutputString"))
    return EFI_UNSUPPORTED;
  if (!str)
    return EFI_INVALID_PARAMETER;
  state &s = current();
  const size_t n = length_of(str);
  s.console_log += utf16_to_utf8(str, n);
  efi_status_t status = EFI_SUCCESS;
  for (size_t i = 0; i < n; i++) {
    const efi_char16_t c = str[i];
    if (c == u'\r') {
      out_mode.cursor_column = 0;
    } else if (c == u'\n') {
      line_feed(s);
    } else if (c == u'\b') {
      if (out_mode.cursor_column > 0)
        out_mode.cursor_column--;
    } else if (c < 0x20) {
      // Other control characters draw nothing.
    } else if (!supported(s, c)) {
      status = EFI_WARN_UNKNOWN_GLYPH;
    } else {
      s.screen[size_t(out_mode.cursor_row) * columns(s) +
               size_t(out_mode.cursor_column)] = cell{c, uint8_t(out_mode.attribute)};
      if (unsigned(++out_mode.cursor_column) == columns(s)) {
        out_mode.cursor_column = 0;
        line_feed(s);
      }
    }
  }
  changed(s);
  return status;
}

efi_status_t EFIAPI test_string(efi_simple_text_output_interface *, efi_char16_t *str) {
  if (boot_services_gone("TestString"))
    return EFI_UNSUPPORTED;
  if (!str)
    return EFI_INVALID_PARAMETER;
  const state &s = current();
  // Accepts just those strings that output_string handles without a glyph warning, so control
  // characters pass.
  for (; *str; str++)
    if (!is_handled_control(*str) && *str >= 0x20 && !supported(s, *str))
      return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI query_mode(efi_simple_text_output_interface *, efi_uintn_t mode,
                               efi_uintn_t *cols, efi_uintn_t *lines) {
  if (boot_services_gone("QueryMode"))
    return EFI_UNSUPPORTED;
  const state &s = current();
  // The mode is checked before the pointers, so a bad mode gives EFI_UNSUPPORTED even when they
  // are null.
  if (mode >= s.config.text_modes.size())
    return EFI_UNSUPPORTED;
  if (!cols || !lines)
    return EFI_INVALID_PARAMETER;
  *cols = s.config.text_modes[mode].columns;
  *lines = s.config.text_modes[mode].rows;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_mode(efi_simple_text_output_interface *, efi_uintn_t mode) {
  if (boot_services_gone("SetMode"))
    return EFI_UNSUPPORTED;
  state &s = current();
  if (mode >= s.config.text_modes.size())
    return EFI_UNSUPPORTED;
  out_mode.mode = int32_t(mode);
  // Screen contents are lost and the cursor goes home, even when the mode is the one already set.
  clear(s);
  changed(s);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_attribute(efi_simple_text_output_interface *,
                                  efi_uintn_t attribute) {
  if (boot_services_gone("SetAttribute"))
    return EFI_UNSUPPORTED;
  if (attribute > highest_attribute)
    return EFI_UNSUPPORTED;
  out_mode.attribute = int32_t(attribute);
  changed(current());
  return EFI_SUCCESS;
}

efi_status_t EFIAPI clear_screen(efi_simple_text_output_interface *) {
  if (boot_services_gone("ClearScreen"))
    return EFI_UNSUPPORTED;
  clear(current());
  changed(current());
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_cursor_position(efi_simple_text_output_interface *,
                                        efi_uintn_t column, efi_uintn_t row) {
  if (boot_services_gone("SetCursorPosition"))
    return EFI_UNSUPPORTED;
  const state &s = current();
  // Positions count from 0, so 80 columns allow 0 to 79. A refused call leaves the cursor where it
  // was.
  if (column >= columns(s) || row >= rows(s))
    return EFI_UNSUPPORTED;
  out_mode.cursor_column = int32_t(column);
  out_mode.cursor_row = int32_t(row);
  changed(s);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI enable_cursor(efi_simple_text_output_interface *,
                                  efi_boolean_t visible) {
  if (boot_services_gone("EnableCursor"))
    return EFI_UNSUPPORTED;
  out_mode.cursor_visible = visible ? 1 : 0;
  changed(current());
  return EFI_SUCCESS;
}

efi_status_t EFIAPI get_screen_mode(efi_console_control_protocol *, uint32_t *mode,
                                    efi_boolean_t *uga_exists,
                                    efi_boolean_t *std_in_locked) {
  if (boot_services_gone("ConsoleControl.GetMode"))
    return EFI_UNSUPPORTED;
  if (!mode)
    return EFI_INVALID_PARAMETER;
  *mode = current().console_mode;
  if (uga_exists)
    *uga_exists = 1;
  if (std_in_locked)
    *std_in_locked = 0;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_screen_mode(efi_console_control_protocol *, uint32_t mode) {
  if (boot_services_gone("ConsoleControl.SetMode"))
    return EFI_UNSUPPORTED;
  if (mode >= EFI_SCREEN_TEXT_MAX_VALUE)
    return EFI_INVALID_PARAMETER;
  // The mode is only recorded; text is drawn the same way whatever its value.
  current().console_mode = mode;
  return EFI_SUCCESS;
}

} // namespace

void reset_console(state &s, efi_system_table *st) {
  // An empty list would leave mode_of nothing to index, so after the report the default modes are
  // put in.
  if (s.config.text_modes.empty()) {
    violation("no text modes configured");
    s.config.text_modes = lumo_host_firmware_config().text_modes;
  }
  con_out = {};
  con_out.reset = reset;
  con_out.output_string = output_string;
  con_out.test_string = test_string;
  con_out.query_mode = query_mode;
  con_out.set_mode = set_mode;
  con_out.set_attribute = set_attribute;
  con_out.clear_screen = clear_screen;
  con_out.set_cursor_position = set_cursor_position;
  con_out.enable_cursor = enable_cursor;
  con_out.mode = &out_mode;
  // Zeroing also selects mode 0, which the clear below uses to size the grid.
  out_mode = {};
  out_mode.max_mode = int32_t(s.config.text_modes.size());
  out_mode.attribute = default_attribute;
  out_mode.cursor_visible = 1;
  clear(s);

  efi_handle_t handle = new_handle(s);
  install(handle, text_output_guid, &con_out);
  st->console_out_handler = handle;
  st->con_out = &con_out;
  // Standard error shares the handle and interface of normal output, so its text lands on the same
  // screen and in the same log.
  st->standard_error_handle = handle;
  st->std_err = &con_out;

  reset_text_input(s, st);

  s.console_mode = s.config.console_mode;
  if (s.config.console_control) {
    console_control = {};
    console_control.get_mode = get_screen_mode;
    console_control.set_mode = set_screen_mode;
    install(new_handle(s), console_control_guid, &console_control);
  }
}

} // namespace fake

using namespace fake;

std::vector<std::string> lumo_host_screen_lines() {
  const state &s = current();
  std::vector<std::string> lines;
  const unsigned w = columns(s);
  for (unsigned row = 0; row < rows(s); row++) {
    std::u16string text;
    for (unsigned col = 0; col < w; col++)
      text += char16_t(s.screen[size_t(row) * w + col].ch);
    text.erase(text.find_last_not_of(u' ') + 1);
    lines.push_back(
        utf16_to_utf8(reinterpret_cast<const efi_char16_t *>(text.data()), text.size()));
  }
  return lines;
}

uint8_t lumo_host_screen_attribute(unsigned column, unsigned row) {
  const state &s = current();
  // The at call throws std::out_of_range for a cell past the end of the grid.
  return s.screen.at(size_t(row) * columns(s) + column).attribute;
}

lumo_host_text_mode lumo_host_screen_size() {
  const state &s = current();
  return {columns(s), rows(s)};
}

lumo_host_cursor lumo_host_screen_cursor() {
  return {unsigned(out_mode.cursor_column), unsigned(out_mode.cursor_row),
          out_mode.cursor_visible != 0};
}

const std::string &lumo_host_console_log() { return current().console_log; }

uint32_t lumo_host_console_mode() { return current().console_mode; }
