// The lexer state: input chunks pulled on demand, the text of the part
// being built and block recording.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/script.h>

#include "lexer_internal.h"

namespace {

// Feeds the token scanner one heap chunk at a time and keeps two growing buffers beside it, one
// for the word part being built and one for the raw text of open blocks. When the scanner runs off
// a chunk, lumo_script_lexer_yywrap replaces it with the next line, joined to any held-back word.
// All of this hangs off state->lexer, which lumo_script_lexer_init sets up and
// lumo_script_lexer_fini releases. Failures go through lumo_script_yyerror, whose count stops the
// scanner and makes the parse fail.
constexpr uint32_t part_initial_size = 32;
constexpr int32_t record_initial_size = 256;

void record_discard(lumo_lexer_state *lexer) {
  lumo_free(lexer->record_buf);
  lexer->record_buf = nullptr;
  lexer->record_used = 0;
  lexer->record_size = 0;
}

// Puts text in front of the pending word (if any) and a newline after it
// when it has none; owns nothing of its arguments.
char *make_chunk(lumo_parse_state *state, const char *pending, const char *line,
                 lumo_size_t *length) {
  lumo_size_t line_len = lumo_strlen(line);
  bool add_newline = line_len == 0 || line[line_len - 1] != '\n';
  lumo_size_t with_room;
  if (lumo::add_overflow(line_len, 2, &with_room)) {
    lumo_script_yyerror(state, "overflow is detected");
    return nullptr;
  }
  lumo_size_t pending_len = pending ? lumo_strlen(pending) : 0;
  lumo_size_t size;
  if (lumo::add_overflow(pending_len, with_room, &size)) {
    lumo_script_yyerror(state, "overflow is detected");
    return nullptr;
  }
  auto *chunk = static_cast<char *>(lumo_malloc(size));
  if (!chunk) {
    lumo_script_yyerror(state, "out of memory");
    return nullptr;
  }
  lumo_memmove(chunk, pending, pending_len);
  lumo_memmove(chunk + pending_len, line, line_len);
  lumo_size_t used = pending_len + line_len;
  if (add_newline)
    chunk[used++] = '\n';
  chunk[used] = 0;
  *length = used;
  return chunk;
}

} // namespace

namespace lumo::script {

void part_reset(lumo_lexer_state *lexer) {
  // part_used counts the terminator, so an empty part has length 1 and part_text must already be
  // allocated.
  lexer->part_used = 1;
  lexer->part_text[0] = 0;
}

bool part_append(lumo_parse_state *state, const char *text, lumo_size_t n) {
  lumo_lexer_state *lexer = state->lexer;
  if (lexer->part_used + n >= lexer->part_size) {
    // Doubling the larger of the two always makes room in one step: part_size 32, part_used 20 and
    // n 40 give 80 bytes for the 60 needed.
    uint32_t grown = lexer->part_size > n ? lexer->part_size : n;
    if (lumo::mul_overflow(grown, 2U, &grown)) {
      lumo_script_yyerror(state, "overflow is detected");
      return false;
    }
    auto *bigger = static_cast<char *>(lumo_realloc(lexer->part_text, grown));
    if (!bigger) {
      lumo_script_yyerror(state, nullptr);
      return false;
    }
    lexer->part_text = bigger;
    lexer->part_size = grown;
  }
  // Starts on the old terminator, so successive pieces join into one string.
  lumo_memmove(lexer->part_text + lexer->part_used - 1, text, n);
  lexer->part_used += n;
  lexer->part_text[lexer->part_used - 1] = 0;
  return true;
}

void record_bytes(lumo_parse_state *state, const char *text, lumo_size_t n) {
  lumo_lexer_state *lexer = state->lexer;
  if (lexer->record_depth <= 0 || !lexer->record_buf)
    return;
  int32_t needed;
  if (lumo::add_overflow(lexer->record_used, n, &needed)) {
    record_discard(lexer);
    lumo_script_yyerror(state, "overflow is detected");
    return;
  }
  if (needed >= lexer->record_size) {
    int32_t larger = lexer->record_size > int32_t(n) ? lexer->record_size : int32_t(n);
    int32_t grown;
    char *bigger = nullptr;
    if (!lumo::mul_overflow(larger, 2, &grown))
      bigger = static_cast<char *>(lumo_realloc(lexer->record_buf, grown));
    if (!bigger) {
      record_discard(lexer);
      lumo_script_yyerror(state, nullptr);
      return;
    }
    lexer->record_buf = bigger;
    lexer->record_size = grown;
  }
  lumo_memmove(lexer->record_buf + lexer->record_used, text, n);
  lexer->record_used = needed;
}

} // namespace lumo::script

