// Variable contexts with their menus, and extractor contexts.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/script.h>

#include <cctype>
#include <string>

#include "support/menu_harness.h"

namespace {

// Adds readers for variables and menus to MenuHarness, so a test can compare the state before,
// inside and after a context as plain strings.
class Context : public MenuHarness {
protected:
  std::string var(const char *name) {
    const char *v = lumo_env_get(name);
    // The marker keeps an unset variable apart from one set to an empty value, and avoids building
    // a std::string from a null pointer.
    return v ? v : "(unset)";
  }
  lumo_menu_t new_menu() {
    return static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu)));
  }
  // Joins the titles in list order and also checks that the size field agrees with the length of
  // the linked list, which joining two menus could leave out of step.
  std::string titles(lumo_menu_t menu) {
    std::string s;
    int n = 0;
    for (lumo_menu_entry_t e = menu->entry_list; e; e = e->next, n++)
      s += std::string(e->title) + ";";
    EXPECT_EQ(n, menu->size);
    return s;
  }
};

// Counts runs of the write hook, so a test can tell a copied value from one that was set again.
int writes;

char *upper_on_write(lumo_env_var *, const char *val) {
  writes++;
  std::string s(val);
  for (char &c : s)
    c = char(toupper(c));
  return lumo_strdup(s.c_str());
}

const char *bracket_on_read(lumo_env_var *, const char *val) {
  // Static, so that the returned pointer is still good after the hook returns. The next read
  // overwrites it, which is why var copies the text at once.
  static std::string shown;
  shown = "[" + std::string(val) + "]";
  return shown.c_str();
}

TEST_F(Context, OnlyExportedVariablesEnterAndNothingComesBack) {
  lumo_env_set("plain", "p");
  lumo_env_set("shared", "s");
  lumo_env_export("shared");
  lumo_register_variable_hook("hooked", bracket_on_read, upper_on_write);
  lumo_env_set("hooked", "h");
  lumo_env_export("hooked");
  // Setting the variable above already ran the write hook, so the count starts again just before
  // the context opens.
  writes = 0;

  ASSERT_EQ(lumo_env_context_open(), LUMO_ERR_NONE);
  EXPECT_EQ(var("plain"), "(unset)");
  EXPECT_EQ(var("shared"), "s");
  // The stored value is copied as it is; the hooks come along.
  EXPECT_EQ(var("hooked"), "[H]");
  // Upper-casing H a second time would still give H, so the counter is what shows that opening the
  // context did not go through the write hook.
  EXPECT_EQ(writes, 0);
  lumo_env_set("hooked", "x");
  EXPECT_EQ(var("hooked"), "[X]");
  lumo_env_set("shared", "changed");
  lumo_env_set("inner", "i");
  lumo_env_export("inner");
  // Closing drops both the changed value of shared and the new variable inner. Exporting passes a
  // variable inwards to a context, not back out.
  ASSERT_EQ(lumo_env_context_close(), LUMO_ERR_NONE);

  EXPECT_EQ(var("plain"), "p");
  EXPECT_EQ(var("shared"), "s");
  EXPECT_EQ(var("hooked"), "[H]");
  EXPECT_EQ(var("inner"), "(unset)");
}

TEST_F(Context, AnExtractorCanTakeEveryVariable) {
  lumo_env_set("plain", "p");
  // With 0 the extractor sees exported variables as a plain context does, so plain is unset; with
  // 1 it sees plain too.
  for (int all : {0, 1}) {
    ASSERT_EQ(lumo_env_extractor_open(all), LUMO_ERR_NONE);
    EXPECT_EQ(lumo_extractor_level, 1);
    EXPECT_EQ(var("plain"), all ? "p" : "(unset)");
    ASSERT_EQ(lumo_env_extractor_close(0), LUMO_ERR_NONE);
    EXPECT_EQ(lumo_extractor_level, 0);
  }
}

TEST_F(Context, TheInitialContextStays) {
  EXPECT_EQ(lumo_env_context_close(), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "cannot close the initial context");
  EXPECT_EQ(lumo_env_extractor_close(1), LUMO_ERR_BAD_ARGUMENT);
  // The refused close leaves the level at 0 instead of counting down to -1.
  EXPECT_EQ(lumo_extractor_level, 0);
}

