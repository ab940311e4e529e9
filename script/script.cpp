// The syntax tree: every node of one parse comes from one chain of small
// blocks, released in one sweep with the script that owns it.  The error
// report of a parse is here too, below the lexer and the grammar, which
// report through it as well.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/script.h>

namespace {

// Builds the command tree out of nodes that are never freed one by one: lumo_script_malloc links
// each allocation into state->current_memory, and lumo_script_mem_free releases the whole chain.
// Entering a block sets the current chain aside and starts an empty one, so the block's nodes can
// go to a script of their own. The builders return null or the unchanged list when memory runs
// out, but the error count has then been raised and the parse is rejected. Scripts themselves are
// separate allocations, joined into a tree through first_child and sibling.
template <typename T> T *tree_alloc(lumo_parse_state *state) {
  return static_cast<T *>(lumo_script_malloc(state, sizeof(T)));
}

// Puts the file and line in front of the pending error; the first error of
// a parse also tells where the string or construct it ran into began.
void locate_error(const lumo_parse_state *state) {
  const lumo_lexer_state *lexer = state->lexer;
  if (!lexer || !lexer->source || lumo_errno == LUMO_ERR_NONE)
    return;
  char message[LUMO_MAX_ERROR_MSG_LEN];
  lumo_memmove(message, lumo_errmsg, sizeof message);
  message[sizeof message - 1] = '\0';
  const char *name = lexer->source->name;
  uint32_t line = lexer->source->line;
  if (state->error_count == 0 && lexer->pending && lexer->pending_quoted)
    lumo_error(lumo_errno, "%s:%u: %s: unterminated string started at line %u", name,
               unsigned(line), message, unsigned(lexer->pending_line));
  else if (state->error_count == 0 && lexer->open_count > 0 && lexer->construct)
    lumo_error(lumo_errno, "%s:%u: %s in `%s' started at line %u", name, unsigned(line),
               message, lexer->construct, unsigned(lexer->construct_line));
  else
    lumo_error(lumo_errno, "%s:%u: %s", name, unsigned(line), message);
}

} // namespace

void lumo_script_yyerror(lumo_parse_state *state, const char *message) {
  if (message)
    lumo_error(LUMO_ERR_INVALID_COMMAND, "%s", message);
  locate_error(state);
  lumo_print_error();
  state->error_count++;
}

// The block is not zeroed, so each builder must set every field it relies on.
void *lumo_script_malloc(lumo_parse_state *state, lumo_size_t size) {
  lumo_size_t total;
  if (lumo::add_overflow(size, sizeof(lumo_script_mem), &total)) {
    lumo_script_yyerror(state, "out of memory");
    return nullptr;
  }
  auto *mem = static_cast<lumo_script_mem *>(lumo_malloc(total));
  if (!mem) {
    // A tree with a node missing must not run: the parse fails.
    lumo_script_yyerror(state, nullptr);
    return nullptr;
  }
  lumo_dprintf("scripting", "malloc %p\n", static_cast<void *>(mem));
  mem->next = state->current_memory;
  state->current_memory = mem;
  // The caller gets the bytes just after the link header. That address was not returned by
  // lumo_malloc and must not be passed to lumo_free.
  return mem + 1;
}

void lumo_script_mem_free(lumo_script_mem *mem) {
  while (mem) {
    lumo_script_mem *next = mem->next;
    lumo_dprintf("scripting", "free %p\n", static_cast<void *>(mem));
    lumo_free(mem);
    mem = next;
  }
}

// The caller keeps the returned chain and hands it back to lumo_script_mem_record_stop; nested
// pairs must close innermost first.
lumo_script_mem *lumo_script_mem_record(lumo_parse_state *state) {
  lumo_script_mem *saved = state->current_memory;
  state->current_memory = nullptr;
  return saved;
}

lumo_script_mem *lumo_script_mem_record_stop(lumo_parse_state *state,
                                             lumo_script_mem *saved) {
  lumo_script_mem *gathered = state->current_memory;
  state->current_memory = saved;
  return gathered;
}

// On failure mem still belongs to the caller. On success the zeroed fields mean no children, no
// sibling and no holders.
lumo_script *lumo_script_create(lumo_script_cmd *cmd, lumo_script_mem *mem) {
  auto *script = static_cast<lumo_script *>(lumo_zalloc(sizeof(lumo_script)));
  if (!script)
    return nullptr;
  script->memory = mem;
  script->root = cmd;
  return script;
}

// Iterative, so that deeply nested blocks cannot exhaust the stack: the
// children still to be released wait on a list linked through sibling.
void lumo_script_free(lumo_script *script) {
  lumo_script *todo = script;
  // Keeps the root's siblings out of the sweep. It also drops the stale link of a child that
  // outlived its parent and is freed later.
  if (todo)
    todo->sibling = nullptr;
  while (todo) {
    lumo_script *s = todo;
    todo = s->sibling;
    // The script is not part of its own chain, so first_child can still be read after this.
    lumo_script_mem_free(s->memory);
    lumo_script *child = s->first_child;
    while (child) {
      // Read first, because queuing the child overwrites its sibling link.
      lumo_script *next = child->sibling;
      // A child still held elsewhere survives its parent with everything below it. With holders at
      // 1 the count drops to 0, and a later call on that child frees it.
      if (child->holders > 0) {
        child->holders--;
      } else {
        child->sibling = todo;
        todo = child;
      }
      child = next;
    }
    lumo_free(s);
  }
}

