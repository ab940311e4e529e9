// Colour names and the variables "color_normal" and "color_highlight".
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>

#include <string>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/output_capture.h"

namespace {

// Checks that writing the two colour variables updates the matching terminal colour bytes. The
// fixture installs the colour variables before each test and, after removing them, writes back the
// bytes it saved. Good values must change both byte and variable without output, while bad ones
// print a warning, wait for a key and leave both as they were.
class Colors : public ::testing::Test {
protected:
  void SetUp() override { lumo_color_init(); }
  void TearDown() override {
    lumo_color_fini();
    lumo_term_normal_color = saved_normal;
    lumo_term_highlight_color = saved_highlight;
  }

  // Member initialisers run before SetUp, so these hold the bytes from before lumo_color_init, not
  // the defaults it sets.
  uint8_t saved_normal = lumo_term_normal_color;
  uint8_t saved_highlight = lumo_term_highlight_color;
  EnvScope env;
  KeyTerminal keys;
};

TEST_F(Colors, StartWithTheDefaultPair) {
  EXPECT_STREQ(lumo_env_get("color_normal"), "light-gray/black");
  EXPECT_STREQ(lumo_env_get("color_highlight"), "black/light-gray");
  EXPECT_EQ(lumo_term_normal_color, 0x07);
  EXPECT_EQ(lumo_term_highlight_color, 0x70);
}

TEST_F(Colors, ValidPairsSetTheColourByte) {
  // The background fills the high four bits and the foreground the low four: white (15) on blue
  // (1) gives 1 * 16 + 15 = 0x1f.
  struct Case {
    const char *variable, *value;
    uint8_t expected;
    uint8_t *byte;
  } cases[] = {
      {"color_normal", "white/blue", 0x1f, &lumo_term_normal_color},
      {"color_normal", "black/black", 0x00, &lumo_term_normal_color},
      {"color_highlight", "yellow/red", 0x4e, &lumo_term_highlight_color},
      {"color_highlight", "light-magenta/dark-gray", 0x8d, &lumo_term_highlight_color},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    OutputCapture out;
    EXPECT_EQ(lumo_env_set(c.variable, c.value), LUMO_ERR_NONE);
    EXPECT_EQ(*c.byte, c.expected);
    EXPECT_STREQ(lumo_env_get(c.variable), c.value);
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(Colors, InvalidTextWarnsAndKeepsTheOldValue) {
  struct Case {
    const char *value, *warning;
  } cases[] = {
      {"white", "Warning: syntax error (missing slash) in `white'\n"},
      {"White/blue", "Warning: invalid foreground color `White'\n"},
      {"white/Blue", "Warning: invalid background color `Blue'\n"},
      {"white/", "Warning: invalid background color `'\n"},
      {"/blue", "Warning: invalid foreground color `'\n"},
  };
  // Starting from a pair other than the default tells keeping the old value apart from falling
  // back to 0x07.
  ASSERT_EQ(lumo_env_set("color_normal", "white/blue"), LUMO_ERR_NONE);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    OutputCapture out;
    // A bad value is reported only by the printed warning; the assignment itself still returns
    // success.
    EXPECT_EQ(lumo_env_set("color_normal", c.value), LUMO_ERR_NONE);
    // A search from position 0 can match only at the start, so this is a prefix test that ignores
    // the key prompt after the warning.
    EXPECT_EQ(out.text().rfind(c.warning, 0), 0u) << out.text();
    // The warning waits for a key before the menu or prompt goes on.
    EXPECT_NE(out.text().find("Press any key to continue..."), std::string::npos);
    EXPECT_STREQ(lumo_env_get("color_normal"), "white/blue");
    EXPECT_EQ(lumo_term_normal_color, 0x1f);
  }
}

TEST_F(Colors, MissingTextFailsSilently) {
  OutputCapture out;
  // An arbitrary mark that shows whether the parser wrote to the byte before failing.
  uint8_t byte = 0x42;
  EXPECT_NE(lumo_parse_color_name_pair(&byte, nullptr), LUMO_ERR_NONE);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(out.text(), "");
  // The failure is in the return value alone, so no error is left pending in lumo_errno.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

} // namespace
