// Running the menu: the default entry, timeouts, keys, the fallback chain,
// submenus and the automatic boot.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/term.h>

#include <string>
#include <vector>

#include "support/menu_harness.h"
#include "support/screen_terminal.h"

namespace {

// Shows whole menus with scripted key presses and checks three things afterwards: the trace of
// entries that ran, the printed text and the variables the menu uses up or restores. A typical
// test defines a menu, sets default, timeout or fallback, queues keys and calls lumo_show_menu.
// Most key lists end with Escape, because a menu comes back after an entry that loads nothing. The
// checks on left and starved then prove that the menu took exactly the keys it was given and ended
// by itself.
class MenuRun : public MenuHarness {
protected:
  // Gives a missing variable a visible text, so it can be compared and printed without handling a
  // null pointer.
  std::string var(const char *name) {
    const char *v = lumo_env_get(name);
    return v ? v : "(unset)";
  }
};

// Adds the control flag to a plain character, so ctrl('n') stands for Ctrl-N, as an int like the
// other entries of the key lists.
constexpr int ctrl(char c) { return int(LUMO_TERM_CTRL | uint32_t(c)); }
constexpr int key(uint32_t k) { return int(k); }

// The title of the third entry contains the path separator, so default has to spell it with a
// doubled one. Its id, its hot key and its mark C are all different from the title.
const char three[] = "menuentry A { mark A }\n"
                     "menuentry B { mark B }\n"
                     "menuentry --id idc --hotkey h 'a>b' { mark C }\n";

// An index past the end, a negative one or one too large falls back to the first entry. In a path
// a single > separates levels and >> is a literal one: "a>>b" names the title a>b, while "a>b"
// looks for an entry "a", finds none and runs A. For "B>x" the first part alone picks B.
TEST_F(MenuRun, TheDefaultIsAnIndexATitleOrAnId) {
  struct Case {
    const char *value;
    const char *runs;
  } cases[] = {
      {nullptr, "A;"}, {"1", "B;"},       {"0x2", "C;"},  {"3", "A;"},
      {"B", "B;"},     {"idc", "C;"},     {"a>>b", "C;"}, {"a>b", "A;"},
      {"B>x", "B;"},   {"nomatch", "A;"}, {"-1", "A;"},   {"99999999999", "A;"},
  };
  lumo_menu_t menu = define(three);
  for (const Case &c : cases) {
    if (c.value)
      lumo_env_set("default", c.value);
    else
      lumo_env_unset("default");
    menu_trace().clear();
    // Enter runs the selected default. The entry loads nothing, so the menu returns and Escape is
    // needed to leave it.
    keys_.press({LUMO_TERM_ENTER, LUMO_TERM_ESC});
    lumo_show_menu(menu, 1, 0);
    EXPECT_EQ(menu_trace(), c.runs) << (c.value ? c.value : "unset");
    // The entry sees the rest of the path; afterwards default is back.
    EXPECT_EQ(lumo_env_get("default") != nullptr, c.value != nullptr);
  }
  EXPECT_FALSE(keys_.starved());
}

// A hidden or countdown menu stays undrawn while its timeout runs. Escape brings the menu up, and
// a hot key runs its entry at once without the booting message. A hidden style without a timeout
// shows the menu, and an unknown style such as "sideways" with timeout 0 boots the default.
TEST_F(MenuRun, TimeoutStyles) {
  struct Case {
    const char *style;
    const char *timeout;
    std::vector<int> keys;
    const char *runs;
    bool booting;
    bool drawn;
    bool starves;
  } cases[] = {
      {nullptr, "0", {}, "A;", true, false, false},
      {"menu", "2", {}, "A;", true, true, false},
      {"hidden", "5", {}, "A;", true, false, false},
      {"hidden", "5", {LUMO_TERM_ESC}, "", false, true, true},
      {"hidden", "5", {'h'}, "C;", false, false, false},
      {"countdown", "3", {}, "A;", true, false, false},
      {"hidden", nullptr, {}, "", false, true, true},
      {"sideways", "0", {}, "A;", true, false, false},
  };
  lumo_menu_t menu = define(three);
  for (const Case &c : cases) {
    std::string name =
        std::string(c.style ? c.style : "-") + "/" + (c.timeout ? c.timeout : "-");
    ScreenTerminal screen;
    lumo_term_outputs = screen.term();
    // Each case has its own queue and screen, so starved and the write counts describe that case
    // alone.
    KeyQueue queue;
    for (int k : c.keys)
      queue.press({k});
    if (c.style)
      lumo_env_set("timeout_style", c.style);
    if (c.timeout)
      lumo_env_set("timeout", c.timeout);
    menu_trace().clear();
    OutputCapture::text().clear();
    // With the last argument 1 the call returns once an entry has run, so those cases need no
    // closing Escape. The two cases that run nothing end through the idle input instead, and
    // starve.
    lumo_show_menu(menu, 1, 1);
    lumo_term_outputs = nullptr;
    // Undoes the exit request of a starved case, which would otherwise carry over into the next
    // menu.
    lumo_normal_exit_level = 0;
    EXPECT_EQ(menu_trace(), c.runs) << name;
    // Cases that run nothing have an empty runs text; they search for the message of A, the
    // default, and expect not to find it.
    size_t at = printed().find(std::string("  Booting `") +
                               (c.runs[0] ? c.runs[0] : 'A') + "'\n\n");
    EXPECT_EQ(at != std::string::npos, c.booting) << name << ": " << printed();
    EXPECT_EQ(screen.writes + screen.clears > 0, c.drawn) << name;
    EXPECT_EQ(queue.starved(), c.starves) << name;
    // The timeout is used up, and so is a style that hides the menu.
    EXPECT_EQ(var("timeout"), "(unset)") << name;
    bool hides = c.style && (std::string(c.style) == "hidden" ||
                             std::string(c.style) == "countdown");
    if (c.timeout && hides) {
      EXPECT_EQ(var("timeout_style"), "(unset)") << name;
    }
    // A style that does not hide the menu, or one without a timeout, may still be set here and
    // would leak into the next case.
    lumo_env_unset("timeout_style");
  }
}

TEST_F(MenuRun, TheCountdownIsPrintedEverySecondAtOnePlace) {
  lumo_menu_t menu = define(three);
  lumo_env_set("timeout_style", "countdown");
  lumo_env_set("timeout", "2");
  lumo_show_menu(menu, 1, 1);
  // A timeout of 2 prints three numbers, each followed by four blanks. The six blanks after the 0
  // are those four and the two that begin the booting message.
  EXPECT_EQ(printed(), "2    1    0      Booting `A'\n\n");
}

// "1 2" runs A, then B and C, and uses the variable up. In "1 9 2" B runs, 9 names no entry, and
// "2" is left over. A word that is not an index, such as "x" or "-1", also ends the chain, but the
// variable is dropped whole. Hexadecimal numbers and repeated blanks are accepted.
TEST_F(MenuRun, TheFallbackChainRunsEntriesByIndex) {
  // An index naming no entry ends the chain and leaves the rest.
  struct Case {
    const char *fallback;
    const char *runs;
    const char *left;
  } cases[] = {
      {"1 2", "A;B;C;", "(unset)"}, {"2  0x1", "A;C;B;", "(unset)"},
      {"7 1", "A;", "1"},           {"x 1", "A;", "(unset)"},
      {"-1 1", "A;", "(unset)"},    {"1 9 2", "A;B;", "2"},
  };
  lumo_menu_t menu = define(three);
  for (const Case &c : cases) {
    // Set again for every case, since a run uses up the timeout and consumes the fallback.
    lumo_env_set("timeout", "0");
    lumo_env_set("fallback", c.fallback);
    menu_trace().clear();
    OutputCapture::text().clear();
    // One key ends the pause after the failure, the other leaves.
    keys_.press({'x', LUMO_TERM_ESC});
    lumo_show_menu(menu, 1, 0);
    EXPECT_EQ(menu_trace(), c.runs) << c.fallback;
    EXPECT_NE(printed().find("\n  Failed to boot both default and fallback entries.\n"
                             "\nPress any key to continue...\n"),
              std::string::npos)
        << c.fallback << ": " << printed();
    EXPECT_EQ(var("fallback"), c.left) << c.fallback;
    EXPECT_EQ(keys_.left(), 0u) << c.fallback;
  }
  EXPECT_FALSE(keys_.starved());
}

TEST_F(MenuRun, FallbackTexts) {
  lumo_menu_t menu = define(three);
  lumo_env_set("timeout", "0");
  lumo_env_set("fallback", "1 2");
  keys_.press({'x', LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  // Every entry tried is announced by its title, so the third appears as a>b, with a single
  // separator and not in the doubled form of a default path.
  EXPECT_EQ(printed(), "  Booting `A'\n\n"
                       "\n   Falling back to `B'\n\n"
                       "\n   Falling back to `a>b'\n\n"
                       "\n  Failed to boot both default and fallback entries.\n"
                       "\nPress any key to continue...\n");
}

TEST_F(MenuRun, AKeyDuringTheCountdownAlsoDropsTheFallback) {
  lumo_menu_t menu = define(three);
  lumo_env_set("timeout", "5");
  lumo_env_set("fallback", "1");
  // Down stops the countdown and also moves the selection, so Enter runs B. An entry chosen by
  // hand is started without the booting message.
  keys_.press({key(LUMO_TERM_KEY_DOWN), LUMO_TERM_ENTER, LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  EXPECT_EQ(menu_trace(), "B;");
  EXPECT_EQ(printed().find("Booting"), std::string::npos) << printed();
  EXPECT_EQ(var("fallback"), "(unset)");
  EXPECT_EQ(var("timeout"), "(unset)");
  EXPECT_FALSE(keys_.starved());
}

// A page is 10 entries and every move stops at the ends. From E0 page down reaches E10 and a
// second one only E11; from E11 page up gives 11 - 10 = E1, and from E2 it stops at E0. The
// control keys, `v', `^' and the right arrow repeat the same moves and the start of an entry.
TEST_F(MenuRun, Keys) {
  std::string script;
  // Only E7 gets a hot key, so pressing h must start it without any move or Enter.
  for (int i = 0; i < 12; i++)
    script += "menuentry E" + std::to_string(i) + (i == 7 ? " --hotkey=h" : "") +
              " { mark E" + std::to_string(i) + " }\n";
  lumo_menu_t menu = define(script);
  const int up = key(LUMO_TERM_KEY_UP), down = key(LUMO_TERM_KEY_DOWN);
  const int home = key(LUMO_TERM_KEY_HOME), end = key(LUMO_TERM_KEY_END);
  const int pgup = key(LUMO_TERM_KEY_PPAGE), pgdn = key(LUMO_TERM_KEY_NPAGE);
  const int enter = LUMO_TERM_ENTER;
  struct Case {
    std::vector<int> keys;
    const char *runs;
  } cases[] = {
      {{down, enter}, "E1;"},
      {{down, down, up, enter}, "E1;"},
      {{up, enter}, "E0;"},
      {{end, down, enter}, "E11;"},
      {{end, home, enter}, "E0;"},
      {{pgdn, enter}, "E10;"},
      {{pgdn, pgdn, enter}, "E11;"},
      {{end, pgup, enter}, "E1;"},
      {{down, down, pgup, enter}, "E0;"},
      {{ctrl('n'), ctrl('n'), ctrl('p'), '\n'}, "E1;"},
      {{'v', 'v', 'v', '^', key(LUMO_TERM_KEY_RIGHT)}, "E2;"},
      {{ctrl('e'), ctrl('g'), ctrl('f')}, "E1;"},
      {{ctrl('c'), ctrl('a'), enter}, "E0;"},
      {{'h'}, "E7;"},
      // `e' opens the entry editor, and Escape comes back to the menu.
      {{'e', 'z', LUMO_TERM_ESC, enter}, "E0;"},
      // The menu comes back after an entry that loads nothing.
      {{enter, down, enter}, "E0;E1;"},
  };
  for (const Case &c : cases) {
    menu_trace().clear();
    for (int k : c.keys)
      keys_.press({k});
    // Leaves the menu that returns after the last entry. If a case left a key unused, the check on
    // left below would fail.
    keys_.press({LUMO_TERM_ESC});
    lumo_show_menu(menu, 1, 0);
    EXPECT_EQ(menu_trace(), c.runs) << c.runs;
    EXPECT_EQ(keys_.left(), 0u) << c.runs;
  }
  EXPECT_FALSE(keys_.starved());
}

TEST_F(MenuRun, EscapeLeavesOnlyANestedMenu) {
  lumo_menu_t menu = define(three);
  keys_.press({LUMO_TERM_ESC, key(LUMO_TERM_KEY_DOWN), LUMO_TERM_ENTER});
  // The second argument is 0, so this is not a nested menu: the first Escape is ignored and the
  // next two keys still run B.
  lumo_show_menu(menu, 0, 0);
  EXPECT_EQ(menu_trace(), "B;");
  // Only the exit request the idle input makes ends it.
  EXPECT_TRUE(keys_.starved());
}

TEST_F(MenuRun, AnEntryThatLoadsAnImageBootsIt) {
  lumo_menu_t menu = define("menuentry L { mark L; load }\n"
                            "menuentry F { nosuchcommand }\n");
  // Enter runs L, whose image is booted and comes back with an error; x ends that pause. Down and
  // Enter run F, which fails, x ends the second pause and Escape leaves.
  keys_.press({LUMO_TERM_ENTER, 'x', key(LUMO_TERM_KEY_DOWN), LUMO_TERM_ENTER, 'x',
               LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  EXPECT_EQ(menu_trace(), "L;boot;");
  EXPECT_EQ(printed(), "error: the image came back.\n"
                       "\nPress any key to continue...\n"
                       "error: can't find command `nosuchcommand'.\n"
                       "\nPress any key to continue...\n");
  EXPECT_EQ(keys_.left(), 0u);
}

// The inner entry marks $chosen and $default, so the trace shows the path that led to it and
// whatever is left of the default path.
const char nested[] = "menuentry A { mark A }\n"
                      "submenu Sub {\n"
                      "  menuentry One { mark one }\n"
                      "  menuentry 'It>em' { mark \"$chosen\" $default }\n"
                      "}\n";

// The outer menu takes "Sub" from the path and the submenu takes "It>>em". Nothing is then left
// for $default, so the trace holds the chosen path alone. Afterwards default has its full value
// again and chosen is gone.
TEST_F(MenuRun, ADefaultPathBootsInsideASubmenu) {
  lumo_menu_t menu = define(nested);
  lumo_env_set("default", "Sub>It>>em");
  lumo_env_set("timeout", "0");
  lumo_show_menu(menu, 1, 1);
  EXPECT_EQ(menu_trace(), "Sub>It>>em;");
  EXPECT_EQ(printed(), "  Booting `Sub'\n\n  Booting `It>em'\n\n");
  EXPECT_EQ(var("chosen"), "(unset)");
  EXPECT_EQ(var("default"), "Sub>It>>em");
  EXPECT_EQ(var("timeout"), "(unset)");
  // The submenu's entries go into a menu of their own, so the outer one keeps its two.
  EXPECT_EQ(menu->size, 2);
}

TEST_F(MenuRun, ASubmenuChosenByHandHasAMenuOfItsOwn) {
  lumo_menu_t menu = define(nested);
  lumo_env_set("chosen", "Top");
  const int down = key(LUMO_TERM_KEY_DOWN);
  // Down and Enter open Sub, the same pair runs its second entry, and Escape returns to the outer
  // menu. That one starts at its first entry again, so Enter runs A, and the last Escape leaves.
  keys_.press({down, LUMO_TERM_ENTER, down, LUMO_TERM_ENTER, LUMO_TERM_ESC,
               LUMO_TERM_ENTER, LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  // The value chosen had beforehand becomes the front of the path, and it is restored when the
  // submenu ends.
  EXPECT_EQ(menu_trace(), "Top>Sub>It>>em;A;");
  EXPECT_EQ(var("chosen"), "Top");
  EXPECT_EQ(menu->size, 2);
  EXPECT_FALSE(keys_.starved());
}

TEST_F(MenuRun, TheCommandLineKeyComesBackToTheMenu) {
  lumo_menu_t menu = define(three);
  // The first Escape closes the command line and not the menu, so Down and Enter still reach B;
  // the last one leaves the menu.
  keys_.press(
      {'c', LUMO_TERM_ESC, key(LUMO_TERM_KEY_DOWN), LUMO_TERM_ENTER, LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  EXPECT_EQ(menu_trace(), "B;");
  EXPECT_EQ(keys_.left(), 0u);
  EXPECT_FALSE(keys_.starved());
}

// Fails on every call and numbers its calls in the message, so the output shows which attempt an
// error came from.
lumo_err_t count_fullscreen(void) {
  static int calls;
  return lumo_error(LUMO_ERR_BAD_DEVICE, "full screen %d", ++calls);
}

TEST_F(MenuRun, AThemeWithoutTheGraphicalMenuFallsBackToText) {
  lumo_menu_t menu = define(three);
  ScreenTerminal screen;
  screen.term()->fullscreen = count_fullscreen;
  lumo_term_outputs = screen.term();
  lumo_env_set("theme", "/themes/x/theme.txt");
  // x ends the pause after the message about the missing module. Escape then leaves the text menu,
  // which is shown even though the full screen call failed too.
  keys_.press({'x', LUMO_TERM_ESC});
  lumo_show_menu(menu, 1, 0);
  lumo_term_outputs = nullptr;
  EXPECT_NE(printed().find("error: module `pixmenu' isn't loaded.\n"
                           "\nPress any key to continue...\n"
                           "error: full screen 1.\n"),
            std::string::npos)
      << printed();
  EXPECT_GT(screen.writes, 0u);
  EXPECT_FALSE(keys_.starved());
}

} // namespace
