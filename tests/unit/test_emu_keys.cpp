// The emulator's keys: names in key scripts and the bytes of a terminal,
// each checked through the console driver's own translation, so that what
// is tested is the key the loader ends up seeing.
#include <gtest/gtest.h>

#include <lumo/term.h>

#include "keys.h"
#include "support/run_command.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The kernel key the firmware console makes of a firmware key.
int loader_key(const lumo_host_key &k) {
  lumo_host_firmware_config config;
  // The key is pushed after the reset and before lumo_console_init, so it is already waiting in
  // the fake firmware when the loader asks for one.
  lumo_host_firmware_reset(&config);
  lumo_host_push_key(k);
  // The terminal lists are globals that other tests use too, so all four heads are put aside here
  // and put back before the return.
  lumo_term_input_t saved = lumo_term_inputs, saved_disabled = lumo_term_inputs_disabled;
  lumo_term_output_t saved_out = lumo_term_outputs,
                     saved_out_disabled = lumo_term_outputs_disabled;
  // With the active lists empty, an input that was registered earlier can't answer in place of the
  // console driver.
  lumo_term_inputs = nullptr;
  lumo_term_outputs = nullptr;
  lumo_console_init();
  // One poll that does not wait: a key the driver drops shows up as a wrong value and not as a
  // test that hangs.
  int key = lumo_getkey_noblock();
  // The driver is shut down before the old heads return, so that it cleans up the lists it was
  // started on and not the caller's.
  lumo_console_fini();
  lumo_term_inputs = saved;
  lumo_term_inputs_disabled = saved_disabled;
  lumo_term_outputs = saved_out;
  lumo_term_outputs_disabled = saved_out_disabled;
  return key;
}

TEST(EmuKeys, NamesGiveTheKeysTheLoaderExpects) {
  const struct {
    const char *name;
    // Modifiers are bits on top of the key's own code, so Ctrl-x is LUMO_TERM_CTRL | 'x', with the
    // small letter even when the name says ctrl-X.
    int key;
  } cases[] = {
      {"Enter", '\r'},
      {"Escape", LUMO_TERM_ESC},
      {"Tab", '\t'},
      {"Backspace", '\b'},
      {"Space", ' '},
      {"x", 'x'},
      {"Down", int(LUMO_TERM_KEY_DOWN)},
      {"PageUp", int(LUMO_TERM_KEY_PPAGE)},
      {"Delete", int(LUMO_TERM_KEY_DC)},
      {"F1", int(LUMO_TERM_KEY_F1)},
      {"F10", int(LUMO_TERM_KEY_F10)},
      {"F12", int(LUMO_TERM_KEY_F12)},
      {"Ctrl-x", int(LUMO_TERM_CTRL | 'x')},
      {"Ctrl-a", int(LUMO_TERM_CTRL | 'a')},
      {"Alt-f", int(LUMO_TERM_ALT | 'f')},
      {"Shift-Up", int(LUMO_TERM_SHIFT | LUMO_TERM_KEY_UP)},
      {"Ctrl-Left", int(LUMO_TERM_CTRL | LUMO_TERM_KEY_LEFT)},
      // Names and prefixes in any case; a character keeps its own.
      {"enter", '\r'},
      {"ESCAPE", LUMO_TERM_ESC},
      {"pageup", int(LUMO_TERM_KEY_PPAGE)},
      {"f10", int(LUMO_TERM_KEY_F10)},
      {"ctrl-X", int(LUMO_TERM_CTRL | 'x')},
      {"CTRL-a", int(LUMO_TERM_CTRL | 'a')},
      {"shift-up", int(LUMO_TERM_SHIFT | LUMO_TERM_KEY_UP)},
      {"X", 'X'},
  };
  for (const auto &c : cases) {
    lumo_host_key key;
    // An assertion, because key is uninitialised until a lookup succeeds and must not reach
    // loader_key otherwise.
    ASSERT_TRUE(emu_key_by_name(c.name, &key)) << c.name;
    EXPECT_EQ(loader_key(key), c.key) << c.name;
  }
  lumo_host_key key;
  // Near misses: no name at all, the numbers on either side of F1 to F12, a prefix without a key,
  // an unknown prefix, one letter too many, and two characters where one would be a key.
  for (const char *bad : {"", "F0", "F13", "Ctrl-", "Hyper-x", "Enterr", "ab"})
    EXPECT_FALSE(emu_key_by_name(bad, &key)) << bad;
}

// Ties three things together: the list from emu_key_names, the parser that must accept each name
// in it, and the help text that must show it.
TEST(EmuKeys, HelpListsEveryKeyName) {
  CommandResult r =
      run_command(std::string(LUMO_BUILD_DIR) + "/tools/emu/lumo-emu --help");
  ASSERT_EQ(r.status, 0) << r.output;
  // If the heading is missing, find gives npos and substr throws, which fails the test too.
  std::istringstream list(r.output.substr(r.output.find("Key names")));
  std::set<std::string> words;
  // Words are split at white space alone, so punctuation stays attached; that is why the range
  // below is looked up with its comma.
  for (std::string w; list >> w;)
    words.insert(w);
  for (const std::string &name : emu_key_names()) {
    lumo_host_key key;
    EXPECT_TRUE(emu_key_by_name(name, &key)) << name;
    EXPECT_TRUE(words.count(name)) << name;
  }
  EXPECT_TRUE(words.count("F1..F12,"));
}

