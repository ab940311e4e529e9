// The input side of the escape-sequence layer: single bytes become keys,
// and the escape sequences terminals send for function and cursor keys
// become the named key codes.  An unknown or interrupted sequence is
// delivered as its raw bytes, one per call.
#include <lumo/err.h>
#include <lumo/term.h>
#include <lumo/time.h>
#include <lumo/ttyseq.h>

namespace {

constexpr int esc = 0x1b;
constexpr int csi = 0x9b;
constexpr uint64_t byte_timeout_ms = 100;

// ESC O x, and CSI O x: the keys for x of "PQwxtuqrpMABHF" in order.
constexpr char ss3_chars[] = "PQwxtuqrpMABHF";
constexpr int ss3_keys[] = {LUMO_TERM_KEY_F1,   LUMO_TERM_KEY_F2,  LUMO_TERM_KEY_F3,
                            LUMO_TERM_KEY_F4,   LUMO_TERM_KEY_F5,  LUMO_TERM_KEY_F6,
                            LUMO_TERM_KEY_F7,   LUMO_TERM_KEY_F8,  LUMO_TERM_KEY_F9,
                            LUMO_TERM_KEY_F10,  LUMO_TERM_KEY_F11, LUMO_TERM_KEY_F12,
                            LUMO_TERM_KEY_HOME, LUMO_TERM_KEY_END};
static_assert(sizeof ss3_chars - 1 == sizeof ss3_keys / sizeof ss3_keys[0]);

struct char_key {
  char c;
  int key;
};

constexpr char_key csi_keys[] = {
    {'4', LUMO_TERM_KEY_DC},    {'A', LUMO_TERM_KEY_UP},    {'B', LUMO_TERM_KEY_DOWN},
    {'C', LUMO_TERM_KEY_RIGHT}, {'D', LUMO_TERM_KEY_LEFT},  {'F', LUMO_TERM_KEY_END},
    {'H', LUMO_TERM_KEY_HOME},  {'K', LUMO_TERM_KEY_END},   {'P', LUMO_TERM_KEY_DC},
    {'?', LUMO_TERM_KEY_PPAGE}, {'/', LUMO_TERM_KEY_NPAGE}, {'@', LUMO_TERM_KEY_INSERT},
};

// ESC [ n ~ for n up to 24; 0 where n has no key.
constexpr int tilde_keys[25] = {0,
                                LUMO_TERM_KEY_HOME,
                                0,
                                LUMO_TERM_KEY_DC,
                                0,
                                LUMO_TERM_KEY_PPAGE,
                                LUMO_TERM_KEY_NPAGE,
                                LUMO_TERM_KEY_HOME,
                                LUMO_TERM_KEY_END,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                LUMO_TERM_KEY_F6,
                                LUMO_TERM_KEY_F7,
                                LUMO_TERM_KEY_F8,
                                LUMO_TERM_KEY_F9,
                                LUMO_TERM_KEY_F10,
                                0,
                                LUMO_TERM_KEY_F11,
                                LUMO_TERM_KEY_F12};

constexpr int function_keys[12] = {
    LUMO_TERM_KEY_F1, LUMO_TERM_KEY_F2,  LUMO_TERM_KEY_F3,  LUMO_TERM_KEY_F4,
    LUMO_TERM_KEY_F5, LUMO_TERM_KEY_F6,  LUMO_TERM_KEY_F7,  LUMO_TERM_KEY_F8,
    LUMO_TERM_KEY_F9, LUMO_TERM_KEY_F10, LUMO_TERM_KEY_F11, LUMO_TERM_KEY_F12};

lumo_ttyseq_input_state *state_of(lumo_term_input *term) {
  return static_cast<lumo_ttyseq_input_state *>(term->data);
}

int ss3_key(int x) {
  for (int i = 0; ss3_chars[i]; i++)
    if (ss3_chars[i] == x)
      return ss3_keys[i];
  return 0;
}

// Collects the bytes of one sequence into the pending buffer.
class sequence {
public:
  sequence(lumo_term_input *term, int first) : term_(term), st_(state_of(term)) {
    st_->input_buf[0] = first;
    st_->npending = 1;
  }

  // The next byte of the sequence, or -1 when the buffer is full or none
  // came within the time allowed.
  int next() {
    if (st_->npending >= LUMO_TTYSEQ_PENDING_MAX)
      return -1;
    const uint64_t start = lumo_get_time_ms();
    for (;;) {
      int c = st_->readkey(term_);
      if (c >= 0) {
        st_->input_buf[st_->npending++] = c;
        return c;
      }
      if (lumo_get_time_ms() - start >= byte_timeout_ms)
        return -1;
    }
  }

private:
  lumo_term_input *term_;
  lumo_ttyseq_input_state *st_;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The rules after ESC [ (or a CSI byte); 0 when none matches.
int decode_csi(sequence &seq) {
  int c = seq.next();
  for (const char_key &k : csi_keys)
    if (k.c == c)
      return k.key;
  if (c == '[') {
    int d = seq.next();
    return d >= 'A' && d <= 'E' ? function_keys[d - 'A'] : 0;
  }
  if (c == 'O')
    return ss3_key(seq.next());
  if (c == '0') {
    int tens = seq.next();
    if (tens != '0' && tens != '1')
      return 0;
    int units = seq.next();
    if (!is_digit(units))
      return 0;
    int n = (tens - '0') * 10 + (units - '0');
    if (n < 1 || n > 12 || seq.next() != 'q')
      return 0;
    return function_keys[n - 1];
  }
  if (c >= '1' && c <= '9') {
    int n = c - '0';
    int d = seq.next();
    if (is_digit(d)) {
      n = n * 10 + (d - '0');
      d = seq.next();
    }
    if (d != '~' || n > 24)
      return 0;
    return tilde_keys[n];
  }
  return 0;
}

int decode_escape(sequence &seq) {
  int c = seq.next();
  if (c == '[')
    return decode_csi(seq);
  if (c != 'O')
    return 0;
  int x = seq.next();
  if (x == '[')
    return decode_csi(seq);
  return ss3_key(x);
}

int deliver_pending(lumo_ttyseq_input_state *st) {
  int key = st->input_buf[0];
  st->npending--;
  for (int i = 0; i < st->npending; i++)
    st->input_buf[i] = st->input_buf[i + 1];
  return key;
}

} // namespace

lumo_err_t lumo_ttyseq_input_init(lumo_term_input *term) {
  state_of(term)->npending = 0;
  return LUMO_ERR_NONE;
}

int lumo_ttyseq_getkey(lumo_term_input *term) {
  lumo_ttyseq_input_state *st = state_of(term);
  if (st->npending > 0)
    return deliver_pending(st);
  int c = st->readkey(term);
  if (c < 0)
    return 0;
  if (c != esc && c != csi) {
    if (c == 127)
      return LUMO_TERM_BACKSPACE;
    if (c < 32 && c != 8 && c != 9 && c != 10 && c != 13)
      return static_cast<int>(LUMO_TERM_CTRL | static_cast<uint32_t>(c + 0x60));
    return c;
  }
  sequence seq(term, c);
  int key = c == esc ? decode_escape(seq) : decode_csi(seq);
  if (key) {
    st->npending = 0;
    return key;
  }
  return deliver_pending(st);
}