lumo_script_arg *lumo_script_arg_add(lumo_parse_state *state, lumo_script_arg *parts,
                                     lumo_script_arg_type_t kind, const char *text) {
  lumo_size_t len = lumo_strlen(text);
  lumo_size_t size;
  if (lumo::add_overflow(sizeof(lumo_script_arg) + 1, len, &size)) {
    lumo_script_yyerror(state, "out of memory");
    return parts;
  }
  auto *arg = static_cast<lumo_script_arg *>(lumo_script_malloc(state, size));
  if (!arg)
    return parts;
  arg->kind = kind;
  arg->text = reinterpret_cast<char *>(arg + 1);
  lumo_memmove(arg->text, text, len + 1);
  arg->block_script = nullptr;
  arg->next = nullptr;
  if (!parts)
    return arg;
  lumo_script_arg *last = parts;
  while (last->next)
    last = last->next;
  last->next = arg;
  return parts;
}

lumo_script_arglist *lumo_script_add_arglist(lumo_parse_state *state,
                                             lumo_script_arglist *list,
                                             lumo_script_arg *word) {
  lumo_dprintf("scripting", "arglist\n");
  auto *entry = tree_alloc<lumo_script_arglist>(state);
  if (!entry)
    return nullptr;
  entry->next = nullptr;
  entry->word = word;
  entry->count = 1;
  if (!list)
    return entry;
  // Only the head carries the number of words: after three calls it holds 3 and the other entries
  // hold 0.
  entry->count = 0;
  list->count++;
  lumo_script_arglist *last = list;
  while (last->next)
    last = last->next;
  last->next = entry;
  return list;
}

lumo_script_cmd *lumo_script_create_cmdline(lumo_parse_state *state,
                                            lumo_script_arglist *arglist) {
  lumo_dprintf("scripting", "cmdline\n");
  auto *cmd = tree_alloc<lumo_script_cmdline>(state);
  if (!cmd)
    return nullptr;
  cmd->cmd = {LUMO_SCRIPT_CMD_LINE, nullptr};
  cmd->words = arglist;
  // Callers handle every command through this embedded header, whatever the node type around it.
  return &cmd->cmd;
}

lumo_script_cmd *lumo_script_create_cmdif(lumo_parse_state *state, lumo_script_cmd *cond,
                                          lumo_script_cmd *on_true,
                                          lumo_script_cmd *on_false) {
  lumo_dprintf("scripting", "cmdif\n");
  auto *cmd = tree_alloc<lumo_script_cmdif>(state);
  if (!cmd)
    return nullptr;
  cmd->cmd = {LUMO_SCRIPT_CMD_IF, nullptr};
  cmd->condition = cond;
  cmd->then_part = on_true;
  cmd->else_part = on_false;
  return &cmd->cmd;
}

lumo_script_cmd *lumo_script_create_cmdfor(lumo_parse_state *state, lumo_script_arg *name,
                                           lumo_script_arglist *words,
                                           lumo_script_cmd *body) {
  lumo_dprintf("scripting", "cmdfor\n");
  auto *cmd = tree_alloc<lumo_script_cmdfor>(state);
  if (!cmd)
    return nullptr;
  cmd->cmd = {LUMO_SCRIPT_CMD_FOR, nullptr};
  cmd->variable = name;
  cmd->items = words;
  cmd->body = body;
  return &cmd->cmd;
}

lumo_script_cmd *lumo_script_create_cmdwhile(lumo_parse_state *state,
                                             lumo_script_cmd *cond, lumo_script_cmd *body,
                                             int is_until) {
  auto *cmd = tree_alloc<lumo_script_cmdwhile>(state);
  if (!cmd)
    return nullptr;
  cmd->cmd = {LUMO_SCRIPT_CMD_WHILE, nullptr};
  cmd->condition = cond;
  cmd->body = body;
  cmd->is_until = is_until;
  return &cmd->cmd;
}

lumo_script_cmd *lumo_script_append_cmd(lumo_parse_state *state, lumo_script_cmd *list,
                                        lumo_script_cmd *cmd) {
  lumo_dprintf("scripting", "append command\n");
  if (!cmd)
    return list;
  auto *members = reinterpret_cast<lumo_script_cmdlist *>(list);
  if (!members) {
    members = tree_alloc<lumo_script_cmdlist>(state);
    if (!members)
      return nullptr;
    members->cmd = {LUMO_SCRIPT_CMD_LIST, cmd};
    members->last = cmd;
    return &members->cmd;
  }
  members->last->next = cmd;
  members->last = cmd;
  return list;
}
