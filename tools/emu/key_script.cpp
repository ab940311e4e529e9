/*
 * Turns the text of a key script into steps, one for each line that is neither blank nor a
 * comment. Key names and typed text become keystrokes here, so a misspelt key is reported by the
 * parser and not during play. Steps are appended to the caller's list, and the first mistake ends
 * the parse with the steps of earlier lines still in it.
 */
#include "key_script.h"

#include "keys.h"
#include "screen.h"

#include <sstream>

bool emu_parse_key_script(const std::string &source, std::vector<emu_step> *steps,
                          std::string *error) {
  std::istringstream in(source);
  std::string line;
  for (unsigned number = 1; std::getline(in, line); number++) {
    // Lets scripts with CRLF line ends work; the '\r' would otherwise become part of the text.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
      continue;
    const size_t word_end = line.find(' ', start);
    const std::string word = line.substr(start, word_end - start);
    // Just one space is dropped: "type", two spaces and "a" types a space and then a.
    const std::string rest =
        word_end == std::string::npos ? "" : line.substr(word_end + 1);
    const std::string where = "line " + std::to_string(number) + ": ";
    // The step starts out as quit, so a bare quit line needs no branch of its own below.
    emu_step step{emu_step::kind::quit, {}, {}, number};
    if (word == "type") {
      step.what = emu_step::kind::keys;
      for (char32_t c : emu_decode_utf8(rest))
        step.keys.push_back(emu_key_of_char(c));
    } else if (word == "key") {
      step.what = emu_step::kind::keys;
      std::istringstream names(rest);
      std::string name;
      while (names >> name) {
        lumo_host_key key;
        if (!emu_key_by_name(name, &key)) {
          *error = where + "no key is named `" + name + "'";
          return false;
        }
        step.keys.push_back(key);
      }
      if (step.keys.empty()) {
        *error = where + "`key' needs key names";
        return false;
      }
    } else if (word == "wait" || word == "screen") {
      step.what = word == "wait" ? emu_step::kind::wait : emu_step::kind::screen;
      step.text = rest;
      if (rest.empty()) {
        *error = where + "`" + word + "' needs " + (word == "wait" ? "a text" : "a name");
        return false;
      }
      if (step.what == emu_step::kind::screen &&
          rest.find_first_of("/ ") != std::string::npos) {
        *error = where + "a screen name is one word without `/'";
        return false;
      }
    } else if (word != "quit" || !rest.empty()) {
      *error = where + "cannot make sense of `" + line + "'";
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}
