// An input terminal fed from a queue, standing alone as the only active
// input while in scope.  An empty queue answers Enter, so a reader that
// asks for more than the test typed still finishes.
#ifndef LUMO_TESTS_SUPPORT_KEY_TERMINAL_H
#define LUMO_TESTS_SUPPORT_KEY_TERMINAL_H 1

#include <lumo/term.h>

#include <deque>
#include <string>

class KeyTerminal {
public:
  KeyTerminal() : saved_(lumo_term_inputs) {
    keys().clear();
    term_.name = "keys";
    term_.getkey = getkey;
    lumo_term_inputs = &term_;
  }
  ~KeyTerminal() { lumo_term_inputs = saved_; }
  KeyTerminal(const KeyTerminal &) = delete;
  KeyTerminal &operator=(const KeyTerminal &) = delete;

  void type(const std::string &s) {
    for (unsigned char c : s)
      keys().push_back(c);
  }
  void press(int key) { keys().push_back(key); }
  static std::deque<int> &keys() {
    static std::deque<int> queue;
    return queue;
  }

private:
  static int getkey(lumo_term_input *) {
    if (keys().empty())
      return '\r';
    int k = keys().front();
    keys().pop_front();
    return k;
  }

  lumo_term_input term_ = {};
  lumo_term_input_t saved_;
};

#endif