TEST_F(Context, EachContextHasAMenuSlotAndReleasesItsMenu) {
  lumo_menu_t outer = define("menuentry O { mark O }\n");
  ASSERT_EQ(lumo_env_context_open(), LUMO_ERR_NONE);
  // A new context starts with an empty menu slot, which is why the next define creates a separate
  // menu.
  EXPECT_EQ(lumo_env_get_menu(), nullptr);
  lumo_menu_t inner = define("menuentry I { mark I }\n");
  ASSERT_NE(inner, outer);
  EXPECT_EQ(titles(inner), "I;");
  lumo_env_unset_menu();
  EXPECT_EQ(lumo_env_get_menu(), nullptr);
  // Unsetting empties the slot but leaves the menu alive, so it is put back here for the close to
  // release.
  lumo_env_set_menu(inner);
  ASSERT_EQ(lumo_env_context_close(), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_env_get_menu(), outer);
  EXPECT_EQ(titles(outer), "O;");
}

TEST_F(Context, AKeptExtractorMenuJoinsTheOuterOne) {
  lumo_menu_t outer = define("menuentry O { mark O }\n");
  ASSERT_EQ(lumo_env_extractor_open(1), LUMO_ERR_NONE);
  define("menuentry X { mark X }\nmenuentry Y { mark Y }\n");
  ASSERT_EQ(lumo_env_extractor_close(1), LUMO_ERR_NONE);
  // The joined entries keep their own order and go behind those already there, in the same outer
  // menu object.
  EXPECT_EQ(titles(outer), "O;X;Y;");
  // An entry defined after the join goes after the joined ones.
  define("menuentry P { mark P }\n");
  EXPECT_EQ(titles(outer), "O;X;Y;P;");

  ASSERT_EQ(lumo_env_extractor_open(1), LUMO_ERR_NONE);
  define("menuentry Z { mark Z }\n");
  // Closing with 0 discards the extractor's menu, so Z does not reach the outer one.
  ASSERT_EQ(lumo_env_extractor_close(0), LUMO_ERR_NONE);
  EXPECT_EQ(titles(outer), "O;X;Y;P;");
}

TEST_F(Context, AKeptExtractorMenuMakesAMissingOuterOne) {
  ASSERT_EQ(lumo_env_get_menu(), nullptr);
  ASSERT_EQ(lumo_env_extractor_open(1), LUMO_ERR_NONE);
  define("menuentry X { mark X }\n");
  ASSERT_EQ(lumo_env_extractor_close(1), LUMO_ERR_NONE);
  lumo_menu_t outer = lumo_env_get_menu();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(titles(outer), "X;");
}

TEST_F(Context, OnlyExtractorCommandsRunInAnExtractor) {
  ASSERT_EQ(lumo_env_extractor_open(1), LUMO_ERR_NONE);
  define("mark no\nmenuentry X { mark X }\n");
  // The menuentry after the refused command is still defined, so the error does not end the
  // script. The mark inside X causes no second message, since defining an entry does not run its
  // body.
  EXPECT_EQ(printed(), "error: mark isn't allowed to execute in an extractor.\n");
  EXPECT_EQ(titles(lumo_env_get_menu()), "X;");
  ASSERT_EQ(lumo_env_extractor_close(0), LUMO_ERR_NONE);
  EXPECT_EQ(menu_trace(), "");
}

TEST_F(Context, Export) {
  EXPECT_EQ(lumo_script_execute_sourcecode("export"), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(printed(), "error: one argument expected.\n");
  lumo_script_execute_sourcecode("a=1\nb=2\nexport a b\n");
  ASSERT_EQ(lumo_env_context_open(), LUMO_ERR_NONE);
  // Both names given to a single export command must have been exported for this to read 12.
  EXPECT_EQ(var("a") + var("b"), "12");
  ASSERT_EQ(lumo_env_context_close(), LUMO_ERR_NONE);
}

} // namespace
