// Key scripts of the emulator: reading them and playing them.
#include <gtest/gtest.h>

#include "key_script.h"

#include <string>
#include <vector>

namespace {

// A script that does not parse fails the test without ending it, so the caller goes on with the
// steps read so far and checks their number before it indexes them.
std::vector<emu_step> parse(const std::string &source) {
  std::vector<emu_step> steps;
  std::string error;
  EXPECT_TRUE(emu_parse_key_script(source, &steps, &error)) << error;
  return steps;
}

TEST(EmuScript, ReadsEachKindOfStep) {
  std::vector<emu_step> steps = parse("# comment\n"
                                      "\n"
                                      "wait Use the arrow keys\r\n"
                                      "type ls -l  \n"
                                      "  key Down Ctrl-x F10\n"
                                      "screen menu-2\n"
                                      "quit\n");
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].what, emu_step::kind::wait);
  EXPECT_EQ(steps[0].text, "Use the arrow keys");
  EXPECT_EQ(steps[0].line, 3u);
  EXPECT_EQ(steps[1].what, emu_step::kind::keys);
  ASSERT_EQ(steps[1].keys.size(), 7u); // the blanks at the end are typed too
  EXPECT_EQ(steps[1].keys[2].unicode_char, u' ');
  EXPECT_EQ(steps[2].keys.size(), 3u);
  EXPECT_EQ(steps[3].what, emu_step::kind::screen);
  EXPECT_EQ(steps[3].text, "menu-2");
  EXPECT_EQ(steps[4].what, emu_step::kind::quit);
  EXPECT_EQ(steps[4].line, 7u);
}

TEST(EmuScript, MistakesNameTheirLine) {
  const struct {
    const char *source;
    const char *error;
  } cases[] = {
      {"key Down\nkey Dwn\n", "line 2: no key is named `Dwn'"},
      {"key\n", "line 1: `key' needs key names"},
      {"wait\n", "line 1: `wait' needs a text"},
      {"screen\n", "line 1: `screen' needs a name"},
      {"screen a/b\n", "line 1: a screen name is one word without `/'"},
      {"\n\npress Enter\n", "line 3: cannot make sense of `press Enter'"},
      {"quit now\n", "line 1: cannot make sense of `quit now'"},
  };
  for (const auto &c : cases) {
    std::vector<emu_step> steps;
    std::string error;
    EXPECT_FALSE(emu_parse_key_script(c.source, &steps, &error)) << c.source;
    EXPECT_EQ(error, c.error);
  }
}

using kind = emu_key_player::action::kind;

TEST(EmuScript, PlaysKeysOneAtATimeAndWaitsForText) {
  emu_key_player player(parse("type ab\nwait ready\nscreen s\nkey Enter\n"));
  bool ready = false;
  // The lambda counts its calls here, which shows whether a poll asked about the screen at all.
  unsigned looks = 0;
  auto shows = [&](const std::string &text) {
    looks++;
    return text == "ready" && ready;
  };
  emu_key_player::action a = player.poll(false, shows);
  ASSERT_EQ(a.what, kind::key);
  EXPECT_EQ(a.key.unicode_char, u'a');
  EXPECT_EQ(player.poll(false, shows).key.unicode_char, u'b');

  // The first poll to reach the wait asks about the screen although its flag is false: the text
  // may have been there before.
  EXPECT_EQ(player.poll(false, shows).what, kind::none);
  EXPECT_EQ(looks, 1u);
  // Unchanged screens are not looked at again.
  EXPECT_EQ(player.poll(false, shows).what, kind::none);
  EXPECT_EQ(looks, 1u);
  ready = true;
  // With the flag true the text is looked for again. It is found, and the same poll goes on to the
  // screen step instead of answering none first.
  a = player.poll(true, shows);
  EXPECT_EQ(a.what, kind::dump);
  EXPECT_EQ(a.text, "s");
  EXPECT_FALSE(player.finished());
  a = player.poll(false, shows);
  ASSERT_EQ(a.what, kind::key);
  EXPECT_EQ(a.key.unicode_char, u'\r');
  // The player is finished once the last key is handed out, one poll before it answers stop.
  EXPECT_TRUE(player.finished());
  EXPECT_EQ(player.poll(false, shows).what, kind::stop);
}

TEST(EmuScript, AWaitGivesUpAndQuitEndsAtOnce) {
  emu_key_player waiting(parse("wait never\n"));
  auto nothing = [](const std::string &) { return false; };
  emu_key_player::action a{kind::none, {}, {}};
  unsigned long polls = 0;
  // The poll that fails ends the loop uncounted, so wait_limit polls answer none and the next one
  // gives up.
  while ((a = waiting.poll(true, nothing)).what == kind::none)
    polls++;
  EXPECT_EQ(a.what, kind::fail);
  EXPECT_EQ(a.text, "line 1: `never' did not show");
  EXPECT_EQ(polls, emu_key_player::wait_limit);

  emu_key_player quitting(parse("quit\ntype never typed\n"));
  // The type step after `quit' is dropped, and the player still counts as finished.
  EXPECT_EQ(quitting.poll(false, nothing).what, kind::stop);
  EXPECT_TRUE(quitting.finished());
}

} // namespace
