// The token scanner: longest match over the bytes of the current chunk,
// the first listed rule winning among equally long matches; words are then
// split into typed parts.
#include <lumo/misc.h>
#include <lumo/script.h>
#include <script/grammar.h>

#include "lexer_internal.h"

namespace {

using lumo::script::part_append;
using lumo::script::part_reset;
using lumo::script::record_bytes;

// Bytes of the chunk, read through bounds checks; past the end reads 0.
struct text_view {
  const char *data;
  lumo_size_t length;

  char at(lumo_size_t i) const { return i < length ? data[i] : 0; }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

bool is_plain(char c) {
  switch (c) {
  case 0:
  case ' ':
  case '\t':
  case '\n':
  case '"':
  case '$':
  case '&':
  case '\'':
  case ';':
  case '<':
  case '>':
  case '\\':
  case '{':
  case '|':
  case '}':
    return false;
  default:
    return true;
  }
}

// Rules in priority order; rules that cannot compete with another for the
// same bytes (blanks, newline, the one-byte operators) need no number.
enum rule {
  RULE_COMMENT,
  RULE_BRACKETS,
  RULE_KEYWORD,
  RULE_UNCLOSED,
  RULE_ESCAPED_NEWLINE,
  RULE_NAME,
  RULE_WORD,
  RULE_BAD,
  RULE_BLANKS,
  RULE_OPERATOR,
};

struct match {
  rule kind;
  lumo_size_t length;
  int token;
};

struct keyword {
  const char *text;
  int token;
};

constexpr keyword keywords[] = {
    {"case", LUMO_SCRIPT_TOKEN_CASE},
    {"do", LUMO_SCRIPT_TOKEN_DO},
    {"done", LUMO_SCRIPT_TOKEN_DONE},
    {"elif", LUMO_SCRIPT_TOKEN_ELIF},
    {"else", LUMO_SCRIPT_TOKEN_ELSE},
    {"esac", LUMO_SCRIPT_TOKEN_ESAC},
    {"fi", LUMO_SCRIPT_TOKEN_FI},
    {"for", LUMO_SCRIPT_TOKEN_FOR},
    {"if", LUMO_SCRIPT_TOKEN_IF},
    {"in", LUMO_SCRIPT_TOKEN_IN},
    {"select", LUMO_SCRIPT_TOKEN_SELECT},
    {"then", LUMO_SCRIPT_TOKEN_THEN},
    {"until", LUMO_SCRIPT_TOKEN_UNTIL},
    {"while", LUMO_SCRIPT_TOKEN_WHILE},
    {"function", LUMO_SCRIPT_TOKEN_FUNCTION},
};

struct op {
  const char *text;
  int token;
};

// Two-byte operators first, so that the longer one is tried first.
constexpr op operators[] = {
    {"||", LUMO_SCRIPT_TOKEN_OROR},  {"&&", LUMO_SCRIPT_TOKEN_ANDAND},
    {";;", LUMO_SCRIPT_TOKEN_DSEMI}, {"|", LUMO_SCRIPT_TOKEN_PIPE},
    {"&", LUMO_SCRIPT_TOKEN_AMP},    {";", LUMO_SCRIPT_TOKEN_SEMI},
    {"<", LUMO_SCRIPT_TOKEN_LESS},   {">", LUMO_SCRIPT_TOKEN_GREATER},
    {"{", LUMO_SCRIPT_TOKEN_LBRACE}, {"}", LUMO_SCRIPT_TOKEN_RBRACE},
};

lumo_size_t starts_with(text_view v, lumo_size_t p, const char *s) {
  lumo_size_t n = 0;
  for (; s[n]; n++)
    if (v.at(p + n) != s[n])
      return 0;
  return n;
}

// The name of a variable without braces: a single #, *, ? or @, digits,
// or a name; its length, 0 when none starts at i.
lumo_size_t simple_variable(text_view v, lumo_size_t i) {
  char c = v.at(i);
  if (c == '#' || c == '*' || c == '?' || c == '@')
    return 1;
  lumo_size_t n = 0;
  if (is_digit(c)) {
    while (is_digit(v.at(i + n)))
      n++;
  } else if (is_name_start(c)) {
    while (is_name_char(v.at(i + n)))
      n++;
  }
  return n;
}

// A variable reference after its $: the name and the bytes it covers.
bool variable_at(text_view v, lumo_size_t i, lumo_size_t *name_start,
                 lumo_size_t *name_length, lumo_size_t *covered) {
  lumo_size_t n = simple_variable(v, i);
  if (n) {
    *name_start = i;
    *name_length = n;
    *covered = n;
    return true;
  }
  if (v.at(i) != '{')
    return false;
  n = simple_variable(v, i + 1);
  if (!n || v.at(i + 1 + n) != '}')
    return false;
  *name_start = i + 1;
  *name_length = n;
  *covered = n + 2;
  return true;
}

// Past the closing quote of a double-quoted body starting at i; the end of
// the text when the quote is missing.
lumo_size_t double_quoted_end(text_view v, lumo_size_t i, bool *closed) {
  while (i < v.length) {
    char c = v.data[i];
    if (c == '"') {
      *closed = true;
      return i + 1;
    }
    i += c == '\\' && i + 1 < v.length ? 2 : 1;
  }
  *closed = false;
  return v.length;
}

struct word_scan {
  lumo_size_t end;
  bool unclosed;        // ran to the end of the text inside a quote
  bool escaped_newline; // the last two bytes are a backslash and a newline
};

// The longest word at p: plain bytes, escapes and quoted and variable
// pieces.  Each piece can be read only one way, so reading greedily gives
// the longest match.
word_scan scan_word(text_view v, lumo_size_t p) {
  lumo_size_t i = p;
  bool escaped_newline = false;
  while (i < v.length) {
    char c = v.data[i];
    bool piece_escaped_newline = false;
    if (is_plain(c)) {
      i++;
    } else if (c == '\\') {
      if (i + 1 >= v.length)
        break;
      piece_escaped_newline = v.data[i + 1] == '\n';
      i += 2;
    } else if (c == '\'') {
      lumo_size_t j = i + 1;
      while (j < v.length && v.data[j] != '\'')
        j++;
      if (j >= v.length)
        return {v.length, true, false};
      i = j + 1;
    } else if (c == '"' || (c == '$' && v.at(i + 1) == '"')) {
      bool closed;
      i = double_quoted_end(v, i + (c == '"' ? 1 : 2), &closed);
      if (!closed)
        return {v.length, true, false};
    } else if (c == '$') {
      lumo_size_t start, length, covered;
      if (!variable_at(v, i + 1, &start, &length, &covered))
        break;
      i += 1 + covered;
    } else {
      break;
    }
    escaped_newline = piece_escaped_newline;
  }
  return {i, false, escaped_newline};
}

void consider(match *best, rule kind, lumo_size_t length, int token) {
  if (length > best->length || (length == best->length && kind < best->kind))
    *best = {kind, length, token};
}

match top_match(text_view v, lumo_size_t p) {
  char c = v.data[p];
  if (is_blank(c)) {
    lumo_size_t n = 0;
    while (is_blank(v.at(p + n)))
      n++;
    return {RULE_BLANKS, n, 0};
  }
  if (c == '\n')
    return {RULE_OPERATOR, 1, LUMO_SCRIPT_TOKEN_NEWLINE};
  for (const op &o : operators)
    if (lumo_size_t n = starts_with(v, p, o.text))
      return {RULE_OPERATOR, n, o.token};

  match best = {RULE_BAD, 1, LUMO_SCRIPT_TOKEN_BAD};
  if (c == '#') {
    // The newline counts for the length but stays in the input.
    lumo_size_t n = 1;
    while (p + n < v.length && v.data[p + n] != '\n')
      n++;
    consider(&best, RULE_COMMENT, n + 1, 0);
  }
  if (starts_with(v, p, "[["))
    consider(&best, RULE_BRACKETS, 2, LUMO_SCRIPT_TOKEN_DLBRACKET);
  if (starts_with(v, p, "]]"))
    consider(&best, RULE_BRACKETS, 2, LUMO_SCRIPT_TOKEN_DRBRACKET);
  for (const keyword &k : keywords)
    if (lumo_size_t n = starts_with(v, p, k.text))
      consider(&best, RULE_KEYWORD, n, k.token);

  word_scan w = scan_word(v, p);
  if (w.unclosed) {
    consider(&best, RULE_UNCLOSED, w.end - p, 0);
  } else if (w.end > p) {
    // Continuation only when the backslash-newline ends the chunk.
    if (w.escaped_newline && w.end == v.length)
      consider(&best, RULE_ESCAPED_NEWLINE, w.end - p, 0);
    if (is_name_start(c)) {
      lumo_size_t n = 0;
      while (is_name_char(v.at(p + n)))
        n++;
      consider(&best, RULE_NAME, n, LUMO_SCRIPT_TOKEN_NAME);
    }
    consider(&best, RULE_WORD, w.end - p, LUMO_SCRIPT_TOKEN_WORD);
  }
  return best;
}

uint32_t current_line(const lumo_lexer_state *lexer) {
  return lexer->source ? lexer->source->line : 0;
}

// Keywords and the brace that open constructs, remembered for the
// messages of a construct left open.
void note_opener(lumo_lexer_state *lexer, int token) {
  const char *text = nullptr;
  switch (token) {
  case LUMO_SCRIPT_TOKEN_IF:
    text = "if";
    break;
  case LUMO_SCRIPT_TOKEN_FOR:
    text = "for";
    break;
  case LUMO_SCRIPT_TOKEN_WHILE:
    text = "while";
    break;
  case LUMO_SCRIPT_TOKEN_UNTIL:
    text = "until";
    break;
  case LUMO_SCRIPT_TOKEN_FUNCTION:
    text = "function";
    break;
  case LUMO_SCRIPT_TOKEN_LBRACE:
    text = "{";
    break;
  default:
    return;
  }
  lexer->opener = text;
  lexer->opener_line = current_line(lexer);
}

void trace(int token, const char *text) {
  lumo_dprintf("lexer", "token %u text [%s]\n", unsigned(token), text);
}

// Step 6 of delivery: an empty value or any error makes the token BAD.
int finish(lumo_parse_state *state, union lumo_script_value *value, int token) {
  return !value->arg || state->error_count ? LUMO_SCRIPT_TOKEN_BAD : token;
}

// A token other than a word: one text part holding its text.
int deliver(lumo_parse_state *state, union lumo_script_value *value, int token,
            const char *text, lumo_size_t n) {
  part_reset(state->lexer);
  if (!part_append(state, text, n))
    return LUMO_SCRIPT_TOKEN_BAD;
  trace(token, state->lexer->part_text);
  value->arg = lumo_script_arg_add(state, nullptr, PART_TEXT, state->lexer->part_text);
  return finish(state, value, token);
}

class word_splitter {
public:
  word_splitter(lumo_parse_state *state, union lumo_script_value *value, text_view word)
      : state_(state), value_(value), v_(word) {}

