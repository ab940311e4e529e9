/*
 * Exercises the environment variable store and the command registry through their public calls.
 * Each test works inside an EnvScope and then reads the result back through the library's own
 * links, sorted_next for variables and next for commands. The hook functions are registered on
 * variables to shape or replace values, while the command stubs are never run: only their place in
 * the registry matters.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/misc.h>

#include <string>
#include <vector>

#include "support/env_scope.h"

namespace {

// Copies each name while walking the chain once, so the result no longer depends on the variables
// themselves.
std::vector<std::string> sorted_names() {
  std::vector<std::string> names;
  for (lumo_env_var *v = lumo_env_update_get_sorted(); v; v = v->sorted_next)
    names.push_back(v->name);
  return names;
}

// Write hook that returns nullptr to refuse a value, or a lumo_strdup copy in which a to z are
// lowered by 32, so "abc" is stored as "ABC". The input is const and stays untouched.
char *upper_hook(lumo_env_var *, const char *val) {
  if (lumo_strcmp(val, "refuse") == 0)
    return nullptr;
  char *s = lumo_strdup(val);
  for (char *p = s; *p; p++)
    if (*p >= 'a' && *p <= 'z')
      *p = char(*p - 32);
  return s;
}

const char *shown_hook(lumo_env_var *, const char *) { return "shown"; }

TEST(Env, SetGetUnsetAndSortedOrder) {
  EnvScope env;
  EXPECT_EQ(lumo_env_update_get_sorted(), nullptr);
  // Names chosen to share buckets and to sort differently from insertion.
  for (const char *n : {"b", "a", "c", "root", "prefix", "debug", "aa", "B"})
    EXPECT_EQ(lumo_env_set(n, n), 0);
  // The order follows byte values: "B" (66) comes before "a" (97), and a name comes before its own
  // extension, "a" before "aa".
  EXPECT_EQ(sorted_names(), (std::vector<std::string>{"B", "a", "aa", "b", "c", "debug",
                                                      "prefix", "root"}));
  EXPECT_EQ(lumo_env_set("a", "new"), 0);
  EXPECT_STREQ(lumo_env_get("a"), "new");
  lumo_env_unset("a");
  EXPECT_EQ(lumo_env_get("a"), nullptr);
  lumo_env_unset("never-set");
  EXPECT_STREQ(lumo_env_get("aa"), "aa");
}

TEST(Env, HooksShapeAndRefuseValues) {
  EnvScope env;
  EXPECT_EQ(lumo_env_set("v", "keep me"), 0);
  EXPECT_EQ(lumo_register_variable_hook("v", nullptr, upper_hook), 0);
  EXPECT_STREQ(lumo_env_get("v"), "keep me"); // not passed through the new hook
  lumo_env_set("v", "abc");
  EXPECT_STREQ(lumo_env_get("v"), "ABC");
  EXPECT_EQ(lumo_env_set("v", "refuse"), 0); // refused without an error
  EXPECT_STREQ(lumo_env_get("v"), "ABC");
  lumo_env_unset("v"); // hooked variables are emptied, never removed
  ASSERT_NE(lumo_env_get("v"), nullptr);
  EXPECT_STREQ(lumo_env_get("v"), "");

  // "r" is never set; a read hook alone is enough to make it yield a value.
  EXPECT_EQ(lumo_register_variable_hook("r", shown_hook, nullptr), 0);
  EXPECT_STREQ(lumo_env_get("r"), "shown");
}

TEST(Env, ExportCreatesAnEmptyVariable) {
  EnvScope env;
  EXPECT_EQ(lumo_env_export("x"), 0);
  ASSERT_NE(lumo_env_get("x"), nullptr);
  EXPECT_STREQ(lumo_env_get("x"), "");
  // "x" is the only variable in this scope, so the head of the sorted list is "x" itself.
  EXPECT_EQ(lumo_env_update_get_sorted()->global, 1);
}

lumo_err_t cmd_a(lumo_command_t, int, char **) { return 1; }
lumo_err_t cmd_b(lumo_command_t, int, char **) { return 2; }

TEST(Commands, PriorityDecidesTheActiveCommand) {
  // Both registration orders must end the same way, which shows that priority decides and not time
  // of arrival.
  for (bool high_first : {false, true}) {
    EnvScope env;
    lumo_register_command("zz", cmd_a, nullptr, "after");
    lumo_command_t low, high;
    if (high_first) {
      high = lumo_register_command_prio("x", cmd_b, nullptr, nullptr, 1);
      low = lumo_register_command_prio("x", cmd_a, nullptr, nullptr, 0);
    } else {
      low = lumo_register_command_prio("x", cmd_a, nullptr, nullptr, 0);
      high = lumo_register_command_prio("x", cmd_b, nullptr, nullptr, 1);
    }
    lumo_register_command("a", cmd_a, nullptr, "before");
    EXPECT_EQ(lumo_command_find("x"), high);
    EXPECT_TRUE(high->prio & LUMO_COMMAND_ACTIVE);
    EXPECT_FALSE(low->prio & LUMO_COMMAND_ACTIVE);
    std::vector<std::string> order;
    for (lumo_command_t c = lumo_command_list; c; c = c->next)
      order.push_back(c->name);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "x", "x", "zz"}));
    EXPECT_STREQ(high->summary, "");
    // Removing the active command must hand the active flag to the remaining one of the same name.
    lumo_unregister_command(high);
    EXPECT_EQ(lumo_command_find("x"), low);
    EXPECT_TRUE(low->prio & LUMO_COMMAND_ACTIVE);
  }
}

TEST(Commands, NewerRegistrationOfEqualPriorityWins) {
  EnvScope env;
  lumo_command_t first = lumo_register_command("x", cmd_a, nullptr, nullptr);
  lumo_command_t second = lumo_register_command("x", cmd_b, nullptr, nullptr);
  EXPECT_EQ(lumo_command_find("x"), second);
  EXPECT_FALSE(first->prio & LUMO_COMMAND_ACTIVE);
  EXPECT_EQ(second->next, first);
  // prev holds the address of the pointer that leads to this entry, here the next field of the
  // newer command.
  EXPECT_EQ(first->prev, &second->next);
}

} // namespace
