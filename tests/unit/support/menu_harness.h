// Running menus in tests: the normal and boot plug-ins started in a fresh
// variable context and command registry, printed text collected, keys
// from a queue, a clock that moves on by itself, and commands that leave
// a trace of what ran.  The heap must be as full afterwards as before.
#ifndef LUMO_TESTS_SUPPORT_MENU_HARNESS_H
#define LUMO_TESTS_SUPPORT_MENU_HARNESS_H 1

#include <gtest/gtest.h>
#include <lumo/command.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/loader.h>
#include <lumo/menu.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/script.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include <deque>
#include <string>

#include "support/env_scope.h"
#include "support/output_capture.h"
#include "tests/support/heap_usage.h"

LUMO_EXTERN_C void lumo_mod_init_normal(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_normal(void);
LUMO_EXTERN_C void lumo_mod_init_boot(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_boot(void);

// Keys from a queue; 0 (nothing pressed) once it is empty.  A loop that
// keeps polling long after the queue ran dry is ended: the input then
// answers Escape and normal mode is asked to exit, and starved is set.
class KeyQueue {
public:
  static constexpr int idle_limit = 20000;

  KeyQueue() : saved_(lumo_term_inputs) {
    state() = {};
    term_.name = "queue";
    term_.getkey = getkey;
    lumo_term_inputs = &term_;
  }
  ~KeyQueue() { lumo_term_inputs = saved_; }
  KeyQueue(const KeyQueue &) = delete;
  KeyQueue &operator=(const KeyQueue &) = delete;

  void press(std::initializer_list<int> keys) {
    for (int k : keys)
      state().keys.push_back(k);
  }
  bool starved() const { return state().starved; }
  size_t left() const { return state().keys.size(); }

private:
  struct State {
    std::deque<int> keys;
    int idle = 0;
    bool starved = false;
  };
  static State &state() {
    static State s;
    return s;
  }
  static int getkey(lumo_term_input *) {
    State &s = state();
    if (!s.keys.empty()) {
      int k = s.keys.front();
      s.keys.pop_front();
      return k;
    }
    if (s.starved || ++s.idle > idle_limit) {
      s.starved = true;
      lumo_normal_exit_level = 1;
      return LUMO_TERM_ESC;
    }
    return 0;
  }

  lumo_term_input term_ = {};
  lumo_term_input_t saved_;
};

// Every reading of the clock is 100 ms after the one before.
class SteppingClock {
public:
  SteppingClock() {
    now() = 0;
    lumo_install_get_time_ms(tick);
  }
  ~SteppingClock() { lumo_install_get_time_ms(nullptr); }
  SteppingClock(const SteppingClock &) = delete;
  SteppingClock &operator=(const SteppingClock &) = delete;

private:
  static uint64_t &now() {
    static uint64_t t;
    return t;
  }
  static uint64_t tick() { return now() += 100; }
};

// What the test commands did, in order: "mark A B" adds "A B;", the boot
// of an image loaded by "load" adds "boot;" and fails.
inline std::string &menu_trace() {
  static std::string trace;
  return trace;
}

inline lumo_err_t menu_test_mark(lumo_command_t, int argc, char **argv) {
  for (int i = 0; i < argc; i++)
    menu_trace() += std::string(i ? " " : "") + argv[i];
  menu_trace() += ";";
  return LUMO_ERR_NONE;
}

inline lumo_err_t menu_test_boot(void) {
  menu_trace() += "boot;";
  lumo_loader_unset();
  return lumo_error(LUMO_ERR_BAD_OS, "the image came back");
}

inline lumo_err_t menu_test_load(lumo_command_t, int, char **) {
  lumo_loader_set(menu_test_boot, nullptr, 0);
  return LUMO_ERR_NONE;
}

class HeapBalance {
public:
  HeapBalance() {
    lumo_disk_cache_invalidate_all();
    before_ = lumo_test_heap_free_bytes();
  }
  ~HeapBalance() {
    lumo_disk_cache_invalidate_all();
    EXPECT_EQ(lumo_test_heap_free_bytes(), before_) << "heap blocks lost";
  }

private:
  size_t before_;
};

class MenuHarness : public ::testing::Test {
protected:
  MenuHarness() : saved_outputs_(lumo_term_outputs) {
    lumo_term_outputs = nullptr;
    lumo_mod_init_normal(nullptr);
    lumo_mod_init_boot(nullptr);
    lumo_register_command("mark", menu_test_mark, nullptr, "");
    lumo_register_command("load", menu_test_load, nullptr, "");
    menu_trace().clear();
    capture_ = new OutputCapture;
  }
  ~MenuHarness() override {
    delete capture_;
    lumo_loader_unset();
    lumo_mod_fini_boot();
    lumo_mod_fini_normal();
    lumo_normal_exit_level = 0;
    lumo_term_outputs = saved_outputs_;
  }

  std::string printed() const { return OutputCapture::text(); }

  // The menu of the current context, made when missing, after the script
  // defined its entries.
  lumo_menu_t define(const std::string &script) {
    if (!lumo_env_get_menu())
      lumo_env_set_menu(static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu))));
    lumo_script_execute_sourcecode(script.c_str());
    return lumo_env_get_menu();
  }

  HeapBalance heap_;
  EnvScope env_;
  SteppingClock clock_;
  KeyQueue keys_;

private:
  lumo_term_output_t saved_outputs_;
  OutputCapture *capture_;
};

#endif