lumo_lexer_state *lumo_script_lexer_init(lumo_parse_state *state, const char *text,
                                         lumo_getline_fn getline, void *getline_data) {
  auto *lexer = static_cast<lumo_lexer_state *>(lumo_zalloc(sizeof(lumo_lexer_state)));
  if (!lexer)
    return nullptr;
  lexer->part_text = static_cast<char *>(lumo_malloc(part_initial_size));
  if (!lexer->part_text) {
    lumo_free(lexer);
    return nullptr;
  }
  lexer->part_size = part_initial_size;
  lumo::script::part_reset(lexer);
  lexer->getline = getline;
  lexer->getline_data = getline_data;

  state->lexer = lexer;
  if (lumo_script_lexer_yywrap(state, text ? text : "\n") != 0) {
    lumo_script_lexer_fini(lexer);
    state->lexer = nullptr;
    return nullptr;
  }
  return lexer;
}

// Also used on a half-built lexer: the zeroed allocation leaves unfilled pointers null. It does
// not clear state->lexer.
void lumo_script_lexer_fini(lumo_lexer_state *lexer) {
  if (!lexer)
    return;
  lumo_free(lexer->scanner.chunk);
  lumo_free(lexer->pending);
  lumo_free(lexer->record_buf);
  lumo_free(lexer->part_text);
  lumo_free(lexer);
}

// The outermost construct is the one error messages name.
void lumo_script_lexer_ref(lumo_lexer_state *lexer) {
  if (lexer->open_count++ == 0) {
    lexer->construct = lexer->opener;
    lexer->construct_line = lexer->opener_line;
  }
}

void lumo_script_lexer_deref(lumo_lexer_state *lexer) { lexer->open_count--; }

int lumo_script_lexer_yywrap(lumo_parse_state *state, const char *text) {
  lumo_lexer_state *lexer = state->lexer;
  if (lexer->open_count == 0 && !text && !lexer->pending)
    return 1;

  char *line = nullptr;
  if (text) {
    line = lumo_strdup(text);
  } else if (lexer->getline) {
    lexer->getline(&line, 1, lexer->getline_data);
    // No line and no error: the source has run dry (end of file, or a
    // continuation the user abandoned), which is input ending early, not
    // an allocation failure.
    if (!line && lumo_errno == LUMO_ERR_NONE) {
      lumo_script_yyerror(state, "unexpected end of file");
      return 1;
    }
  } else {
    lumo_script_yyerror(state, "unexpected end of file");
    return 1;
  }
  if (!line) {
    lumo_script_yyerror(state, "out of memory");
    return 1;
  }

  lumo_size_t length = 0;
  char *chunk = make_chunk(state, lexer->pending, line, &length);
  lumo_free(line);
  if (!chunk)
    return 1;
  lexer->chunk_joined = lexer->pending != nullptr;
  lumo_free(lexer->pending);
  lexer->pending = nullptr;
  lumo_free(lexer->scanner.chunk);
  lexer->scanner.chunk = chunk;
  lexer->scanner.length = length;
  lexer->scanner.pos = 0;
  return 0;
}

int32_t lumo_script_lexer_record_start(lumo_parse_state *state) {
  lumo_lexer_state *lexer = state->lexer;
  lexer->record_depth++;
  // Nested blocks share one buffer. If 5 bytes are recorded when an inner block starts, its offset
  // is 5; stopping at 12 copies bytes 5 to 11.
  if (lexer->record_buf)
    return lexer->record_used;
  lexer->record_used = 0;
  lexer->record_buf = static_cast<char *>(lumo_malloc(record_initial_size));
  if (!lexer->record_buf) {
    lexer->record_size = 0;
    lumo_script_yyerror(state, nullptr);
    return 0;
  }
  lexer->record_size = record_initial_size;
  return 0;
}

char *lumo_script_lexer_record_stop(lumo_parse_state *state, int32_t offset) {
  lumo_lexer_state *lexer = state->lexer;
  if (lexer->record_depth == 0)
    return nullptr;
  lexer->record_depth--;
  if (!lexer->record_buf)
    return nullptr;

  // A recording discarded and started again may be shorter than offset.
  int32_t count = offset < lexer->record_used ? lexer->record_used - offset : 0;
  auto *copy = static_cast<char *>(lumo_script_malloc(state, lumo_size_t(count) + 1));
  if (copy) {
    int32_t i = 0;
    for (; i < count && lexer->record_buf[offset + i]; i++)
      copy[i] = lexer->record_buf[offset + i];
    copy[i] = 0;
  }
  if (lexer->record_depth == 0)
    record_discard(lexer);
  return copy;
}

void lumo_script_lexer_record(lumo_parse_state *state, const char *text) {
  lumo::script::record_bytes(state, text, lumo_strlen(text));
}
