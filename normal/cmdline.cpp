// The line editor of the command line: a line of code points drawn on
// every active output terminal at once, each through a view with its own
// geometry, with a kill buffer and the history ring.
//
// Rows of a line hold width - 1 columns, both when printing and when
// placing the cursor: the last column is never written, so a terminal
// that wraps by itself at the last column never wraps behind the editor's
// back, and the cursor lands where the text went on every row.
#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>
#include <lumo/unicode.h>
#include <lumo/wipe.h>

#include "cmdline_internal.h"

namespace {

using namespace lumo::cmdline;

struct View {
  lumo_term_coordinate pos; // where the editor believes the cursor is
  int ystart;               // row of the prompt; falls as the screen scrolls
  int width;
  int height;
  int prompt_len;
  lumo_term_output_t term;
};

struct Editor {
  uint32_t *buf; // llen code points and a 0
  lumo_size_t capacity;
  lumo_size_t llen;
  lumo_size_t lpos;
  View *views;
  unsigned nviews;
  const char *prompt;
};

constexpr lumo_size_t initial_capacity = 256;

uint32_t *kill_buf; // 0-terminated, or none

int row_length(const View &v) { return v.width > 1 ? v.width - 1 : 1; }

void place(View &v, lumo_size_t p) {
  int rl = row_length(v);
  lumo_size_t off = lumo_size_t(v.prompt_len) + p;
  int y = v.ystart + int(off / lumo_size_t(rl));
  if (y < 0)
    y = 0;
  if (y > v.height - 1)
    y = v.height - 1;
  v.pos.x = uint16_t(off % lumo_size_t(rl));
  v.pos.y = uint16_t(y);
  if (v.term->gotoxy)
    v.term->gotoxy(v.term, v.pos);
}

void place_all(Editor &ed, lumo_size_t p) {
  for (unsigned i = 0; i < ed.nviews; i++)
    place(ed.views[i], p);
}

void print(const Editor &ed, View &v, lumo_size_t a, lumo_size_t b, bool blank) {
  for (lumo_size_t i = a; i < b; i++) {
    lumo_putcode(blank ? ' ' : ed.buf[i], v.term);
    if (++v.pos.x < row_length(v))
      continue;
    v.pos.x = 0;
    lumo_putcode('\n', v.term);
    if (v.pos.y < v.height - 1)
      v.pos.y++;
    else
      v.ystart--;
  }
}

void print_all(Editor &ed, lumo_size_t a, lumo_size_t b) {
  for (unsigned i = 0; i < ed.nviews; i++)
    print(ed, ed.views[i], a, b, false);
}

// One view per active output terminal, each starting at the terminal's
// current row behind the prompt.
bool setup_views(Editor &ed) {
  lumo_free(ed.views);
  ed.views = nullptr;
  ed.nviews = 0;
  uint32_t *prompt = nullptr, *prompt_end = nullptr;
  char *with_space = lumo_xasprintf("%s ", ed.prompt);
  lumo_ssize_t len =
      with_space ? lumo_utf8_to_ucs4_alloc(with_space, &prompt, &prompt_end) : -1;
  lumo_free(with_space);
  if (len < 0)
    return false;
  unsigned n = 0;
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next)
    n++;
  ed.views = static_cast<View *>(lumo_calloc(n ? n : 1, sizeof(View)));
  if (!ed.views) {
    lumo_free(prompt);
    return false;
  }
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next) {
    View &v = ed.views[ed.nviews++];
    v.term = t;
    v.prompt_len = int(lumo_getstringwidth(prompt, prompt_end, t));
    v.width = int(lumo_term_width(t));
    v.height = int(lumo_term_height(t));
    v.ystart = t->getxy ? t->getxy(t).y : 0;
    v.pos.x = uint16_t(v.prompt_len);
    v.pos.y = uint16_t(v.ystart);
  }
  lumo_free(prompt);
  return true;
}

void write_prompt(Editor &ed) {
  lumo_xputs(ed.prompt);
  lumo_xputs(" ");
  lumo_normal_reset_more();
}

void report_and_clear() {
  lumo_print_error();
  lumo_errno = LUMO_ERR_NONE;
}

// Room for need code points and the terminating 0; the capacity doubles
// until they fit.
bool reserve(Editor &ed, lumo_size_t need) {
  lumo_size_t cap = ed.capacity;
  while (need >= cap) {
    if (cap > LUMO_UINT32_MAX / 2 / sizeof(uint32_t))
      return false;
    cap *= 2;
  }
  if (cap == ed.capacity)
    return true;
  auto *bigger = static_cast<uint32_t *>(lumo_realloc(ed.buf, cap * sizeof(uint32_t)));
  if (!bigger) {
    report_and_clear();
    return false;
  }
  ed.buf = bigger;
  ed.capacity = cap;
  return true;
}

lumo_size_t length(const uint32_t *s) {
  lumo_size_t n = 0;
  while (s[n])
    n++;
  return n;
}