  int run() {
    part_reset(state_->lexer);
    while (i_ < v_.length) {
      bool ok = true;
      switch (mode_) {
      case MODE_WORD:
        ok = word_step();
        break;
      case MODE_DQ:
        ok = double_quoted_step();
        break;
      case MODE_SQ:
        ok = single_quoted_step();
        break;
      case MODE_I18N:
        ok = translated_step();
        break;
      }
      if (!ok)
        return LUMO_SCRIPT_TOKEN_BAD;
    }
    emit(PART_TEXT);
    return finish(state_, value_, LUMO_SCRIPT_TOKEN_WORD);
  }

private:
  enum mode { MODE_WORD, MODE_DQ, MODE_SQ, MODE_I18N };

  void append(const char *text, lumo_size_t n) { part_append(state_, text, n); }

  // The text gathered since the previous part becomes a part of this kind.
  void emit(lumo_script_arg_type_t kind) {
    trace(LUMO_SCRIPT_TOKEN_WORD, state_->lexer->part_text);
    value_->arg =
        lumo_script_arg_add(state_, value_->arg, kind, state_->lexer->part_text);
    part_reset(state_->lexer);
  }

  // The reference after a $; false when none follows (token BAD, no
  // message).
  bool variable(lumo_script_arg_type_t kind) {
    lumo_size_t start, length, covered;
    if (!variable_at(v_, i_, &start, &length, &covered))
      return false;
    append(v_.data + start, length);
    emit(kind);
    i_ += covered;
    return true;
  }

