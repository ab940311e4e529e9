// lumo-script-check [--commands FILE] [FILE...]: configuration files read
// as normal mode reads them, line by line through the loader's own lexer
// and grammar built for the host, but never run.  Each syntax error is
// printed as FILE:LINE: MESSAGE (the line the parser stood on, as the
// loader names it) and makes the exit status 1.  Warnings, which do not:
// a menuentry or submenu without a body, and a command that neither the
// kernel, a plug-in of the command list nor a function of the file
// registers.  A warning names the line its command stands on.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>
#include <lumo/term.h>

#include "tools/common/host_heap.h"
#include "tools/common/usage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr char tool[] = "lumo-script-check";
constexpr char usage_line[] = "[--commands FILE] [FILE...]";

// The file being read: its lines as normal mode's reader hands them out,
// without carriage returns, lines starting with '#' counted but skipped.
struct config_text {
  std::string bytes;
  size_t at = 0;      // where the next line starts
  size_t line_at = 0; // where the line handed out last starts
  lumo_script_source source;
};

lumo_err_t next_line(char **line, int, void *data) {
  auto *text = static_cast<config_text *>(data);
  for (;;) {
    *line = nullptr;
    if (text->at >= text->bytes.size())
      return LUMO_ERR_NONE;
    size_t end = text->bytes.find('\n', text->at);
    if (end == std::string::npos)
      end = text->bytes.size();
    std::string raw;
    text->line_at = text->at;
    for (size_t i = text->at; i < end; i++)
      if (text->bytes[i] != '\r')
        raw += text->bytes[i];
    text->at = end + 1;
    text->source.line++;
    if (!raw.empty() && raw[0] == '#')
      continue;
    // The loader's lines end at a NUL, as a C string does.
    *line = lumo_strdup(raw.c_str());
    return lumo_errno;
  }
}

// The loader prints a parse error as "error: MESSAGE.\n"; the message
// names the file and line already.
int error_count;
std::string printed;

void collect_output(const char *s) {
  printed += s;
  size_t end;
  while ((end = printed.find('\n')) != std::string::npos) {
    std::string line = printed.substr(0, end);
    printed.erase(0, end + 1);
    const std::string head = "error: ";
    if (line.compare(0, head.size(), head) == 0) {
      line.erase(0, head.size());
      if (!line.empty() && line.back() == '.')
        line.pop_back();
      error_count++;
    }
    std::printf("%s\n", line.c_str());
  }
}

struct checker {
  std::set<std::string> commands; // empty: commands are not checked
  const char *name;
  int warnings = 0;

  void warn(uint32_t line, const std::string &message) {
    std::printf("%s:%u: warning: %s\n", name, unsigned(line), message.c_str());
    warnings++;
  }
};

// A command line: its first word when that is plain text, its blocks,
// and what the first word names.
struct statement {
  uint32_t line;
  std::string command; // empty when the first word is not plain text
  bool has_block;
};

void walk(const lumo_script_cmd *cmd, uint32_t line, std::vector<statement> *out);

// The statements come out in the order of the text: a command line before
// the commands of its blocks.
void walk_words(const lumo_script_arglist *words, uint32_t line,
                std::vector<statement> *out) {
  statement s = {line, "", false};
  if (words && words->word && !words->word->next && words->word->kind == PART_TEXT)
    s.command = words->word->text;
  for (const lumo_script_arglist *w = words; w; w = w->next)
    for (const lumo_script_arg *a = w->word; a; a = a->next)
      s.has_block = s.has_block || a->kind == PART_BLOCK;
  out->push_back(s);
  for (const lumo_script_arglist *w = words; w; w = w->next)
    for (const lumo_script_arg *a = w->word; a; a = a->next)
      if (a->kind == PART_BLOCK && a->block_script)
        walk(a->block_script->root, line, out);
}

void walk(const lumo_script_cmd *cmd, uint32_t line, std::vector<statement> *out) {
  if (!cmd)
    return;
  switch (cmd->kind) {
  case LUMO_SCRIPT_CMD_LINE:
    walk_words(reinterpret_cast<const lumo_script_cmdline *>(cmd)->words, line, out);
    break;
  case LUMO_SCRIPT_CMD_LIST:
    for (const lumo_script_cmd *c = cmd->next; c; c = c->next)
      walk(c, line, out);
    break;
  case LUMO_SCRIPT_CMD_IF: {
    auto *i = reinterpret_cast<const lumo_script_cmdif *>(cmd);
    walk(i->condition, line, out);
    walk(i->then_part, line, out);
    walk(i->else_part, line, out);
    break;
  }
  case LUMO_SCRIPT_CMD_FOR: {
    auto *f = reinterpret_cast<const lumo_script_cmdfor *>(cmd);
    walk(f->body, line, out);
    break;
  }
  case LUMO_SCRIPT_CMD_WHILE: {
    auto *w = reinterpret_cast<const lumo_script_cmdwhile *>(cmd);
    walk(w->condition, line, out);
    walk(w->body, line, out);
    break;
  }
  }
}

