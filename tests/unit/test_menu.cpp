// The menu model and the commands that define entries.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>

#include <string>
#include <vector>

#include "support/menu_harness.h"

namespace {

// Builds menus by running scripts through the harness's define and reads the result back from the
// entry records. Some tests call lumo_normal_add_menu_entry directly, to reach arguments a script
// cannot pass or to do without a menu. The commands inside an entry leave their marks in
// menu_trace, while messages are collected in printed, so tests can check what ran and what was
// shown separately. The timeout variable and the pause after a message are tested here too,
// without showing a menu.
class Menu : public MenuHarness {};

std::vector<std::string> classes_of(lumo_menu_entry_t e) {
  std::vector<std::string> names;
  for (lumo_menu_entry_class *c = e->classes; c; c = c->next)
    names.push_back(c->name);
  return names;
}

std::vector<std::string> args_of(lumo_menu_entry_t e) {
  std::vector<std::string> args;
  for (int i = 0; i < e->argc; i++)
    args.push_back(e->args[i]);
  // The array has to end with a null pointer after its argc strings: for "Linux extra" argc is 2
  // and args[2] is null.
  EXPECT_EQ(e->args[e->argc], nullptr);
  return args;
}

TEST_F(Menu, EntriesKeepTheirOptionsInDefinitionOrder) {
  lumo_menu_t menu =
      define("menuentry --class os --class linux --id lin --hotkey f5 --users ann,bob "
             "Linux extra { mark linux }\n"
             "submenu --unrestricted More { mark more }\n"
             "menuentry --hotkey=x --source 'mark plain' Plain\n");
  // Fatal, because the lookups below would return null for entries that are missing.
  ASSERT_EQ(menu->size, 3) << printed();

  lumo_menu_entry_t e = lumo_menu_get_entry(menu, 0);
  EXPECT_STREQ(e->title, "Linux");
  EXPECT_STREQ(e->id, "lin");
  EXPECT_EQ(classes_of(e), (std::vector<std::string>{"os", "linux"}));
  EXPECT_EQ(e->hotkey, LUMO_TERM_KEY_F5);
  EXPECT_TRUE(e->restricted);
  EXPECT_STREQ(e->users, "ann,bob");
  EXPECT_EQ(args_of(e), (std::vector<std::string>{"Linux", "extra"}));
  // A block is stored behind a setparams line that restores its arguments, and the text between
  // the braces keeps its outer blanks.
  EXPECT_EQ(std::string(e->sourcecode), "setparams 'Linux' 'extra'\n mark linux ");
  EXPECT_FALSE(e->submenu);

  e = lumo_menu_get_entry(menu, 1);
  // Without --id the title serves as the id.
  EXPECT_STREQ(e->id, "More");
  EXPECT_TRUE(e->submenu);
  // An unrestricted entry has a null user list. That differs from the empty list of the next
  // entry, which is restricted and names no one.
  EXPECT_FALSE(e->restricted);
  EXPECT_EQ(e->users, nullptr);
  EXPECT_EQ(e->classes, nullptr);

  // No user option restricts the entry to the superusers.
  e = lumo_menu_get_entry(menu, 2);
  // Text given with --source is stored as it is, with no setparams line in front.
  EXPECT_STREQ(e->sourcecode, "mark plain");
  EXPECT_TRUE(e->restricted);
  EXPECT_STREQ(e->users, "");
  EXPECT_EQ(e->hotkey, uint32_t('x'));
  EXPECT_EQ(e->next, nullptr);

  EXPECT_EQ(lumo_menu_get_entry(menu, 3), nullptr);
  EXPECT_EQ(lumo_menu_get_entry(menu, -1), nullptr);
}

// Lookups in any order, and entries appended between them, find the
// entry of each index.
TEST_F(Menu, LookupsByIndexInAnyOrderFindEachEntry) {
  std::string script;
  for (int i = 0; i < 8; i++)
    script += "menuentry e" + std::to_string(i) + " { mark }\n";
  lumo_menu_t menu = define(script);
  ASSERT_EQ(menu->size, 8) << printed();
  auto title_at = [menu](int index) {
    lumo_menu_entry_t e = lumo_menu_get_entry(menu, index);
    return e ? std::string(e->title) : std::string("(none)");
  };
  // The order repeats an index, jumps ahead, steps back and passes the end at 8, so a lookup that
  // wrongly relied on where the previous one stopped would show up.
  for (int index : {0, 1, 1, 5, 2, 7, 8, 6, 0, 3, 4})
    EXPECT_EQ(title_at(index), index < 8 ? "e" + std::to_string(index) : "(none)")
        << index;
  // A second define appends to the same menu, so the old pointer stays valid and the size goes
  // from 8 to 10.
  define("menuentry e8 { mark }\nmenuentry e9 { mark }\n");
  ASSERT_EQ(menu->size, 10) << printed();
  for (int index : {4, 8, 9, 10, 7})
    EXPECT_EQ(title_at(index), index < 10 ? "e" + std::to_string(index) : "(none)")
        << index;
  EXPECT_EQ(lumo_menu_get_entry(menu, 9)->next, nullptr);
}

TEST_F(Menu, TheParametersOfABlockAreQuotedForSetparams) {
  lumo_menu_t menu = define("menuentry \"a'b\" c { mark \"$1\" \"$2\" $# }\n");
  ASSERT_EQ(menu->size, 1) << printed();
  lumo_menu_entry_t e = lumo_menu_get_entry(menu, 0);
  // A single quote cannot stand inside single quotes, so a'b becomes 'a', an escaped quote and 'b'
  // joined together.
  const std::string prefix = "setparams 'a'\\''b' 'c'\n";
  EXPECT_EQ(std::string(e->sourcecode).substr(0, prefix.size()), prefix);
  // Running it gives the arguments back unchanged.
  lumo_script_execute_new_scope(e->sourcecode, e->argc, e->args);
  EXPECT_EQ(menu_trace(), "a'b c 2;") << printed();
}

TEST_F(Menu, DefinitionErrors) {
  struct Case {
    const char *script;
    const char *message;
  } cases[] = {
      {"menuentry\n", "error: missing arguments.\n"},
      {"menuentry --source 'mark x' T { mark y }\n",
       "error: multiple menuentry definitions.\n"},
      {"menuentry T\n", "error: no menuentry definition.\n"},
      {"menuentry { mark x }\n", "error: menuentry is missing title.\n"},
  };
  // Sets up an empty menu for the failing commands to work on. Its size must still be 0 at the
  // end, so a rejected definition adds nothing.
  lumo_menu_t menu = define("");
  for (const Case &c : cases) {
    OutputCapture::text().clear();
    lumo_script_execute_sourcecode(c.script);
    EXPECT_EQ(printed(), c.message) << c.script;
  }
  EXPECT_EQ(menu->size, 0);
  EXPECT_EQ(menu_trace(), "");
}

// No define comes first, so there is no current menu and the call must fail cleanly instead of
// using one.
TEST_F(Menu, WithoutAMenuThereIsNoContextToAddTo) {
  const char *args[] = {"T", nullptr};
  EXPECT_EQ(lumo_normal_add_menu_entry(1, args, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, "", 0),
            LUMO_ERR_MENU);
  EXPECT_STREQ(lumo_errmsg, "no menu context");
}

// Names match in lower case only. Any other text falls back to its first character, so "F1" gives
// 'F' and "xyz" gives 'x', while an empty or null name gives 0, no hot key. The function keys are
// consecutive up to f10: 0x3b + 9 = 0x44.
TEST_F(Menu, HotKeyNames) {
  struct Case {
    const char *name;
    uint32_t key;
  } cases[] = {
      {"backspace", 8},
      {"tab", 9},
      {"delete", LUMO_TERM_KEY_DC},
      {"insert", LUMO_TERM_KEY_INSERT},
      {"f1", LUMO_TERM_EXTENDED | 0x3b},
      {"f10", LUMO_TERM_EXTENDED | 0x44},
      {"f11", LUMO_TERM_KEY_F11},
      {"f12", LUMO_TERM_KEY_F12},
      {"F1", 'F'},
      {"q", 'q'},
      {"xyz", 'x'},
      {"", 0},
      {nullptr, 0},
  };
  lumo_menu_t menu = define("");
  const char *args[] = {"T", nullptr};
  int i = 0;
  for (const Case &c : cases) {
    ASSERT_EQ(lumo_normal_add_menu_entry(1, args, nullptr, nullptr, nullptr, c.name,
                                         nullptr, "", 0),
              LUMO_ERR_NONE);
    // The entries pile up in one menu, so the entry of case n is found at index n.
    EXPECT_EQ(lumo_menu_get_entry(menu, i++)->hotkey, c.key)
        << (c.name ? c.name : "none");
  }
}

// A value must be a number as a whole: "0x10" gives 16, but "3s" gives -1 and the variable is
// removed. No error may be left behind in either case.
TEST_F(Menu, TimeoutVariable) {
  struct Case {
    const char *value;
    int seconds;
    bool kept;
  } cases[] = {
      {nullptr, -1, false}, {"5", 5, true},     {"0x10", 16, true},
      {"0", 0, true},       {"abc", -1, false}, {"3s", -1, false},
  };
  for (const Case &c : cases) {
    if (c.value)
      lumo_env_set("timeout", c.value);
    else
      lumo_env_unset("timeout");
    EXPECT_EQ(lumo_menu_get_timeout(), c.seconds) << (c.value ? c.value : "unset");
    EXPECT_EQ(lumo_env_get("timeout") != nullptr, c.kept)
        << (c.value ? c.value : "unset");
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  }
  // Zero does not create the variable: the last case, "3s", has left it unset, and it stays so. A
  // negative value likewise leaves the 12 set below untouched.
  lumo_menu_set_timeout(0);
  EXPECT_EQ(lumo_env_get("timeout"), nullptr);
  lumo_menu_set_timeout(12);
  EXPECT_STREQ(lumo_env_get("timeout"), "12");
  lumo_menu_set_timeout(-1);
  EXPECT_STREQ(lumo_env_get("timeout"), "12");
}

TEST_F(Menu, TheMessagePauseEndsWithAKeyOrAfterTenSeconds) {
  keys_.press({'x', 'y'});
  lumo_wait_after_message();
  // The pause takes just one key, so 'y' is still waiting.
  EXPECT_EQ(keys_.left(), 1u);
  EXPECT_EQ(printed(), "\nPress any key to continue...\n");
  KeyQueue idle;
  OutputCapture::text().clear();
  lumo_wait_after_message();
  // With no key at all the pause must run out by itself; a starved queue would mean that the idle
  // input had to end it.
  EXPECT_FALSE(idle.starved());
  EXPECT_EQ(printed(), "\nPress any key to continue...\n");
}

} // namespace