// Firmware that reads a serial terminal hands DEL on as a character.
TEST(EmuKeys, FirmwareDelIsBackspace) {
  // The character 0x7f turns into Backspace, while its neighbour 0x7e passes through unchanged.
  EXPECT_EQ(loader_key({0, 0x7f, 0, 0}), LUMO_TERM_BACKSPACE);
  EXPECT_EQ(loader_key({0, 0x7e, 0, 0}), 0x7e);
}

// All keys of a byte string, taken as if no more bytes follow.
std::vector<int> decode(const std::string &bytes, bool *quit = nullptr) {
  emu_tty_decoder d;
  d.feed(bytes.data(), bytes.size());
  std::vector<int> keys;
  lumo_host_key key;
  // Drains the decoder until it reports none. A quit is noted but is no key, and decoding goes on
  // with the bytes behind it.
  for (;;) {
    emu_tty_decoder::result r = d.next(&key, true);
    if (r == emu_tty_decoder::result::none)
      return keys;
    if (r == emu_tty_decoder::result::quit) {
      if (quit)
        *quit = true;
      continue;
    }
    EXPECT_EQ(r, emu_tty_decoder::result::key);
    keys.push_back(loader_key(key));
  }
}

// Covers both spellings of the cursor and function keys, ESC [ and ESC O, and the modifier
// parameter, where 5 gives Ctrl and 2 gives Shift. A lone ESC is Escape since no more bytes
// follow, an unknown sequence such as ESC [99~ is swallowed whole so that just the z remains, and
// the UTF-8 pair c3 a9 gives the one character 0xe9.
TEST(EmuKeys, TerminalSequencesBecomeKeys) {
  const struct {
    const char *bytes;
    std::vector<int> keys;
  } cases[] = {
      {"ab\r", {'a', 'b', '\r'}},
      {"\x7f", {'\b'}},
      {"\x18", {int(LUMO_TERM_CTRL | 'x')}},
      {"\033[A\033[B\033[C\033[D",
       {int(LUMO_TERM_KEY_UP), int(LUMO_TERM_KEY_DOWN), int(LUMO_TERM_KEY_RIGHT),
        int(LUMO_TERM_KEY_LEFT)}},
      {"\033OH\033[F\033[1~\033[4~",
       {int(LUMO_TERM_KEY_HOME), int(LUMO_TERM_KEY_END), int(LUMO_TERM_KEY_HOME),
        int(LUMO_TERM_KEY_END)}},
      {"\033[2~\033[3~\033[5~\033[6~",
       {int(LUMO_TERM_KEY_INSERT), int(LUMO_TERM_KEY_DC), int(LUMO_TERM_KEY_PPAGE),
        int(LUMO_TERM_KEY_NPAGE)}},
      {"\033OP\033OS\033[15~\033[21~\033[24~",
       {int(LUMO_TERM_KEY_F1), int(LUMO_TERM_KEY_F4), int(LUMO_TERM_KEY_F5),
        int(LUMO_TERM_KEY_F10), int(LUMO_TERM_KEY_F12)}},
      {"\033[1;5C\033[1;2A",
       {int(LUMO_TERM_CTRL | LUMO_TERM_KEY_RIGHT),
        int(LUMO_TERM_SHIFT | LUMO_TERM_KEY_UP)}},
      {"\033x", {int(LUMO_TERM_ALT | 'x')}},
      {"\033", {LUMO_TERM_ESC}},
      {"\033[99~z", {'z'}},
      {"\xc3\xa9", {0xe9}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

TEST(EmuKeys, PartialSequencesWaitForTheirRestAndCtrlBracketQuits) {
  emu_tty_decoder d;
  lumo_host_key key;
  // Passing false to next says that more bytes may come, so an unfinished sequence is kept and
  // answered with more; the B fed later completes it to Down.
  d.feed("\033[", 2);
  EXPECT_EQ(d.next(&key, false), emu_tty_decoder::result::more);
  d.feed("B", 1);
  ASSERT_EQ(d.next(&key, false), emu_tty_decoder::result::key);
  EXPECT_EQ(loader_key(key), int(LUMO_TERM_KEY_DOWN));
  // The same for a character cut in two: e2 82 waits, and ac completes it to 0x20ac.
  d.feed("\xe2\x82", 2);
  EXPECT_EQ(d.next(&key, false), emu_tty_decoder::result::more);
  d.feed("\xac", 1);
  ASSERT_EQ(d.next(&key, false), emu_tty_decoder::result::key);
  EXPECT_EQ(key.unicode_char, 0x20ac);
  EXPECT_EQ(d.next(&key, false), emu_tty_decoder::result::none);

  bool quit = false;
  // The literal is split because \x1db would be read as one hexadecimal escape. The keys on both
  // sides of the quit byte must survive.
  EXPECT_EQ(decode("a\x1d"
                   "b",
                   &quit),
            (std::vector<int>{'a', 'b'}));
  EXPECT_TRUE(quit);
}

} // namespace