  bool word_step() {
    char c = v_.data[i_];
    if (c == '"' || c == '\'') {
      emit(PART_TEXT);
      mode_ = c == '"' ? MODE_DQ : MODE_SQ;
      i_++;
    } else if (c == '$' && v_.at(i_ + 1) == '"') {
      emit(PART_TRANSLATED);
      mode_ = MODE_I18N;
      i_ += 2;
    } else if (c == '$') {
      emit(PART_TEXT);
      i_++;
      return variable(PART_VARIABLE);
    } else if (c == '\\') {
      if (i_ + 1 >= v_.length) {
        append(&c, 1);
        i_++;
      } else {
        if (v_.data[i_ + 1] != '\n')
          append(v_.data + i_, 2);
        i_ += 2;
      }
    } else {
      lumo_size_t n = 1;
      while (i_ + n < v_.length && v_.data[i_ + n] != '"' && v_.data[i_ + n] != '$' &&
             v_.data[i_ + n] != '\'' && v_.data[i_ + n] != '\\')
        n++;
      append(v_.data + i_, n);
      i_ += n;
    }
    return true;
  }

  bool double_quoted_step() {
    char c = v_.data[i_];
    if (c == '"') {
      emit(PART_DOUBLE_QUOTED);
      mode_ = MODE_WORD;
      i_++;
    } else if (c == '$') {
      emit(PART_DOUBLE_QUOTED);
      i_++;
      return variable(PART_QUOTED_VARIABLE);
    } else if (c == '\\') {
      char next = v_.at(i_ + 1);
      if (next == '$' || next == '\\' || next == '"') {
        append(&next, 1);
        i_ += 2;
      } else if (next == '\n') {
        i_ += 2;
      } else {
        append(&c, 1);
        i_++;
      }
    } else {
      append(&c, 1);
      i_++;
    }
    return true;
  }

