/*
 * Runs the terminal_output and terminal_input commands against fake terminals and checks which
 * list each terminal ends up on, which init and fini calls were made, and what was reported. The
 * fixture empties the global lists and registers the commands before each test, then undoes both.
 * A test fills the lists, runs a command by name through the fixture, and compares the lists from
 * the head together with the shared call log. Autoload entries, a module record and a USB polling
 * hook stand in for the ways a terminal that is not yet registered may be found.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/term.h>
#include <lumo/term_autoload.h>

#include <deque>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/output_capture.h"

LUMO_EXTERN_C void lumo_mod_init_terminal(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_terminal(void);

namespace {

using names = std::vector<std::string>;

// What the fake terminals' init and fini were asked to do, in order.
std::vector<std::string> calls;

// The call is logged before the outcome is decided, so a failed init still shows up in the
// expected calls. The name "broken" picks the failure.
template <typename T> lumo_err_t fake_init(T *term) {
  calls.push_back(std::string("init ") + term->name);
  if (std::string(term->name) == "broken")
    return lumo_error(LUMO_ERR_IO, "the device does not answer");
  return LUMO_ERR_NONE;
}

template <typename T> lumo_err_t fake_fini(T *term) {
  calls.push_back(std::string("fini ") + term->name);
  return LUMO_ERR_NONE;
}

template <typename T> names list_names(T *list) {
  names v;
  for (; list; list = list->next)
    v.push_back(list->name);
  return v;
}

class TerminalCommands : public ::testing::Test {
public:
  // The heads are saved before they are cleared, and the commands are registered last, once the
  // lists are empty. Clearing the log matters because it is a global that outlives a single test.
  void SetUp() override {
    saved_out = lumo_term_outputs;
    saved_out_disabled = lumo_term_outputs_disabled;
    saved_in = lumo_term_inputs;
    saved_in_disabled = lumo_term_inputs_disabled;
    saved_out_autoload = lumo_term_output_autoload;
    saved_in_autoload = lumo_term_input_autoload;
    saved_dl_head = lumo_dl_head;
    saved_poll_usb = lumo_term_poll_usb;
    lumo_term_outputs = lumo_term_outputs_disabled = nullptr;
    lumo_term_inputs = lumo_term_inputs_disabled = nullptr;
    lumo_term_output_autoload = lumo_term_input_autoload = nullptr;
    lumo_term_poll_usb = nullptr;
    calls.clear();
    lumo_mod_init_terminal(nullptr);
  }
  // The commands are unregistered first; then every saved global goes back, so no later test can
  // reach records owned by this fixture.
  void TearDown() override {
    lumo_mod_fini_terminal();
    lumo_term_outputs = saved_out;
    lumo_term_outputs_disabled = saved_out_disabled;
    lumo_term_inputs = saved_in;
    lumo_term_inputs_disabled = saved_in_disabled;
    lumo_term_output_autoload = saved_out_autoload;
    lumo_term_input_autoload = saved_in_autoload;
    lumo_dl_head = saved_dl_head;
    lumo_term_poll_usb = saved_poll_usb;
  }

  // Lists are given head first.
  void outputs(const names &active, const names &disabled) {
    place(active, &lumo_term_outputs);
    place(disabled, &lumo_term_outputs_disabled);
  }
  void place(const names &list, lumo_term_output_t *head) {
    // Each push goes to the head, so the names are walked backwards: for {"a", "b"}, b is pushed
    // first and a second, which leaves a before b.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      lumo_list_push_item(head, output(*it));
  }
  // The lists hold raw pointers to these records, and each record points into its stored name. A
  // deque keeps existing elements in place when it grows at the end; a vector could move them and
  // leave both kinds of pointer dangling.
  lumo_term_output *output(const std::string &name) {
    strings.push_back(name);
    lumo_term_output &t = output_records.emplace_back();
    t.name = strings.back().c_str();
    t.init = fake_init<lumo_term_output>;
    t.fini = fake_fini<lumo_term_output>;
    return &t;
  }
  lumo_term_input *input(const std::string &name) {
    strings.push_back(name);
    lumo_term_input &t = input_records.emplace_back();
    t.name = strings.back().c_str();
    t.init = fake_init<lumo_term_input>;
    t.fini = fake_fini<lumo_term_input>;
    return &t;
  }
  // New entries go in front, so the last one added is the first one listed. The casts only satisfy
  // the field types; the strings are literals and must not be written to.
  void autoload(lumo_term_autoload **list, const char *name, const char *modname) {
    lumo_term_autoload &e = autoload_records.emplace_back();
    e.name = const_cast<char *>(name);
    e.modname = const_cast<char *>(modname);
    e.next = *list;
    *list = &e;
  }

  // Runs a command; the result is its error message, or "" on success.
  std::string run(const char *command, std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words)
      argv.push_back(w.data());
    // The vector ends with a null pointer that is not counted in the argument count passed below.
    argv.push_back(nullptr);
    lumo_command_t cmd = lumo_command_find(command);
    EXPECT_NE(cmd, nullptr) << command;
    if (!cmd)
      return "no such command";
    lumo_err_t err = cmd->func(cmd, int(words.size()), argv.data());
    // The message is copied out here, while it still belongs to this command.
    std::string message = err ? lumo_errmsg : "";
    // The returned code and the global error number must agree: both clear on success, both set on
    // failure.
    EXPECT_EQ(err == LUMO_ERR_NONE, lumo_errno == LUMO_ERR_NONE) << command;
    // Resetting the error keeps a failure that was expected here from being seen by the next
    // command run in the same test.
    lumo_errno = LUMO_ERR_NONE;
    return message;
  }

  EnvScope env;
  OutputCapture output_capture;
  std::deque<std::string> strings;
  std::deque<lumo_term_output> output_records;
  std::deque<lumo_term_input> input_records;
  std::deque<lumo_term_autoload> autoload_records;
  lumo_term_output_t saved_out, saved_out_disabled;
  lumo_term_input_t saved_in, saved_in_disabled;
  lumo_term_autoload *saved_out_autoload, *saved_in_autoload;
  lumo_dl_t saved_dl_head;
  void (*saved_poll_usb)(int);
};

// One run of terminal_output: the lists before it, its arguments, the expected message, and the
// lists and call log after it. All lists are given head first.
struct SelectionCase {
  names active, disabled;
  std::vector<std::string> args;
  std::string error;
  names active_after, disabled_after;
  std::vector<std::string> calls;
};

// Terminals that are switched on go to the head one at a time, so the arguments "a b" end as b, a.
// Without an option the named terminals replace the active ones, and the old ones are shut down
// only after every new one has started. That is why a failing init leaves console active.
TEST_F(TerminalCommands, SelectsAppendsAndRemovesOutputs) {
  const SelectionCase cases[] = {
      {{"console"},
       {},
       {"--remove", "console"},
       "can't remove the last terminal",
       {"console"},
       {},
       {}},
      {{"console"}, {}, {"--append"}, "no terminal specified", {"console"}, {}, {}},
      {{"console"}, {}, {"--remove"}, "no terminal specified", {"console"}, {}, {}},
      {{"console"},
       {"a", "b"},
       {"--append", "b"},
       "",
       {"b", "console"},
       {"a"},
       {"init b"}},
      // A name that is active already is left alone.
      {{"console"}, {"a"}, {"--append", "console"}, "", {"console"}, {"a"}, {}},
      {{"a", "console"},
       {},
       {"--remove", "ofconsole"},
       "",
       {"a"},
       {"console"},
       {"fini console"}},
      // Every name is checked before anything moves.
      {{"console"},
       {"a"},
       {"a", "nosuch"},
       "terminal `nosuch' isn't found",
       {"console"},
       {"a"},
       {}},
      {{"console"},
       {"a", "b"},
       {"a", "b"},
       "",
       {"b", "a"},
       {"console"},
       {"init a", "init b", "fini console"}},
      {{"a", "console"}, {}, {"console"}, "", {"console"}, {"a"}, {"fini a"}},
      // A failing init stops at once; what moved before it stays moved.
      {{"console"},
       {"a", "broken", "b"},
       {"--append", "a", "broken", "b"},
       "the device does not answer",
       {"a", "console"},
       {"broken", "b"},
       {"init a", "init broken"}},
      {{"console"},
       {"broken"},
       {"broken"},
       "the device does not answer",
       {"console"},
       {"broken"},
       {"init broken"}},
  };
  for (const SelectionCase &c : cases) {
    std::string what = ::testing::PrintToString(c.args);
    // The previous case left its terminals linked, so both lists are emptied before new records
    // are placed. The old records remain in the deques until the fixture is destroyed.
    lumo_term_outputs = lumo_term_outputs_disabled = nullptr;
    calls.clear();
    outputs(c.active, c.disabled);
    EXPECT_EQ(run("terminal_output", c.args), c.error) << what;
    EXPECT_EQ(list_names(lumo_term_outputs), c.active_after) << what;
    EXPECT_EQ(list_names(lumo_term_outputs_disabled), c.disabled_after) << what;
    EXPECT_EQ(calls, c.calls) << what;
  }
  // Errors come back through the error state; none of the cases prints anything.
  EXPECT_EQ(OutputCapture::text(), "");
}

// The new input is started before the old one is shut down, as the order of the log shows.
TEST_F(TerminalCommands, InputSelectionTakesOfconsoleForTheConsole) {
  lumo_list_push_item(&lumo_term_inputs_disabled, input("console"));
  lumo_list_push_item(&lumo_term_inputs, input("serial_com0"));
  EXPECT_EQ(run("terminal_input", {"ofconsole"}), "");
  EXPECT_EQ(list_names(lumo_term_inputs), names{"console"});
  EXPECT_EQ(list_names(lumo_term_inputs_disabled), names{"serial_com0"});
  EXPECT_EQ(calls, (std::vector<std::string>{"init console", "fini serial_com0"}));
}

// The disabled input serial_com0 matches "serial_*", so that entry is left out of the input
// listing. No registered output matches it, so the output listing keeps it, ahead of pixtty
// because it was added later.
TEST_F(TerminalCommands, ListingHidesAutoloadEntriesThatARegisteredTerminalServes) {
  autoload(&lumo_term_output_autoload, "pixtty", "pixtty");
  autoload(&lumo_term_output_autoload, "serial_*", "serial");
  autoload(&lumo_term_input_autoload, "serial_*", "serial");
  outputs({"console"}, {});
  lumo_list_push_item(&lumo_term_inputs, input("console"));
  lumo_list_push_item(&lumo_term_inputs_disabled, input("serial_com0"));

  EXPECT_EQ(run("terminal_output", {}), "");
  EXPECT_EQ(run("terminal_input", {}), "");
  EXPECT_EQ(OutputCapture::text(), "Active output terminals:\n"
                                   "console \n"
                                   "Available output terminals:\n"
                                   "serial_* pixtty \n"
                                   "Active input terminals:\n"
                                   "console \n"
                                   "Available input terminals:\n"
                                   "serial_com0 \n");
}

// A module record already linked into the loaded list satisfies the autoload entry by name, so
// nothing has to be read from disk. It registers no terminal, so the command still fails.
TEST_F(TerminalCommands, AutoloadTakesAReferenceButStillNeedsTheTerminal) {
  char modname[] = "serial";
  lumo_dl serial = {};
  serial.name = modname;
  serial.next = lumo_dl_head;
  lumo_dl_head = &serial;
  autoload(&lumo_term_output_autoload, "serial_*", "serial");
  autoload(&lumo_term_output_autoload, "pixtty", "pixtty");
  outputs({"console"}, {});

  EXPECT_EQ(run("terminal_output", {"--append", "serial_com7"}),
            "terminal `serial_com7' isn't found");
  // The count started at zero in the cleared record, so the one reference comes from the command
  // above.
  EXPECT_EQ(serial.ref_count, 1);
  // No prefix is set, so pixtty cannot load; that is not what is reported.
  EXPECT_EQ(run("terminal_output", {"--append", "pixtty"}),
            "terminal `pixtty' isn't found");
  EXPECT_EQ(run("terminal_output", {"--append", "unlisted"}),
            "terminal `unlisted' isn't found");
  EXPECT_EQ(list_names(lumo_term_outputs), names{"console"});
  EXPECT_EQ(lumo_term_outputs_disabled, nullptr);
}

// Gives the polling hook access to the fixture. The hook is a plain function pointer, and only a
// lambda without captures converts to one.
TerminalCommands *current;

TEST_F(TerminalCommands, UsbPollingMayBringTheTerminal) {
  current = this;
  lumo_term_poll_usb = [](int wait) {
    calls.push_back("poll " + std::to_string(wait));
    // With console already active, the new terminal lands on the disabled list without being
    // started. The append then finds it there, which is why the log has the poll first and a
    // single init after it.
    lumo_term_register_output("usb", current->output("serial_usb0"));
  };
  outputs({"console"}, {});
  EXPECT_EQ(run("terminal_output", {"--append", "serial_usb0"}), "");
  EXPECT_EQ(list_names(lumo_term_outputs), (names{"serial_usb0", "console"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"poll 1", "init serial_usb0"}));
}

} // namespace
