// Parsing scripts in tests: a line source for continuation lines, a text
// form of syntax trees, and a parse that checks the heap is left as full
// as before once the result and every defined function are released.
#ifndef LUMO_TESTS_SUPPORT_SCRIPT_PARSE_H
#define LUMO_TESTS_SUPPORT_SCRIPT_PARSE_H 1

#include <gtest/gtest.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/script.h>

#include <string>
#include <vector>

#include "support/output_capture.h"
#include "tests/support/heap_usage.h"

// Hands out its lines one per call, then no line.
struct LineSource {
  std::vector<std::string> lines;
  size_t next = 0;

  static lumo_err_t getline(char **line, int, void *data) {
    auto *self = static_cast<LineSource *>(data);
    *line = self->next < self->lines.size()
                ? lumo_strdup(self->lines[self->next++].c_str())
                : nullptr;
    return LUMO_ERR_NONE;
  }
};

// A word: a lone text part as its text, otherwise its parts joined by '+',
// each as a kind letter and the text in parentheses; a block part also
// shows its script's tree after "=>".
std::string script_dump_cmd(const lumo_script_cmd *cmd);

inline std::string script_dump_word(const lumo_script_arg *word) {
  if (word && !word->next && word->kind == PART_TEXT)
    return word->text;
  std::string out;
  for (const lumo_script_arg *a = word; a; a = a->next) {
    static const char kinds[] = "VTIQDSB";
    if (a != word)
      out += '+';
    out += kinds[a->kind];
    out += '(';
    out += a->text;
    out += ')';
    if (a->kind == PART_BLOCK)
      out += "=>" + script_dump_cmd(a->block_script->root);
  }
  return out;
}

inline std::string script_dump_words(const lumo_script_arglist *list) {
  std::string out = "[";
  for (const lumo_script_arglist *w = list; w; w = w->next) {
    if (w != list)
      out += ' ';
    out += script_dump_word(w->word);
  }
  return out + "]";
}

// Command lines as [words], lists as {a; b}, and (if C T E), (for x [items]
// B), (while C B), (until C B), with - for an absent part.
inline std::string script_dump_cmd(const lumo_script_cmd *cmd) {
  if (!cmd)
    return "-";
  switch (cmd->kind) {
  case LUMO_SCRIPT_CMD_LINE:
    return script_dump_words(reinterpret_cast<const lumo_script_cmdline *>(cmd)->words);
  case LUMO_SCRIPT_CMD_LIST: {
    std::string out = "{";
    for (const lumo_script_cmd *c = cmd->next; c; c = c->next)
      out += (c == cmd->next ? "" : "; ") + script_dump_cmd(c);
    return out + "}";
  }
  case LUMO_SCRIPT_CMD_IF: {
    auto *i = reinterpret_cast<const lumo_script_cmdif *>(cmd);
    return "(if " + script_dump_cmd(i->condition) + " " + script_dump_cmd(i->then_part) +
           " " + script_dump_cmd(i->else_part) + ")";
  }
  case LUMO_SCRIPT_CMD_FOR: {
    auto *f = reinterpret_cast<const lumo_script_cmdfor *>(cmd);
    return "(for " + script_dump_word(f->variable) + " " + script_dump_words(f->items) +
           " " + script_dump_cmd(f->body) + ")";
  }
  case LUMO_SCRIPT_CMD_WHILE: {
    auto *w = reinterpret_cast<const lumo_script_cmdwhile *>(cmd);
    return std::string(w->is_until ? "(until " : "(while ") +
           script_dump_cmd(w->condition) + " " + script_dump_cmd(w->body) + ")";
  }
  }
  return "?";
}

struct ParseOutcome {
  bool accepted = false;
  std::string tree;      // of the root, when accepted
  std::string output;    // everything printed, error messages included
  std::string functions; // name=body of each function, in table order
};

// Parses, releases everything (the script, then every function) and
// checks that the heap is as full as before.  Deeply nested trees are
// better not dumped.
inline ParseOutcome script_parse_checked(const char *text, LineSource *source = nullptr,
                                         bool dump = true) {
  ParseOutcome r;
  size_t before = lumo_test_heap_free_bytes();
  {
    OutputCapture out;
    lumo_script *s =
        lumo_script_parse(text, source ? LineSource::getline : nullptr, source);
    r.output = out.text();
    r.accepted = s != nullptr;
    if (s && dump)
      r.tree = script_dump_cmd(s->root);
    lumo_script_free(s);
  }
  while (lumo_script_function *f = lumo_script_function_list) {
    r.functions += std::string(r.functions.empty() ? "" : " ") + f->name + "=" +
                   script_dump_cmd(f->func->root);
    lumo_script_function_remove(f->name);
  }
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_test_heap_free_bytes(), before)
      << "heap blocks lost: " << std::string(text).substr(0, 80);
  return r;
}

#endif
