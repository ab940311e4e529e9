// Simple Text Input and Simple Text Input Ex over a queue of scripted keys.
#include "internal.h"

namespace fake {
namespace {

// Static storage keeps both interfaces at the same addresses across resets.
constinit efi_simple_input_interface con_in = {};
constinit efi_simple_text_input_ex_interface con_in_ex = {};

const efi_guid_t text_input_guid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
const efi_guid_t text_input_ex_guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;

// Takes the next key; an empty queue gets one chance to be refilled.
bool next_key(lumo_host_key *key) {
  state &s = current();
  // The idle hook may queue keys. It runs once per read, and if the queue is still empty the read
  // gives EFI_NOT_READY instead of waiting.
  if (s.keys.empty() && s.config.idle)
    s.config.idle();
  if (s.keys.empty())
    return false;
  *key = s.keys.front();
  s.keys.pop_front();
  return true;
}

// The Reset of both protocols: the queue is emptied.
efi_status_t reset_keys(const char *service) {
  if (boot_services_gone(service))
    return EFI_UNSUPPORTED;
  current().keys.clear();
  return EFI_SUCCESS;
}

// The checks and the key of both protocols' reads.
efi_status_t read_key(const char *service, const void *out, lumo_host_key *key) {
  if (boot_services_gone(service))
    return EFI_UNSUPPORTED;
  // Checked before next_key, so a null output does not cost a queued key.
  if (!out)
    return EFI_INVALID_PARAMETER;
  return next_key(key) ? EFI_SUCCESS : EFI_NOT_READY;
}

efi_status_t EFIAPI reset(efi_simple_input_interface *, efi_boolean_t) {
  return reset_keys("SimpleTextInput.Reset");
}

efi_status_t EFIAPI read_key_stroke(efi_simple_input_interface *, efi_input_key *out) {
  lumo_host_key key;
  // EFI_SUCCESS is zero, so any other status returns here and leaves *out unwritten.
  if (efi_status_t status = read_key("ReadKeyStroke", out, &key))
    return status;
  out->scan_code = key.scan_code;
  out->unicode_char = key.unicode_char;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI reset_ex(efi_simple_text_input_ex_interface *, efi_boolean_t) {
  return reset_keys("SimpleTextInputEx.Reset");
}

efi_status_t EFIAPI read_key_stroke_ex(efi_simple_text_input_ex_interface *,
                                       efi_key_data *out) {
  lumo_host_key key;
  if (efi_status_t status = read_key("ReadKeyStrokeEx", out, &key))
    return status;
  out->key.scan_code = key.scan_code;
  out->key.unicode_char = key.unicode_char;
  out->key_state.key_shift_state = key.shift_state;
  out->key_state.key_toggle_state = key.toggle_state;
  return EFI_SUCCESS;
}

} // namespace

// Rebuilds both interfaces, undoing any change made to their tables, and installs them on one new
// handle. They read the same queue, so a key taken through one is gone for the other.
void reset_text_input(state &s, efi_system_table *st) {
  con_in = {};
  con_in.reset = reset;
  con_in.read_key_stroke = read_key_stroke;
  con_in_ex = {};
  con_in_ex.reset = reset_ex;
  con_in_ex.read_key_stroke = read_key_stroke_ex;

  efi_handle_t handle = new_handle(s);
  install(handle, text_input_guid, &con_in);
  if (s.config.text_input_ex)
    install(handle, text_input_ex_guid, &con_in_ex);
  st->console_in_handler = handle;
  st->con_in = &con_in;
}

} // namespace fake

using namespace fake;

void lumo_host_push_key(const lumo_host_key &key) { current().keys.push_back(key); }

// Queues one key per UTF-16 unit, so a character beyond the basic plane becomes two. A newline
// becomes a carriage return, as the Enter key sends: "a\n" queues 'a' and then '\r'.
void lumo_host_type(std::string_view utf8) {
  for (char16_t c : utf8_to_utf16(utf8))
    lumo_host_push_key({0, efi_char16_t(c == u'\n' ? u'\r' : c), 0, 0});
}

void lumo_host_press_enter() { lumo_host_push_key({0, u'\r', 0, 0}); }

size_t lumo_host_pending_keys() { return current().keys.size(); }