  bool single_quoted_step() {
    char c = v_.data[i_++];
    if (c == '\'') {
      emit(PART_SINGLE_QUOTED);
      mode_ = MODE_WORD;
    } else {
      append(&c, 1);
    }
    return true;
  }

  // A $ is plain text here; the body is translated before expansion.
  bool translated_step() {
    char c = v_.data[i_];
    if (c == '"') {
      emit(PART_TRANSLATED);
      mode_ = MODE_WORD;
      i_++;
    } else if (c == '\\') {
      char next = v_.at(i_ + 1);
      if (next == '\\') {
        append(v_.data + i_, 2);
        i_ += 2;
      } else if (next == '"') {
        append(&next, 1);
        i_ += 2;
      } else if (next == '\n') {
        i_ += 2;
      } else {
        append(&c, 1);
        i_++;
      }
    } else {
      append(&c, 1);
      i_++;
    }
    return true;
  }

  lumo_parse_state *state_;
  union lumo_script_value *value_;
  text_view v_;
  lumo_size_t i_ = 0;
  mode mode_ = MODE_WORD;
};

} // namespace

int lumo_script_yylex(union lumo_script_value *value, lumo_parse_state *state) {
  value->arg = nullptr;
  lumo_lexer_state *lexer = state->lexer;
  if (state->error_count)
    return LUMO_SCRIPT_TOKEN_BAD;
  if (lexer->at_end)
    return LUMO_SCRIPT_TOKEN_END;

  for (;;) {
    lumo_script_scanner *s = &lexer->scanner;
    if (s->pos >= s->length) {
      if (lumo_script_lexer_yywrap(state, nullptr) != 0) {
        lexer->at_end = 1;
        return deliver(state, value, LUMO_SCRIPT_TOKEN_END, "", 0);
      }
      continue;
    }

    text_view chunk = {s->chunk, s->length};
    match m = top_match(chunk, s->pos);
    if (m.length > LUMO_SCRIPT_TOKEN_MAX) {
      lumo_script_yyerror(state, "token too large, exceeds YYLMAX");
      return LUMO_SCRIPT_TOKEN_BAD;
    }
    const char *text = s->chunk + s->pos;
    switch (m.kind) {
    case RULE_BLANKS:
      record_bytes(state, text, m.length);
      s->pos += m.length;
      break;
    case RULE_COMMENT:
      record_bytes(state, text, m.length - 1);
      s->pos += m.length - 1;
      break;
    case RULE_UNCLOSED:
    case RULE_ESCAPED_NEWLINE:
      // A word joined to a line and still incomplete began where the
      // pending word did; any other began on the line read last.
      if (!(lexer->chunk_joined && s->pos == 0))
        lexer->pending_line = current_line(lexer);
      lexer->pending_quoted = m.kind == RULE_UNCLOSED;
      // Scanned again from its start once the next line is joined to it.
      lexer->pending = lumo_strndup(text, m.length);
      if (!lexer->pending) {
        lumo_script_yyerror(state, "out of memory");
        return LUMO_SCRIPT_TOKEN_BAD;
      }
      s->pos = s->length;
      break;
    case RULE_BAD: {
      char message[2] = {text[0], 0};
      s->pos++;
      lumo_script_yyerror(state, message);
      return LUMO_SCRIPT_TOKEN_BAD;
    }
    case RULE_WORD: {
      record_bytes(state, text, m.length);
      s->pos += m.length;
      return word_splitter(state, value, {text, m.length}).run();
    }
    default:
      record_bytes(state, text, m.length);
      s->pos += m.length;
      note_opener(lexer, m.token);
      return deliver(state, value, m.token, text, m.length);
    }
  }
}