void insert(Editor &ed, const uint32_t *s, lumo_size_t n) {
  if (!n || ed.llen + n < ed.llen || !reserve(ed, ed.llen + n))
    return;
  lumo_memmove(ed.buf + ed.lpos + n, ed.buf + ed.lpos,
               (ed.llen - ed.lpos + 1) * sizeof(uint32_t));
  lumo_memmove(ed.buf + ed.lpos, s, n * sizeof(uint32_t));
  ed.llen += n;
  print_all(ed, ed.lpos, ed.llen);
  ed.lpos += n;
  place_all(ed, ed.lpos);
}

void remove(Editor &ed, lumo_size_t n) {
  if (!n || ed.lpos + n > ed.llen)
    return;
  for (unsigned i = 0; i < ed.nviews; i++) {
    View &v = ed.views[i];
    place(v, ed.llen - n);
    print(ed, v, 0, n, true);
    place(v, ed.lpos);
  }
  lumo_memmove(ed.buf + ed.lpos, ed.buf + ed.lpos + n,
               (ed.llen - ed.lpos - n + 1) * sizeof(uint32_t));
  ed.llen -= n;
  print_all(ed, ed.lpos, ed.llen);
  place_all(ed, ed.lpos);
}

void move_to(Editor &ed, lumo_size_t p) {
  ed.lpos = p;
  place_all(ed, p);
}

// The kill buffer becomes a copy of n code points from start.
void set_kill(const uint32_t *start, lumo_size_t n) {
  lumo_free(kill_buf);
  kill_buf = static_cast<uint32_t *>(lumo_calloc(n + 1, sizeof(uint32_t)));
  if (!kill_buf) {
    report_and_clear();
    return;
  }
  lumo_memmove(kill_buf, start, n * sizeof(uint32_t));
}

// Up (older, step 1) or Down (newer, step -1): the current line is kept in
// the entry being left, and the entry arrived at replaces the line.  At
// either end nothing happens, so that the line being typed is not lost.
void history_move(Editor &ed, int *histpos, int step) {
  int target = *histpos + step;
  if (target < 0 || target >= history_used())
    return;
  move_to(ed, 0);
  history_replace(*histpos, ed.buf, ed.llen);
  *histpos = target;
  remove(ed, ed.llen);
  const uint32_t *entry = history_entry(*histpos);
  insert(ed, entry, length(entry));
}

void list_candidate(const char *candidate, lumo_completion_type type, int index) {
  if (index == 0) {
    static constexpr const char *headings[] = {
        "Possible commands are:", "Possible devices are:",   "Possible partitions are:",
        "Possible files are:",    "Possible arguments are:",
    };
    lumo_xputs("\n");
    lumo_puts_(unsigned(type) < LUMO_ARRAY_SIZE(headings) ? headings[type]
                                                          : "Possible things are:");
  }
  if (type == LUMO_COMPLETION_TYPE_PARTITION) {
    lumo_normal_print_device_info(candidate);
    lumo_errno = LUMO_ERR_NONE;
  } else {
    lumo_printf(" %s", candidate);
  }
}

void complete(Editor &ed) {
  char *text = lumo_ucs4_to_utf8_alloc(ed.buf, ed.lpos);
  if (!text) {
    report_and_clear();
    return;
  }
  int listed = 0;
  char *insertion = lumo_normal_do_completion(text, &listed, list_candidate);
  lumo_free(text);
  lumo_normal_reset_more();
  if (listed) {
    lumo_xputs("\n");
    write_prompt(ed);
    if (!setup_views(ed)) {
      report_and_clear();
      lumo_free(insertion);
      return;
    }
    print_all(ed, 0, ed.llen);
  }
  if (insertion) {
    uint32_t *codes, *last;
    lumo_ssize_t n = lumo_utf8_to_ucs4_alloc(insertion, &codes, &last);
    lumo_free(insertion);
    if (n < 0) {
      report_and_clear();
    } else {
      // A closing space when one already follows the cursor steps over it.
      if (n > 0 && codes[n - 1] == ' ' && ed.lpos < ed.llen && ed.buf[ed.lpos] == ' ') {
        insert(ed, codes, lumo_size_t(n - 1));
        ed.lpos++;
      } else {
        insert(ed, codes, lumo_size_t(n));
      }
      lumo_free(codes);
    }
  }
  place_all(ed, ed.lpos);
}

bool is_ctrl(int key, char letter) {
  return key == int(LUMO_TERM_CTRL | unsigned(letter));
}

