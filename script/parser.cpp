// Parsing a script: the driver around the grammar, and the grammar's
// actions that give every braced block and function body a chain and a
// script of its own.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>

namespace {

void free_scripts(lumo_script *list) {
  while (list) {
    lumo_script *next = list->sibling;
    lumo_script_free(list);
    list = next;
  }
}

// Gives the enclosing level back its chain and its completed scripts, and
// returns what was gathered inside the frame.
void frame_end(lumo_parse_state *state, lumo_script_frame *frame,
               lumo_script_mem **inner_memory, lumo_script **inner_completed) {
  *inner_memory = lumo_script_mem_record_stop(state, frame->memory);
  *inner_completed = state->completed;
  state->completed = frame->completed;
}

// A script for the commands of a block or body, owning the chain and the
// scripts completed inside; without one they are released and the parse
// fails.
lumo_script *inner_script(lumo_parse_state *state, lumo_script_cmd *cmds,
                          lumo_script_mem *memory, lumo_script *children) {
  lumo_script *script = lumo_script_create(cmds, memory);
  if (!script) {
    lumo_script_mem_free(memory);
    free_scripts(children);
    lumo_script_yyerror(state, nullptr);
    return nullptr;
  }
  script->first_child = children;
  return script;
}

} // namespace

void lumo_script_frame_start(lumo_parse_state *state, lumo_script_frame *frame,
                             int record) {
  lumo_script_lexer_ref(state->lexer);
  frame->record_offset = record ? lumo_script_lexer_record_start(state) : 0;
  frame->memory = lumo_script_mem_record(state);
  frame->completed = state->completed;
  state->completed = nullptr;
}

lumo_script_arg *lumo_script_block_end(lumo_parse_state *state, lumo_script_frame *frame,
                                       lumo_script_cmd *cmds) {
  lumo_script_mem *memory;
  lumo_script *children;
  frame_end(state, frame, &memory, &children);

  // The recording ends with the closing brace; the text is what stands
  // between the braces.  No text means a failure already reported.
  char *text = lumo_script_lexer_record_stop(state, frame->record_offset);
  lumo_script_arg *part = nullptr;
  if (text) {
    char *brace = lumo_strrchr(text, '}');
    if (brace)
      *brace = 0;
    part = lumo_script_arg_add(state, nullptr, PART_BLOCK, text);
  }
  lumo_script *script = nullptr;
  if (part) {
    script = inner_script(state, cmds, memory, children);
  } else {
    lumo_script_mem_free(memory);
    free_scripts(children);
  }

  if (script) {
    lumo_script **tail = &state->completed;
    while (*tail)
      tail = &(*tail)->sibling;
    *tail = script;
    part->block_script = script;
  } else {
    part = nullptr;
  }
  lumo_script_lexer_deref(state->lexer);
  return part;
}

void lumo_script_function_end(lumo_parse_state *state, lumo_script_frame *frame,
                              lumo_script_arg *name, lumo_script_cmd *cmds) {
  lumo_script_mem *memory;
  lumo_script *children;
  frame_end(state, frame, &memory, &children);
  lumo_script *script = inner_script(state, cmds, memory, children);
  if (script && !lumo_script_function_create(name, script))
    lumo_script_free(script);
  lumo_script_lexer_deref(state->lexer);
}

// A failing parse discards open frames innermost first, so the chain and
// the completed scripts current now are the ones gathered inside this one.
void lumo_script_frame_discard(lumo_parse_state *state, lumo_script_frame *frame) {
  lumo_script_mem *memory;
  lumo_script *children;
  frame_end(state, frame, &memory, &children);
  lumo_script_mem_free(memory);
  free_scripts(children);
}

lumo_script *lumo_script_parse(const char *text, lumo_getline_fn getline,
                               void *getline_data) {
  return lumo_script_parse_source(text, getline, getline_data, nullptr);
}

lumo_script *lumo_script_parse_source(const char *text, lumo_getline_fn getline,
                                      void *getline_data,
                                      const lumo_script_source *source) {
  // A parse that cannot start fails as one that went wrong does: with its
  // error printed.
  lumo_script *parsed = lumo_script_create(nullptr, nullptr);
  if (!parsed) {
    lumo_print_error();
    return nullptr;
  }
  auto *state = static_cast<lumo_parse_state *>(lumo_zalloc(sizeof(lumo_parse_state)));
  if (!state) {
    lumo_free(parsed);
    lumo_print_error();
    return nullptr;
  }
  if (!lumo_script_lexer_init(state, text, getline, getline_data)) {
    lumo_free(state);
    lumo_free(parsed);
    lumo_print_error();
    return nullptr;
  }
  state->lexer->source = source;

  if (lumo_script_yyparse(state) == 0 && state->error_count == 0) {
    parsed->memory = state->current_memory;
    parsed->root = state->result;
    parsed->first_child = state->completed;
  } else {
    lumo_script_mem_free(state->current_memory);
    free_scripts(state->completed);
    lumo_free(parsed);
    parsed = nullptr;
  }
  lumo_script_lexer_fini(state->lexer);
  lumo_free(state);
  return parsed;
}
