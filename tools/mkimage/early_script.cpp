#include "early_script.h"

#include <algorithm>

namespace mkimage {
namespace {

// White space as the kernel's splitter has it; a line feed also ends a
// command, outside quotes.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

// A word the splitter gives back unchanged: bare when it holds nothing the
// splitter treats specially, else in single quotes, inside which only a
// single quote is special.  False for a text that holds one, or a line end.
bool script_word(const std::string &text, std::string &word) {
  if (text.find_first_of("'\n") != std::string::npos)
    return false;
  if (text.find_first_of(" \t\r\"$\\") == std::string::npos)
    word = text;
  else
    word = "'" + text + "'";
  return true;
}

// Splits a script into commands and words the way the kernel's rescue
// executor does, keeping only what tells which command runs.
class Splitter {
public:
  explicit Splitter(const std::string &text) : text_(text) {}

  std::vector<std::string> commands() {
    for (i_ = 0; i_ < text_.size(); i_++)
      step(text_[i_]);
    end_command();
    return names_;
  }

private:
  enum class state { text, escape, single_quoted, double_quoted };

  void step(char c) {
    switch (state_) {
    case state::escape:
      // A backslash at a line end carries the command on; the line feed
      // itself is not kept.
      if (c != '\n') {
        append(c);
        state_ = state::text;
      }
      return;
    case state::single_quoted:
      if (c == '\'')
        state_ = state::text;
      else if (c != '\n')
        append(c);
      return;
    case state::double_quoted:
      if (c == '"')
        state_ = state::text;
      else if (c == '$')
        variable(true);
      else if (c != '\n')
        append(c);
      return;
    case state::text:
      break;
    }
    switch (c) {
    case '\'':
      state_ = state::single_quoted;
      break;
    case '"':
      state_ = state::double_quoted;
      break;
    case '\\':
      state_ = state::escape;
      break;
    case '$':
      variable(false);
      break;
    case '\n':
      end_command();
      break;
    default:
      if (is_blank(c))
        end_word();
      else
        append(c);
    }
  }

  // A variable reference: its value is not known here, so the word is not
  // either.  As in the kernel, a name without braces ends at the first
  // character that cannot be part of one, which is then taken as it is: a
  // blank ends the word, a line end the command, a double quote closes
  // the quote it stands in, anything else is text.  Inside braces, or
  // right after the name, a line end ends the command even inside quotes.
  void variable(bool quoted) {
    dynamic_ = true;
    // A dollar sign at a line end takes its name from the next line.
    while (i_ + 1 < text_.size() && text_[i_ + 1] == '\n')
      i_++;
    if (i_ + 1 >= text_.size())
      return;
    if (text_[i_ + 1] == '{') {
      size_t close = text_.find_first_of("}\n", i_ + 2);
      if (close == std::string::npos) {
        i_ = text_.size();
        return;
      }
      i_ = close;
      if (text_[close] == '\n')
        end_command();
      return;
    }
    i_ += 2; // the first character of the name is taken whatever it is
    while (i_ < text_.size() && is_name_char(text_[i_]))
      i_++;
    if (i_ >= text_.size())
      return;
    const char after = text_[i_];
    if (after == '\n') {
      state_ = state::text;
      end_command();
    } else if (quoted) {
      if (after == '"')
        state_ = state::text;
    } else if (is_blank(after)) {
      end_word();
    }
  }

  void append(char c) { word_ += c; }

  void end_word() {
    if (word_.empty() && !dynamic_)
      return;
    words_.push_back(dynamic_ ? std::string() : word_);
    dynamic_words_.push_back(dynamic_);
    word_.clear();
    dynamic_ = false;
  }

  void end_command() {
    end_word();
    state_ = state::text;
    const bool assignment = words_.size() == 1 && !dynamic_words_[0] &&
                            words_[0].find('=') != std::string::npos;
    if (!words_.empty() && !dynamic_words_[0] && !words_[0].empty() && !assignment &&
        std::find(names_.begin(), names_.end(), words_[0]) == names_.end())
      names_.push_back(words_[0]);
    words_.clear();
    dynamic_words_.clear();
  }

  const std::string &text_;
  size_t i_ = 0;
  state state_ = state::text;
  std::string word_;
  bool dynamic_ = false;
  std::vector<std::string> words_;
  std::vector<bool> dynamic_words_;
  std::vector<std::string> names_;
};

} // namespace

bool parse_prefix(const std::string &text, Prefix &prefix, std::string &error) {
  prefix = Prefix();
  const size_t close = text.rfind(')');
  std::string path = text;
  if (!text.empty() && text[0] == '(' && close != std::string::npos) {
    prefix.has_device = true;
    prefix.device = text.substr(1, close - 1);
    path = text.substr(close + 1);
  }
  if ((!prefix.has_device || !path.empty()) && (path.empty() || path[0] != '/')) {
    error = "the prefix `" + text +
            "' is not an absolute directory: give /DIR or (DEVICE)/DIR";
    return false;
  }
  while (!path.empty() && path.back() == '/')
    path.pop_back();
  prefix.path = path;
  return true;
}

bool shipped_early_script(const Prefix &prefix, std::string &script, std::string &error) {
  script.clear();
  if (prefix.has_device)
    return true;
  std::string config, directory;
  if (!script_word(prefix.path + "/lumo.cfg", config) ||
      !script_word(prefix.path, directory)) {
    error = "the prefix `" + prefix.path +
            "' holds a single quote or a line end, which the early script cannot carry";
    return false;
  }
  script =
      "search.file " + config + " root $root\n" + "set prefix=($root)" + directory + "\n";
  return true;
}

std::vector<std::string> script_commands(const std::string &script) {
  return Splitter(script).commands();
}

} // namespace mkimage