// Handles one key; false when the line is finished (accepted or not).
bool handle_key(Editor &ed, int key, int *histpos, bool *accepted) {
  if (key == '\n' || key == '\r') {
    *accepted = true;
    return false;
  }
  if (key == LUMO_TERM_ESC)
    return false;
  if (is_ctrl(key, 'a') || key == LUMO_TERM_KEY_HOME) {
    move_to(ed, 0);
  } else if (is_ctrl(key, 'e') || key == LUMO_TERM_KEY_END) {
    move_to(ed, ed.llen);
  } else if (is_ctrl(key, 'b') || key == LUMO_TERM_KEY_LEFT) {
    if (ed.lpos > 0)
      move_to(ed, ed.lpos - 1);
  } else if (is_ctrl(key, 'f') || key == LUMO_TERM_KEY_RIGHT) {
    if (ed.lpos < ed.llen)
      move_to(ed, ed.lpos + 1);
  } else if (is_ctrl(key, 'p') || key == LUMO_TERM_KEY_UP) {
    history_move(ed, histpos, 1);
  } else if (is_ctrl(key, 'n') || key == LUMO_TERM_KEY_DOWN) {
    history_move(ed, histpos, -1);
  } else if (key == LUMO_TERM_BACKSPACE) {
    if (ed.lpos > 0) {
      move_to(ed, ed.lpos - 1);
      remove(ed, 1);
    }
  } else if (is_ctrl(key, 'd') || key == LUMO_TERM_KEY_DC) {
    if (ed.lpos < ed.llen)
      remove(ed, 1);
  } else if (is_ctrl(key, 'k')) {
    if (ed.lpos < ed.llen) {
      set_kill(ed.buf + ed.lpos, ed.llen - ed.lpos);
      remove(ed, ed.llen - ed.lpos);
    }
  } else if (is_ctrl(key, 'u')) {
    if (ed.lpos > 0) {
      lumo_size_t n = ed.lpos;
      set_kill(ed.buf, n);
      move_to(ed, 0);
      remove(ed, n);
    }
  } else if (is_ctrl(key, 'y')) {
    if (kill_buf)
      insert(ed, kill_buf, length(kill_buf));
  } else if (key == LUMO_TERM_TAB || is_ctrl(key, 'i')) {
    complete(ed);
  } else if (key >= 32 && key <= 126) {
    uint32_t c = uint32_t(key);
    insert(ed, &c, 1);
  }
  return true;
}

bool start(Editor &ed) {
  ed.buf = static_cast<uint32_t *>(lumo_calloc(initial_capacity, sizeof(uint32_t)));
  if (!ed.buf)
    return false;
  ed.capacity = initial_capacity;
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next)
    if (t->getxy && t->getxy(t).x != 0)
      lumo_putcode('\n', t);
  write_prompt(ed);
  if (!setup_views(ed))
    return false;
  if (!history_used())
    history_push_empty();
  lumo_refresh();
  return true;
}

// Does the line start with a command whose arguments hold a secret?  The
// plug-in of a command not loaded yet is loaded to tell, as running the
// line would do next.
bool holds_secret(const Editor &ed) {
  char name[64];
  lumo_size_t i = 0, n = 0;
  while (i < ed.llen && (ed.buf[i] == ' ' || ed.buf[i] == '\t'))
    i++;
  for (; i < ed.llen && n + 1 < sizeof name; i++, n++) {
    uint32_t c = ed.buf[i];
    if (c <= ' ' || c > '~' || c == ';' || c == '&' || c == '|')
      break;
    name[n] = char(c);
  }
  name[n] = '\0';
  lumo_command_t cmd = n ? lumo_command_find(name) : nullptr;
  if (cmd && (cmd->flags & LUMO_COMMAND_FLAG_PLACEHOLDER)) {
    lumo::saved_error keep;
    cmd = lumo_dyncmd_get_cmd(cmd);
  }
  return cmd && (cmd->flags & LUMO_COMMAND_FLAG_SECRET);
}

// A secret line leaves nothing behind in the editor: neither in the kill
// buffer nor in the freed line.
void forget_secret(Editor &ed) {
  if (kill_buf) {
    lumo_size_t n = 0;
    while (kill_buf[n])
      n++;
    lumo::wipe(kill_buf, n * sizeof(uint32_t));
    lumo_free(kill_buf);
    kill_buf = nullptr;
  }
  lumo::wipe(ed.buf, ed.capacity * sizeof(uint32_t));
}

} // namespace

char *lumo_cmdline_get(const char *prompt) {
  Editor ed = {};
  ed.prompt = prompt;
  char *result = nullptr;
  if (start(ed)) {
    int histpos = 0;
    bool accepted = false;
    while (handle_key(ed, lumo_getkey(), &histpos, &accepted))
      lumo_refresh();
    if (accepted) {
      // Below the whole line, so that output does not overwrite its end.
      place_all(ed, ed.llen);
      lumo_xputs("\n");
      lumo_refresh();
      bool secret = ed.llen && holds_secret(ed);
      if (ed.llen && history_used() && !secret) {
        history_replace(0, ed.buf, ed.llen);
        history_push_empty();
      }
      result = lumo_ucs4_to_utf8_alloc(ed.buf, ed.llen);
      if (secret)
        forget_secret(ed);
    }
  }
  lumo_free(ed.views);
  lumo_free(ed.buf);
  return result;
}