// The tree keeps no lines: each command is found in the statement's text,
// in order, as a word of its own (not inside a quoted title), and takes the
// line it is found on; the first line is first.  Comment lines are blanked
// first, so that a command named in a comment is not taken for the one run.
void place(std::vector<statement> *statements, std::string raw, uint32_t first) {
  for (size_t at = 0; at < raw.size(); at = raw.find('\n', at) + 1) {
    size_t text = raw.find_first_not_of(" \t", at);
    size_t end = std::min(raw.find('\n', at), raw.size());
    if (text < end && raw[text] == '#')
      std::fill(raw.begin() + long(text), raw.begin() + long(end), ' ');
    if (end == raw.size())
      break;
  }
  auto separates = [](char c) { return std::strchr(" \t\n;{}()&|", c) != nullptr; };
  size_t cursor = 0;
  for (statement &s : *statements) {
    for (size_t at = s.command.empty() ? std::string::npos : raw.find(s.command, cursor);
         at != std::string::npos; at = raw.find(s.command, at + 1)) {
      size_t after = at + s.command.size();
      if ((at == 0 || separates(raw[at - 1])) &&
          (after == raw.size() || separates(raw[after]))) {
        cursor = after;
        break;
      }
    }
    size_t upto = std::min(cursor, raw.size());
    s.line = first + uint32_t(std::count(raw.begin(), raw.begin() + long(upto), '\n'));
  }
}

void forget_functions() {
  while (lumo_script_function_list)
    lumo_script_function_remove(lumo_script_function_list->name);
}

// Parses the whole text; the statements and the functions it defines are
// checked once all are known, as a menu entry may call a function defined
// after it.
void check_text(checker *c, config_text *text) {
  std::vector<statement> statements;
  std::set<std::string> functions;
  for (;;) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    char *line;
    if (next_line(&line, 0, text) != LUMO_ERR_NONE || !line)
      break;
    uint32_t first = text->source.line;
    size_t start = text->line_at;
    lumo_script *s = lumo_script_parse_source(line, next_line, text, &text->source);
    lumo_free(line);
    std::vector<statement> found;
    if (s)
      walk(s->root, first, &found);
    lumo_script_free(s);
    // Bodies of the functions this statement defined.
    for (lumo_script_function *f = lumo_script_function_list; f; f = f->next)
      if (functions.insert(f->name).second)
        walk(f->func ? f->func->root : nullptr, first, &found);
    size_t end = std::min(text->at, text->bytes.size());
    place(&found, text->bytes.substr(start, end - start), first);
    statements.insert(statements.end(), found.begin(), found.end());
  }
  lumo_print_error();
  lumo_errno = LUMO_ERR_NONE;
  forget_functions();
  for (const statement &s : statements) {
    if ((s.command == "menuentry" || s.command == "submenu") && !s.has_block)
      c->warn(s.line, "`" + s.command + "' without a body");
    if (!s.command.empty() && !c->commands.empty() && !c->commands.count(s.command) &&
        !functions.count(s.command))
      c->warn(s.line, "unknown command `" + s.command + "'");
  }
}

// The names of command.lst ("name: plug-in", a '*' in front of commands
// registered with a priority).
bool read_command_list(const std::filesystem::path &path, std::set<std::string> *names) {
  std::ifstream in(path);
  if (!in)
    return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      continue;
    names->insert(line.substr(line[0] == '*' ? 1 : 0, colon - (line[0] == '*' ? 1 : 0)));
  }
  return true;
}

// The command list of an installed tree (lib/lumo/i386-efi beside bin)
// or of the build tree the tool was built in (i386-efi beside tools).
std::filesystem::path default_command_list() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return {};
  std::filesystem::path up = exe.parent_path().parent_path();
  for (const auto &candidate :
       {up / "lib/lumo/i386-efi/command.lst", up / "i386-efi/command.lst"})
    if (std::filesystem::exists(candidate, error))
      return candidate;
  return {};
}

void help() {
  std::printf("Usage: %s %s\n"
              "Check LUMO configuration files with the loader's own parser, without\n"
              "running them; `-' or no FILE reads standard input.  Each syntax error is\n"
              "printed as FILE:LINE: MESSAGE and makes the exit status 1.  Warnings:\n"
              "a menuentry or submenu without a body, and a command that no shipped\n"
              "plug-in registers.\n"
              "  --commands FILE  the command list (command.lst) to check commands\n"
              "                   against; by default the one installed with the tool\n",
              tool, usage_line);
}

} // namespace

int main(int argc, char **argv) {
  std::filesystem::path list;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (arg == "--help") {
      help();
      return 0;
    }
    if (arg == "--commands") {
      if (i + 1 >= argc)
        return lumo_tools::usage_error(tool, usage_line, "--commands needs a file");
      list = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return lumo_tools::usage_error(tool, usage_line, "unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty())
    files.push_back("-");

  if (!lumo_tools::add_heap(tool))
    return 1;
  lumo_xputs = collect_output;

  checker c;
  if (list.empty())
    list = default_command_list();
  if (list.empty()) {
    std::fprintf(stderr, "%s: no command list found; commands are not checked\n", tool);
  } else if (!read_command_list(list, &c.commands)) {
    std::fprintf(stderr, "%s: cannot read %s\n", tool, list.c_str());
    return 1;
  } else {
    lumo_register_core_commands();
    for (lumo_command_t cmd = lumo_command_list; cmd; cmd = cmd->next)
      c.commands.insert(cmd->name);
  }

  bool unreadable = false;
  for (const std::string &file : files) {
    config_text text;
    c.name = file == "-" ? "<stdin>" : file.c_str();
    if (file == "-") {
      text.bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, file.c_str(),
                     std::strerror(errno));
        unreadable = true;
        continue;
      }
      text.bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.source = {c.name, 0};
    check_text(&c, &text);
  }
  std::fflush(stdout);
  return error_count > 0 || unreadable ? 1 : 0;
}
