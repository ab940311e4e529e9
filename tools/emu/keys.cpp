/*
 * Makes firmware keystrokes, each a scan code or a character with a shift state, from key names,
 * single characters and the bytes a terminal sends. A name loses its modifier prefixes first and
 * is then looked up as a plain key. The decoder works from the front of pending_: next takes
 * ordinary characters and hands anything that begins with ESC to escape, which can call next again
 * for what follows. at_end decides whether an unfinished sequence is left waiting or settled now.
 */
#include "keys.h"

#include <lumo/utf8.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Scan codes of the firmware's Simple Text Input.
enum : uint16_t {
  // The values count up from 1, so the order matters: F1 comes to 0x0b, F10 to 0x14 and Escape to
  // 0x17. F2 to F9 have no names and are reached by adding to scan_f1.
  scan_up = 0x01,
  scan_down,
  scan_right,
  scan_left,
  scan_home,
  scan_end,
  scan_insert,
  scan_delete,
  scan_page_up,
  scan_page_down,
  scan_f1,
  scan_f10 = scan_f1 + 9,
  scan_f11,
  scan_f12,
  scan_escape
};

struct named_key {
  const char *name;
  uint16_t scan;
  char16_t unicode;
};

// In each entry either the scan code or the character is zero. emu_key_names lists this table in
// its order, both spellings of Escape included, but not the function keys or single characters,
// which plain_key_by_name works out itself.
constexpr named_key named_keys[] = {
    {"Enter", 0, u'\r'},         {"Escape", scan_escape, 0},
    {"Esc", scan_escape, 0},     {"Tab", 0, u'\t'},
    {"Backspace", 0, u'\b'},     {"Space", 0, u' '},
    {"Up", scan_up, 0},          {"Down", scan_down, 0},
    {"Left", scan_left, 0},      {"Right", scan_right, 0},
    {"Home", scan_home, 0},      {"End", scan_end, 0},
    {"PageUp", scan_page_up, 0}, {"PageDown", scan_page_down, 0},
    {"Insert", scan_insert, 0},  {"Delete", scan_delete, 0},
};

// The valid bit goes with every modifier, as it marks the shift state as one to be believed.
constexpr uint32_t ctrl_state = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr uint32_t alt_state = EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED;
constexpr uint32_t shift_state = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;

// Names are compared ignoring case; a single character is that character.
bool plain_key_by_name(const std::string &name, lumo_host_key *key) {
  for (const named_key &k : named_keys)
    if (strcasecmp(name.c_str(), k.name) == 0) {
      *key = {k.scan, efi_char16_t(k.unicode), 0, 0};
      return true;
    }
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    const int n = std::atoi(name.c_str() + 1);
    // Comparing with the number printed back turns away "F01" and "F1x", both of which atoi reads
    // as 1.
    if (n >= 1 && n <= 12 && name.substr(1) == std::to_string(n)) {
      *key = {uint16_t(n <= 10 ? scan_f1 + n - 1 : scan_f11 + n - 11), 0, 0, 0};
      return true;
    }
  }
  if (name.size() == 1 && static_cast<unsigned char>(name[0]) >= 0x20 &&
      static_cast<unsigned char>(name[0]) < 0x7f) {
    *key = emu_key_of_char(char32_t(name[0]));
    return true;
  }
  return false;
}

// The modifier field of "ESC [ 1 ; m X": 1 plus shift 1, alt 2, ctrl 4.
uint32_t modifier_state(int m) {
  uint32_t state = 0;
  // A field of 6 leaves 5, which is Shift and Control. A field of 1 leaves no bits, and the state
  // stays 0 without even the valid flag.
  m -= 1;
  if (m & 1)
    state |= EFI_LEFT_SHIFT_PRESSED;
  if (m & 2)
    state |= EFI_LEFT_ALT_PRESSED;
  if (m & 4)
    state |= EFI_LEFT_CONTROL_PRESSED;
  return state ? state | EFI_SHIFT_STATE_VALID : 0;
}

// Returns 0 for a letter it does not know, which no real scan code uses; scan_of_number does the
// same.
uint16_t scan_of_final(char c) {
  switch (c) {
  case 'A':
    return scan_up;
  case 'B':
    return scan_down;
  case 'C':
    return scan_right;
  case 'D':
    return scan_left;
  case 'H':
    return scan_home;
  case 'F':
    return scan_end;
  case 'P':
    return scan_f1;
  case 'Q':
    return scan_f1 + 1;
  case 'R':
    return scan_f1 + 2;
  case 'S':
    return scan_f1 + 3;
  default:
    return 0;
  }
}

// "ESC [ n ~" keys.
uint16_t scan_of_number(int n) {
  // The numbering skips 16 and 22, hence separate runs: 15 gives scan_f1 + 4, which is F5, 17
  // gives F6 and 21 gives F10.
  switch (n) {
  case 1:
  case 7:
    return scan_home;
  case 2:
    return scan_insert;
  case 3:
    return scan_delete;
  case 4:
  case 8:
    return scan_end;
  case 5:
    return scan_page_up;
  case 6:
    return scan_page_down;
  case 11:
  case 12:
  case 13:
  case 14:
  case 15:
    return uint16_t(scan_f1 + n - 11);
  case 17:
  case 18:
  case 19:
  case 20:
  case 21:
    return uint16_t(scan_f1 + 5 + n - 17);
  case 23:
    return scan_f11;
  case 24:
    return scan_f12;
  default:
    return 0;
  }
}

