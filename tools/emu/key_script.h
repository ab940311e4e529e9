// Key scripts: what a user at the console would do, one step a line.
//   # a comment            (so are empty lines)
//   type TEXT              types TEXT, the rest of the line as it stands
//   key NAME...            presses keys by name (see keys.h)
//   wait TEXT              waits until TEXT shows on one of the terminals
//   screen NAME            dumps the screens of all terminals under NAME
//   quit                   ends the run
// The run also ends when the loader next waits for a key after the last
// step.
#ifndef LUMO_EMU_KEY_SCRIPT_H
#define LUMO_EMU_KEY_SCRIPT_H

#include "platform/host/fake_firmware.h"

#include <deque>
#include <string>
#include <vector>

struct emu_step {
  enum class kind { keys, wait, screen, quit };
  kind what;
  std::vector<lumo_host_key> keys; // for keys
  std::string text;                // for wait and screen
  unsigned line;
};

// Reads a script; false with a message naming the line on a mistake.
bool emu_parse_key_script(const std::string &source, std::vector<emu_step> *steps,
                          std::string *error);

// Plays a script, one key each time the loader finds no key waiting.
class emu_key_player {
public:
  // A wait gives up after this many polls without finding its text.
  static constexpr unsigned long wait_limit = 2000000;

  struct action {
    enum class kind { key, none, dump, stop, fail };
    kind what;
    lumo_host_key key; // for key
    std::string text;  // the dump's name, or why the script failed
  };

  explicit emu_key_player(std::vector<emu_step> steps) : steps_(std::move(steps)) {}

  // What to do at this poll.  `shows' tells whether a text is on a screen
  // now; `changed' whether any screen changed since the last poll.  A dump
  // is asked for once; call again for what follows it.
  template <typename Shows> action poll(bool changed, Shows &&shows);

  bool finished() const { return next_ >= steps_.size() && keys_.empty(); }
  // The step being played, for messages.
  const emu_step *current() const {
    return next_ < steps_.size() ? &steps_[next_] : nullptr;
  }

private:
  std::vector<emu_step> steps_;
  size_t next_ = 0;
  std::deque<lumo_host_key> keys_;
  unsigned long waited_ = 0;
  bool looked_ = false;
};

template <typename Shows>
emu_key_player::action emu_key_player::poll(bool changed, Shows &&shows) {
  for (;;) {
    if (!keys_.empty()) {
      action a{action::kind::key, keys_.front(), {}};
      keys_.pop_front();
      return a;
    }
    if (next_ >= steps_.size())
      return {action::kind::stop, {}, {}};
    const emu_step &step = steps_[next_];
    switch (step.what) {
    case emu_step::kind::keys:
      keys_.assign(step.keys.begin(), step.keys.end());
      next_++;
      continue;
    case emu_step::kind::screen:
      next_++;
      return {action::kind::dump, {}, step.text};
    case emu_step::kind::quit:
      next_ = steps_.size();
      return {action::kind::stop, {}, {}};
    case emu_step::kind::wait:
      // Screens only need a new look after they changed.
      if ((changed || !looked_) && shows(step.text)) {
        looked_ = false;
        waited_ = 0;
        next_++;
        continue;
      }
      looked_ = true;
      if (++waited_ > wait_limit)
        return {action::kind::fail,
                {},
                "line " + std::to_string(step.line) + ": `" + step.text +
                    "' did not show"};
      return {action::kind::none, {}, {}};
    }
  }
}

#endif
