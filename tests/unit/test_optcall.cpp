/*
 * Checks option parsing, help output and registration of commands that carry an option table. Most
 * tests register "tool" with recorder as its function and start it through run, which clears the
 * shared Call, copies the words and enters by the registry's function or by the dispatcher. If
 * parsing succeeds, recorder flattens what it received into one string, which the test compares
 * with the expected text. If the command is refused, fails to parse or prints help instead, the
 * Call stays cleared, so ran tells the two outcomes apart. Messages are read from lumo_errmsg and
 * printed text from the captured output.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>

#include <map>
#include <string>
#include <vector>

#include "optcall/optcall_internal.h"
#include "support/env_scope.h"
#include "support/no_heap.h"
#include "support/output_capture.h"

namespace {

// The empty last entry ends the table: its doc is null, which is what recorder's loop stops at.
// The order matters too, because expected strings list options in table order, not in the order
// typed. The entry with short letter h takes -h away from the built-in help, so the parse cases
// can use -h as an ordinary repeatable option.
constexpr lumo_arg_option search_like[] = {
    {"set", 's', LUMO_OPTION_VALUE_OPTIONAL, "Set a variable to the device found.",
     "VARNAME", LUMO_ARG_TYPE_STRING},
    {"file", 'f', 0, "Search by a file.", nullptr, LUMO_ARG_TYPE_NONE},
    {"verbose", 'v', LUMO_OPTION_REPEATABLE, "More output.", nullptr, LUMO_ARG_TYPE_NONE},
    {"hint", 'h', LUMO_OPTION_REPEATABLE, "Try HINT first.", "HINT",
     LUMO_ARG_TYPE_STRING},
    {"count", 'c', 0, "Stop after N.", "N", LUMO_ARG_TYPE_INT},
    {"path", 0, 0, "Look below PATH.", "PATH", LUMO_ARG_TYPE_PATH},
    {},
};

// What the command's own function saw, copied while it ran: the options
// that were set in table order, then the ordinary arguments, as in
// "set=VAR hint=a,b | name".
struct Call {
  // Stays false when the command was refused, failed to parse or printed help, which an empty
  // parsed string alone would not show as clearly.
  bool ran;
  std::string parsed;
  lumo_script *script;
  // False for a command registered without a table, where the function gets a null state.
  bool had_state;
};

// One static record links run, which clears it, with recorder, which fills it. It describes the
// latest run only, so a test must read it before starting another.
Call &last_call() {
  static Call call;
  return call;
}

// Turns the parsed state into text. For "-s VAR name" the entry for set has a value, so the result
// is "set=VAR | name".
lumo_err_t recorder(lumo_optcall_context *ctxt, int argc, char **argv) {
  Call &call = last_call();
  call.ran = true;
  call.script = ctxt->script;
  call.had_state = ctxt->state != nullptr;
  std::string parsed;
  const lumo_arg_option *options = ctxt->optcall->options;
  // The state is tested first because a command without a table has neither state nor options, and
  // options[i] must not be read then.
  for (int i = 0; ctxt->state && options[i].doc; i++) {
    const lumo_arg_list &entry = ctxt->state[i];
    if (!entry.set)
      continue;
    parsed += options[i].longarg;
    if (options[i].flags & LUMO_OPTION_REPEATABLE) {
      // For a repeatable option, set is the number of occurrences and args holds one slot for
      // each. "-v x -v" gives set = 2 with two null slots, printed as "verbose=(none),(none)".
      for (int k = 0; k < entry.set; k++)
        parsed += (k ? "," : "=") + std::string(entry.args[k] ? entry.args[k] : "(none)");
      // The slot after the last value must be null, so that a command can walk args without
      // looking at set.
      EXPECT_EQ(entry.args[entry.set], nullptr);
    } else if (entry.arg) {
      // A null arg and an empty one differ: "-s" alone prints "set", while "--set=" prints "set=".
      parsed += "=" + std::string(entry.arg);
    }
    parsed += " ";
  }
  // The bar is written even with nothing on either side, so a run without words yields "|".
  parsed += "|";
  for (int i = 0; i < argc; i++)
    parsed += " " + std::string(argv[i]);
  // The closing null is checked only when arguments remain; with argc at zero nothing is assumed
  // about argv.
  if (argc) {
    EXPECT_EQ(argv[argc], nullptr);
  }
  call.parsed = parsed;
  return LUMO_ERR_NONE;
}

// Runs a command with copies of the words, through the registry's function
// or, given a script, through the dispatcher as the script engine does.
lumo_err_t run(lumo_command_t cmd, const std::vector<std::string> &words,
               lumo_script *script = nullptr) {
  // Without this reset a command that never reached recorder would appear to have run, with the
  // results of the previous call.
  last_call() = {};
  std::vector<std::string> copies(words);
  std::vector<char *> argv;
  // The loop variable must be a reference: the pointers go into the strings held by copies, which
  // outlive the call and are not resized after this. The words are also writable there, as a char
  // ** argument allows.
  for (std::string &w : copies)
    argv.push_back(w.data());
  // The closing null is not counted in argc, which is taken from words.
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  if (script)
    return lumo_optcall_dispatcher(cmd, argc, argv.data(), script);
  return cmd->func(cmd, argc, argv.data());
}

// Gives a non-null address that is the same on each call, so tests can compare it with what
// recorder saw. It does not point to a real script and must not be dereferenced.
lumo_script *fake_script() {
  static int stand_in;
  return reinterpret_cast<lumo_script *>(&stand_in);
}

class Optcall : public ::testing::Test {
protected:
  // Registers recorder under the fixed name "tool". A test that calls this repeatedly unregisters
  // the earlier handle first, so that one registration does not hide another.
  lumo_optcall_t add(const lumo_arg_option *options, unsigned flags = 0) {
    lumo_optcall_t oc = lumo_register_optcall("tool", recorder, flags, "[OPTIONS] FILE",
                                              "Does things.", options);
    EXPECT_NE(oc, nullptr);
    return oc;
  }

  EnvScope env;
  OutputCapture out;
};

// A row sets either parsed or message, and the null one selects which branch of the loop checks
// it.
struct ParseCase {
  unsigned flags;
  std::vector<std::string> words;
  const char *parsed; // nullptr: parsing fails with message
  const char *message;
};

// The rows pin down where a value may come from. An optional value is not taken from a following
// option or from the rest of a group, so "-sf x" leaves x as an argument. A mandatory value needs
// its option last in the group: "-fc 5" works and "-cf 5" fails. The short form takes the next
// word even if it starts with a dash, so "-c -5" fails as a bad integer, while "--count -1" fails
// as a missing value.
TEST_F(Optcall, ParsesWordsAgainstTheTable) {
  constexpr unsigned DASH = LUMO_COMMAND_FLAG_DASH_ARGS;
  constexpr unsigned FIRST = LUMO_COMMAND_FLAG_OPTIONS_FIRST;
  // The first "--" ends the options and is dropped, a later one is kept, and a lone "-" is an
  // ordinary word. With DASH an unknown dashed word passes through whole, but a known option
  // lacking its value still fails. With FIRST parsing ends at the first ordinary word, so in "-f a
  // -s --" both later words stay arguments. When a non-repeatable option comes twice, the last
  // value wins.
  const ParseCase cases[] = {
      {0, {}, "|", nullptr},
      {0, {"-s"}, "set |", nullptr},
      {0, {"-s", "VAR", "name"}, "set=VAR | name", nullptr},
      {0, {"--set=VAR", "name"}, "set=VAR | name", nullptr},
      {0, {"--set", "VAR", "name"}, "set=VAR | name", nullptr},
      {0, {"--set=", "name"}, "set= | name", nullptr},
      {0, {"--set", "-f"}, "set file |", nullptr},
      {0, {"-s", "-f"}, "set file |", nullptr},
      {0, {"-s", "-"}, "set=- |", nullptr},
      {0, {"-fs"}, "set file |", nullptr},
      {0, {"-sf"}, "set file |", nullptr},
      {0, {"-sf", "x"}, "set file | x", nullptr},
      {0, {"-fc", "5"}, "file count=5 |", nullptr},
      {0, {"-cf", "5"}, nullptr, "missing mandatory option for `count'"},
      {0, {"-c"}, nullptr, "missing mandatory option for `count'"},
      {0, {"--count", "-1"}, nullptr, "missing mandatory option for `count'"},
      {0, {"--path"}, nullptr, "missing mandatory option for `path'"},
      {0, {"--path=/boot"}, "path=/boot |", nullptr},
      {0, {"--", "-x"}, "| -x", nullptr},
      {0, {"a", "--", "-f", "--"}, "| a -f --", nullptr},
      {0, {"-", "a", "-f"}, "file | - a", nullptr},
      {0, {"-x"}, nullptr, "unknown argument `-x'"},
      {0, {"-fx"}, nullptr, "unknown argument `-x'"},
      {0, {"--nosuch"}, nullptr, "unknown argument `--nosuch'"},
      {0, {"--se"}, nullptr, "unknown argument `--se'"},
      {0,
       {"--file=yes"},
       nullptr,
       "a value was assigned to the argument `--file=yes' while it doesn't "
       "require an argument"},
      {0, {"--count=0x10"}, "count=0x10 |", nullptr},
      {0, {"-c", "010", "x"}, "count=010 | x", nullptr},
      {0, {"-c", "12abc"}, nullptr, "the argument `12abc' requires an integer"},
      {0, {"--count=12abc"}, nullptr, "the argument `12abc' requires an integer"},
      {0, {"-c", ""}, nullptr, "the argument `' requires an integer"},
      {0, {"-c", "-5"}, nullptr, "the argument `-5' requires an integer"},
      {0,
       {"-c", "99999999999999999999"},
       nullptr,
       "the argument `99999999999999999999' requires an integer"},
      {0, {"-c", "1", "--count=2"}, "count=2 |", nullptr},
      {0, {"-h", "a", "x", "-h", "b"}, "hint=a,b | x", nullptr},
      {0, {"--hint=a", "--hint=b", "--hint=c"}, "hint=a,b,c |", nullptr},
      {0, {"-v", "x", "-v"}, "verbose=(none),(none) | x", nullptr},
      {0,
       {"-vvvvv", "--hint=a"},
       "verbose=(none),(none),(none),(none),(none) hint=a |",
       nullptr},
      {DASH, {"-5"}, "| -5", nullptr},
      {DASH, {"-fx", "-f"}, "file | -fx", nullptr},
      {DASH, {"--nosuch=1"}, "| --nosuch=1", nullptr},
      {DASH, {"-cf", "5"}, nullptr, "missing mandatory option for `count'"},
      {FIRST, {"a", "-f"}, "| a -f", nullptr},
      {FIRST, {"-f", "a", "-s", "--"}, "file | a -s --", nullptr},
      {FIRST, {"-x", "a"}, nullptr, "unknown argument `-x'"},
  };
  for (const ParseCase &c : cases) {
    // Many rows share one assertion, so the label spells out the flags and words to identify the
    // row that failed.
    std::string label = "flags " + std::to_string(c.flags) + ":";
    for (const std::string &w : c.words)
      label += " '" + w + "'";
    lumo_optcall_t oc = add(search_like, c.flags);
    // Starts the row with no pending error, so an error left by an earlier failing row cannot
    // affect it.
    lumo_errno = LUMO_ERR_NONE;
    lumo_err_t err = run(oc->cmd, c.words);
    if (c.parsed) {
      EXPECT_EQ(err, LUMO_ERR_NONE) << label << ": " << lumo_errmsg;
      EXPECT_TRUE(last_call().ran) << label;
      EXPECT_EQ(last_call().parsed, c.parsed) << label;
    } else {
      EXPECT_EQ(err, LUMO_ERR_BAD_ARGUMENT) << label;
      EXPECT_FALSE(last_call().ran) << label;
      EXPECT_STREQ(lumo_errmsg, c.message) << label;
    }
    // Holds for failing rows as well: a parse error is left in lumo_errmsg and is not printed.
    EXPECT_EQ(out.text(), "") << label;
    lumo_unregister_optcall(oc);
  }
}

// A valid integer must be accepted although an error is already pending, and that error must
// survive with its code and message. This guards an integer check that relies on lumo_errno to
// notice its own failures.
TEST_F(Optcall, IntegerCheckKeepsAnEarlierPendingError) {
  lumo_optcall_t oc = add(search_like);
  lumo_error(LUMO_ERR_FILE_NOT_FOUND, "earlier");
  EXPECT_EQ(run(oc->cmd, {"-c", "7"}), LUMO_ERR_NONE);
  EXPECT_EQ(last_call().parsed, "count=7 |");
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(lumo_errmsg, "earlier");
}

// Entries for the layout rules: no long name, a short value of 1 that is not shown as a letter,
// and names at and beyond the column limit. "-x, --exactly-fifteen" takes 4 + 2 + 15 = 21 columns,
// so three spaces still put its description in column 24. Recorder appends longarg, which is null
// for q, so -q may be used here only where help replaces the run.
constexpr lumo_arg_option help_table[] = {
    {"set", 's', LUMO_OPTION_VALUE_OPTIONAL, "Set a variable.", "VARNAME",
     LUMO_ARG_TYPE_STRING},
    {nullptr, 'q', 0, "Be quiet.", nullptr, LUMO_ARG_TYPE_NONE},
    {"entry", 1, 0, "Internal identifier.", nullptr, LUMO_ARG_TYPE_NONE},
    {"exactly-fifteen", 'x', 0, "Long name.", nullptr, LUMO_ARG_TYPE_NONE},
    {"much-longer-than-the-column", 0, 0, "Longer.", "VALUE", LUMO_ARG_TYPE_STRING},
    {},
};

// Descriptions start in column 24 unless the long part reaches column 21;
// then three spaces separate them.
constexpr const char help_text[] =
    "Usage: tool [OPTIONS] FILE\n"
    "Does things.\n"
    "\n"
    "-s, --set=VARNAME       Set a variable.\n"
    "-q                      Be quiet.\n"
    "    --entry             Internal identifier.\n"
    "-x, --exactly-fifteen   Long name.\n"
    "    --much-longer-than-the-column=VALUE   Longer.\n"
    "-h, --help              Display this help and exit.\n"
    "-u, --usage             Display the usage of this command and exit.\n";

// In "-qh file" the q comes from the table and h falls through to the built-in help, because this
// table has no h of its own. Printing help counts as success, yet the function is not called.
TEST_F(Optcall, HelpAndUsagePrintInsteadOfRunning) {
  lumo_optcall_t oc = add(help_table);
  const struct {
    std::vector<std::string> words;
    std::string text;
  } cases[] = {
      {{"--help"}, help_text},
      {{"-qh", "file"}, help_text},
      {{"--usage"}, "Usage: tool [OPTIONS] FILE\n"},
      {{"-u"}, "Usage: tool [OPTIONS] FILE\n"},
  };
  for (const auto &c : cases) {
    // Captured text accumulates, so it has to be emptied before each case is compared as a whole.
    out.text().clear();
    EXPECT_EQ(run(oc->cmd, c.words), LUMO_ERR_NONE) << c.words[0];
    EXPECT_FALSE(last_call().ran) << c.words[0];
    EXPECT_EQ(out.text(), c.text) << c.words[0];
  }
}

// The two built-ins lose their short letters independently. With search_like, -h belongs to hint
// and help is listed by its long name only, while usage keeps -u; own_u shows the reverse.
TEST_F(Optcall, TableOwningHOrUHidesTheBuiltInShortForm) {
  static constexpr lumo_arg_option own_u[] = {
      {"unit", 'u', 0, "Use units.", nullptr, LUMO_ARG_TYPE_NONE},
      {},
  };
  lumo_optcall_t oc = add(search_like);
  EXPECT_EQ(run(oc->cmd, {"--help"}), LUMO_ERR_NONE);
  EXPECT_FALSE(last_call().ran);
  const std::string &text = out.text();
  EXPECT_NE(text.find("\n-h, --hint=HINT         Try HINT first.\n"), std::string::npos);
  EXPECT_NE(text.find("\n    --path=PATH         Look below PATH.\n"), std::string::npos);
  EXPECT_NE(text.find("\n    --help              Display this help and exit.\n"
                      "-u, --usage             Display the usage of this command "
                      "and exit.\n"),
            std::string::npos)
      << text;
  lumo_unregister_optcall(oc);

  out.text().clear();
  oc = add(own_u);
  EXPECT_EQ(run(oc->cmd, {"-u"}), LUMO_ERR_NONE);
  // The table's u wins over the built-in usage, so the command runs instead of printing.
  EXPECT_EQ(last_call().parsed, "unit |");
  lumo_arg_show_help(oc);
  EXPECT_NE(out.text().find("\n-h, --help              Display this help and exit.\n"
                            "    --usage             Display the usage of this "
                            "command and exit.\n"),
            std::string::npos)
      << out.text();
}

// Stands in for a translator by wrapping text in angle brackets. The results live in a static map,
// whose nodes do not move, so the returned pointers stay valid after the call; emplace returns the
// existing entry for a text seen before.
const char *bracket(const char *text) {
  static std::map<std::string, std::string> translations;
  return translations.emplace(text, "<" + std::string(text) + ">").first->second.c_str();
}

// The brackets show which pieces are looked up separately: "Usage:", the summary and each
// description. The command name, option names and value names stay bare.
TEST_F(Optcall, HelpTextIsTranslatedButNamesAreNot) {
  static constexpr lumo_arg_option one[] = {
      {"set", 's', 0, "Set a variable.", "VARNAME", LUMO_ARG_TYPE_STRING},
      {},
  };
  lumo_optcall_t oc = add(one);
  lumo_lingua_fn saved = lumo_lingua;
  lumo_lingua = bracket;
  lumo_arg_show_help(oc);
  // The hook is global, so it is put back right after the call, before anything else can print
  // through it.
  lumo_lingua = saved;
  EXPECT_EQ(out.text(),
            "<Usage:> tool <[OPTIONS] FILE>\n"
            "<Does things.>\n"
            "\n"
            "-s, --set=VARNAME       <Set a variable.>\n"
            "-h, --help              <Display this help and exit.>\n"
            "-u, --usage             <Display the usage of this command and exit.>\n");
}

TEST_F(Optcall, HelpOfACommandWithoutTableListsTheBuiltIns) {
  lumo_optcall_t oc = add(nullptr);
  lumo_arg_show_help(oc);
  EXPECT_EQ(out.text(),
            "Usage: tool [OPTIONS] FILE\n"
            "Does things.\n"
            "\n"
            "-h, --help              Display this help and exit.\n"
            "-u, --usage             Display the usage of this command and exit.\n");
}

// Without a table even --help and "--" arrive as plain arguments, although the help text of such a
// command lists the built-ins.
TEST_F(Optcall, WithoutTableTheWordsPassUnparsed) {
  lumo_optcall_t oc = add(nullptr);
  EXPECT_EQ(run(oc->cmd, {"--help", "-x", "--"}), LUMO_ERR_NONE);
  EXPECT_TRUE(last_call().ran);
  EXPECT_FALSE(last_call().had_state);
  EXPECT_EQ(last_call().parsed, "| --help -x --");
  EXPECT_EQ(out.text(), "");
}

// The registry's function has no script parameter, so recorder must see null there and the given
// pointer through the dispatcher, with or without a table.
TEST_F(Optcall, ScriptReachesTheFunctionOnlyThroughTheDispatcher) {
  // The cast gives both list elements the same pointer type; a bare nullptr would leave the
  // element type of the list undeducible.
  for (const lumo_arg_option *options : {search_like, (const lumo_arg_option *)nullptr}) {
    lumo_optcall_t oc = add(options);
    EXPECT_EQ(run(oc->cmd, {"a"}, fake_script()), LUMO_ERR_NONE);
    EXPECT_EQ(last_call().script, fake_script());
    EXPECT_EQ(last_call().had_state, options != nullptr);
    EXPECT_EQ(run(oc->cmd, {"a"}), LUMO_ERR_NONE);
    // The reset in run also leaves script null, so the null check below means something only once
    // the function is known to have run.
    EXPECT_TRUE(last_call().ran);
    EXPECT_EQ(last_call().script, nullptr);
    lumo_unregister_optcall(oc);
  }
}

lumo_err_t plain(lumo_command_t, int, char **) { return LUMO_ERR_TEST_FAILURE; }

// Registration by the default call gets priority 1 and becomes the active "tool". Removing it
// makes the plain command active again, and a new optcall at priority 0 still displaces that older
// command.
TEST_F(Optcall, RegistrationTakesPrecedenceOverAPlainCommand) {
  lumo_command_t plain_cmd = lumo_register_command("tool", plain, "", "Plain.");
  lumo_optcall_t oc = add(search_like, LUMO_COMMAND_FLAG_DASH_ARGS);
  ASSERT_NE(oc, nullptr);
  // This back pointer leads from a command, which is what the dispatcher is given, to its optcall.
  EXPECT_EQ(oc->cmd->data, oc);
  EXPECT_EQ(oc->func, recorder);
  // The table is kept by pointer and not copied, so a table must outlive its registration.
  EXPECT_EQ(oc->options, search_like);
  EXPECT_EQ(oc->data, nullptr);
  // Registration adds the OPTIONS flag to those the caller passes.
  EXPECT_EQ(oc->cmd->flags, LUMO_COMMAND_FLAG_DASH_ARGS | LUMO_COMMAND_FLAG_OPTIONS);
  EXPECT_EQ(oc->cmd->prio, 1 | LUMO_COMMAND_ACTIVE);
  EXPECT_STREQ(oc->cmd->summary, "[OPTIONS] FILE");
  EXPECT_STREQ(oc->cmd->description, "Does things.");
  EXPECT_EQ(lumo_command_find("tool"), oc->cmd);

  lumo_unregister_optcall(oc);
  EXPECT_EQ(lumo_command_find("tool"), plain_cmd);
  EXPECT_TRUE(plain_cmd->prio & LUMO_COMMAND_ACTIVE);

  oc = lumo_register_optcall_prio("tool", recorder, 0, nullptr, "D.", nullptr, 0);
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(lumo_command_find("tool"), oc->cmd);
  // A null summary is stored as an empty string, so readers of the command need no null check.
  EXPECT_STREQ(oc->cmd->summary, "");
  EXPECT_FALSE(plain_cmd->prio & LUMO_COMMAND_ACTIVE);
  lumo_unregister_optcall(oc);
  // Unregistering null must be accepted without effect.
  lumo_unregister_optcall(nullptr);
}

TEST_F(Optcall, RegistrationWithoutMemoryRegistersNothing) {
  NoHeap no_heap;
  EXPECT_EQ(lumo_register_optcall("tool", recorder, 0, "", "D.", search_like), nullptr);
  // The list must be empty again after the failure, so no half-built command may stay linked. The
  // check also needs the test to start with no commands registered.
  EXPECT_EQ(lumo_command_list, nullptr);
}

TEST_F(Optcall, DispatchWithoutMemoryRunsNothing) {
  lumo_optcall_t oc = add(search_like);
  // Set up after registration, which needs memory itself, and kept to the end of the test so that
  // the dispatches run without a heap.
  NoHeap no_heap;
  // The empty word list is included because parsing needs memory even when there is nothing to
  // parse.
  for (const std::vector<std::string> &words :
       {std::vector<std::string>{}, std::vector<std::string>{"-f", "name"}}) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(run(oc->cmd, words), LUMO_ERR_OUT_OF_MEMORY);
    EXPECT_FALSE(last_call().ran);
  }
}

// Refusal comes before parsing: --help prints nothing and the unknown -x gets the lockdown
// message, not a parse error. This holds with and without a table.
TEST_F(Optcall, RefusedCommandFailsOnBothCallPaths) {
  const char *message = "tool: the command is not allowed when lockdown is enforced";
  for (const lumo_arg_option *options : {search_like, (const lumo_arg_option *)nullptr}) {
    lumo_optcall_t oc = lumo_optcall_register_refusing(
        "tool", recorder, 0, "[OPTIONS] FILE", "Does things.", options);
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(oc->cmd->flags, LUMO_COMMAND_FLAG_OPTIONS);
    EXPECT_EQ(lumo_command_find("tool"), oc->cmd);
    // A null script makes run use the registry's function and a non-null one the dispatcher, so
    // the same words cover both ways in.
    for (lumo_script *script : {(lumo_script *)nullptr, fake_script()})
      for (const std::vector<std::string> &words :
           {std::vector<std::string>{}, std::vector<std::string>{"--help"},
            std::vector<std::string>{"-x"}}) {
        lumo_errno = LUMO_ERR_NONE;
        EXPECT_EQ(run(oc->cmd, words, script), LUMO_ERR_ACCESS_DENIED);
        EXPECT_STREQ(lumo_errmsg, message);
        EXPECT_FALSE(last_call().ran);
      }
    EXPECT_EQ(out.text(), "");
    lumo_unregister_optcall(oc);
  }
}

// While lockdown is not enforced, this registration acts like an ordinary one: same priority,
// normal parsing, and both call paths reach the function.
TEST_F(Optcall, LockdownRegistrationRunsWhileLockdownIsNotEnforced) {
  lumo_optcall_t oc =
      lumo_register_optcall_lockdown("tool", recorder, 0, "", "D.", search_like);
  ASSERT_NE(oc, nullptr);
  EXPECT_EQ(oc->cmd->prio, 1 | LUMO_COMMAND_ACTIVE);
  EXPECT_EQ(run(oc->cmd, {"-f"}), LUMO_ERR_NONE);
  EXPECT_EQ(last_call().parsed, "file |");
  EXPECT_EQ(run(oc->cmd, {"-f"}, fake_script()), LUMO_ERR_NONE);
  EXPECT_TRUE(last_call().ran);
}

// List and value arrays share one block: three entries first, then one array for each of the two
// repeatable options. The words need 1 + 3 + 1 slots plus a closing null, 6 per array and 12 in
// total.
TEST_F(Optcall, ArgListHoldsArraysForRepeatableOptions) {
  static constexpr lumo_arg_option two_repeatable[] = {
      {"a", 'a', LUMO_OPTION_REPEATABLE, "A.", "X", LUMO_ARG_TYPE_STRING},
      {"b", 'b', 0, "B.", "X", LUMO_ARG_TYPE_STRING},
      {"c", 'c', LUMO_OPTION_REPEATABLE, "C.", "X", LUMO_ARG_TYPE_STRING},
      {},
  };
  lumo_optcall_t oc = add(two_repeatable);
  // Room for one value per word, and per character of a short group.
  char w0[] = "x", w1[] = "-abc", w2[] = "--a=1";
  char *argv[] = {w0, w1, w2, nullptr};
  lumo_arg_list *list = lumo_arg_list_alloc(oc, 3, argv);
  ASSERT_NE(list, nullptr);
  // The arrays start right behind the last entry, which is why the address is taken from list + 3.
  auto **arrays = reinterpret_cast<char **>(list + 3);
  EXPECT_EQ(list[0].args, arrays);
  EXPECT_EQ(list[1].arg, nullptr);
  // Option b is not repeatable and uses no array, so the array of c follows that of a directly, 6
  // slots on.
  EXPECT_EQ(list[2].args, arrays + 6);
  // Slots start out null, so an array is null-terminated however many values are stored later.
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(arrays[i], nullptr);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(list[i].set, 0);
  lumo_free(list);

  lumo_optcall_t plain_oc = add(nullptr);
  lumo_errno = LUMO_ERR_NONE;
  // Null has two meanings: no table, with lumo_errno left clear, or a failure, with it set.
  // Callers have to look at lumo_errno to tell them apart.
  EXPECT_EQ(lumo_arg_list_alloc(plain_oc, 1, argv), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST_F(Optcall, ArgListSizeOverflowIsDetected) {
  // 65536 arrays of 16385 pointers need 2^32 + 2^18 bytes.
  std::vector<lumo_arg_option> many(
      65536, {"r", 'r', LUMO_OPTION_REPEATABLE, "R.", "X", LUMO_ARG_TYPE_STRING});
  // The table still needs its empty closing entry after the 65536 real ones.
  many.push_back({});
  lumo_optcall_t oc = add(many.data());
  char word[] = "x";
  std::vector<char *> argv(16384, word);
  argv.push_back(nullptr);
  // Each array has 16384 slots plus the closing null. In 32 bits the product would wrap to 2^18,
  // and a far too small block would be allocated if the overflow went unnoticed.
  EXPECT_EQ(lumo_arg_list_alloc(oc, 16384, argv.data()), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "overflow is detected");
  // The dispatcher hands the allocation error on unchanged and does not run the command.
  EXPECT_EQ(run(oc->cmd, std::vector<std::string>(16384, "x")), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_FALSE(last_call().ran);

  // Just below the limit the size is only too large for the heap.
  lumo_errno = LUMO_ERR_NONE;
  // With 16000 words the arrays need 65536 * 16001 * 4 = 4194566144 bytes, below 2^32, so the
  // failure must come from the allocator and carry its own code.
  EXPECT_EQ(lumo_arg_list_alloc(oc, 16000, argv.data()), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
}

} // namespace