// Typed text is taken as well-formed: continuation bytes are not checked,
// and a byte that starts nothing is a character of its own below C0 and the
// lead of four bytes from F8 up.
size_t utf8_length(unsigned char b) {
  size_t n = lumo::utf8::lead_length(b);
  return n ? n : b < 0xc0 ? 1 : 4;
}

} // namespace

bool emu_key_by_name(const std::string &name, lumo_host_key *key) {
  static constexpr struct {
    const char *prefix;
    uint32_t state;
  } modifiers[] = {{"Ctrl-", ctrl_state}, {"Alt-", alt_state}, {"Shift-", shift_state}};
  for (const auto &m : modifiers) {
    const size_t n = std::strlen(m.prefix);
    // Each call takes off one prefix and leaves the rest to itself, so "Ctrl-Alt-Delete" ends as
    // Delete with both states added on the way back. A prefix with nothing after it is not taken
    // as a modifier.
    if (strncasecmp(name.c_str(), m.prefix, n) != 0 || name.size() == n)
      continue;
    const std::string rest = name.substr(n);
    // "Ctrl-c" and "Ctrl-C" both give 0x03 with no shift state. "Ctrl-Shift-C" has more than a
    // letter left, so it keeps the character C and carries both modifiers.
    if (m.state == ctrl_state && rest.size() == 1 &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
      // What a keyboard sends, whether Shift is down or not: the control
      // character itself.
      *key = {0, efi_char16_t(rest[0] & 0x1f), 0, 0};
      return true;
    }
    if (!emu_key_by_name(rest, key))
      return false;
    key->shift_state |= m.state;
    return true;
  }
  return plain_key_by_name(name, key);
}

std::vector<std::string> emu_key_names() {
  std::vector<std::string> names;
  for (const named_key &k : named_keys)
    names.push_back(k.name);
  return names;
}

lumo_host_key emu_key_of_char(char32_t c) {
  if (c == U'\n')
    c = U'\r';
  // The character field has 16 bits, so anything above U+FFFF, such as an emoji, turns into a
  // question mark.
  return {0, efi_char16_t(c > 0xffff ? u'?' : c), 0, 0};
}

emu_tty_decoder::result emu_tty_decoder::next(lumo_host_key *key, bool at_end) {
  if (pending_.empty())
    return result::none;
  const unsigned char b = static_cast<unsigned char>(pending_[0]);
  if (b == 0x1b)
    return escape(key, at_end);
  if (b == 0x1d) {
    pending_.erase(0, 1);
    return result::quit;
  }
  const size_t n = utf8_length(b);
  // The bytes stay pending until the character is complete; at the end of input the incomplete one
  // is dropped.
  if (pending_.size() < n) {
    if (!at_end)
      return result::more;
    pending_.erase(0, pending_.size());
    return result::none;
  }
  char32_t c = lumo::utf8::lead_bits(b, unsigned(n));
  for (size_t k = 1; k < n; k++)
    c = lumo::utf8::add_continuation(c, static_cast<unsigned char>(pending_[k]));
  pending_.erase(0, n);
  // Many terminals send DEL for the Backspace key, while the firmware's key is '\b'.
  if (c == 0x7f)
    c = U'\b';
  *key = emu_key_of_char(c == U'\n' ? U'\r' : c);
  return result::key;
}

emu_tty_decoder::result emu_tty_decoder::escape(lumo_host_key *key, bool at_end) {
  // A lone ESC may be the Escape key or the start of a sequence. Only at_end settles it as the
  // key.
  if (pending_.size() == 1) {
    if (!at_end)
      return result::more;
    pending_.erase(0, 1);
    *key = {scan_escape, 0, 0, 0};
    return result::key;
  }
  const char kind = pending_[1];
  if (kind != '[' && kind != 'O') {
    // ESC and a character: that character with Alt.
    pending_.erase(0, 1);
    result r = next(key, at_end);
    if (r == result::key)
      key->shift_state |= alt_state;
    return r;
  }
  // ESC [ or ESC O, parameters (digits and ';'), one final byte.
  size_t end = 2;
  while (
      end < pending_.size() &&
      (std::isdigit(static_cast<unsigned char>(pending_[end])) || pending_[end] == ';'))
    end++;
  // Nothing has been removed yet, so after more the next call scans the sequence again from its
  // ESC.
  if (end == pending_.size()) {
    if (!at_end)
      return result::more;
    pending_.clear();
    return result::none;
  }
  const std::string params = pending_.substr(2, end - 2);
  const char final = pending_[end];
  pending_.erase(0, end + 1);
  // These defaults stand where a parameter is absent: "ESC [ A" is Up without modifiers, while
  // "ESC [ 1 ; 5 C" sets second to 5 and gives Right with Control.
  int first = 0, second = 1;
  std::sscanf(params.c_str(), "%d;%d", &first, &second);
  const uint16_t scan = final == '~' ? scan_of_number(first) : scan_of_final(final);
  // An unknown sequence is already off the queue, so it is skipped and decoding goes on behind it.
  if (!scan)
    return next(key, at_end);
  *key = {scan, 0, modifier_state(second), 0};
  return result::key;
}
