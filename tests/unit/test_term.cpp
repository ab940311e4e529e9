/*
 * Replaces the global terminal lists with small fake terminals and checks the plain text writer,
 * the interrupt key test, key reading and output registration against them. Text sent through the
 * writer reaches a recorder whose simulated cursor column is reported back to the writer. The list
 * heads are process-wide, so each test saves the ones it changes and puts them back before its own
 * terminals go out of scope.
 */
#include <gtest/gtest.h>

#include <lumo/term.h>

#include <string>

#include "support/key_terminal.h"

namespace {

// An output terminal that records what it is given, with a cursor column.
struct Recorder {
  std::string text;
  unsigned column = 0;
};
Recorder rec;

void rec_putchar(lumo_term_output *, const lumo_unicode_glyph *g) {
  rec.text += char(g->base);
  // A carriage return goes to column 0, a line feed keeps the column, and anything else moves one
  // to the right.
  rec.column = g->base == '\r' ? 0 : g->base == '\n' ? rec.column : rec.column + 1;
}
lumo_term_coordinate rec_getxy(lumo_term_output *) { return {uint16_t(rec.column), 0}; }

class OnlyOutput {
public:
  OnlyOutput() : saved_(lumo_term_outputs) {
    rec = Recorder{};
    term_.name = "rec";
    term_.putchar = rec_putchar;
    term_.getxy = rec_getxy;
    // The zeroed record has no successor, so this becomes the sole active output until the
    // destructor restores the old head.
    lumo_term_outputs = &term_;
  }
  ~OnlyOutput() { lumo_term_outputs = saved_; }

private:
  lumo_term_output term_ = {};
  lumo_term_output_t saved_;
};

TEST(PlainWriter, TabsNewlinesAndHighBytes) {
  OnlyOutput out;
  lumo_xputs_dumb("abcde\t|");
  EXPECT_EQ(rec.text, "abcde   |");
  rec.text.clear();
  // Clearing the text leaves the column at 9, so the carriage return is needed to start from 0.
  // Eight digits then end on a tab stop, and the tab expands to eight spaces, not none.
  lumo_xputs_dumb("\r12345678\t|");
  EXPECT_EQ(rec.text, "\r12345678        |");
  rec.text.clear();
  lumo_xputs_dumb("\xc3\xa9\n");
  EXPECT_EQ(rec.text, "??\n\r");
}

int status_bits;
int status_getkey(lumo_term_input *) { return 0; }
int status_get(lumo_term_input *) { return status_bits; }

TEST(Keys, InterruptKeys) {
  lumo_term_input term = {};
  term.name = "status";
  term.getkey = status_getkey;
  term.getkeystatus = status_get;
  lumo_term_input_t saved = lumo_term_inputs;
  lumo_term_inputs = &term;
  status_bits = 0;
  EXPECT_TRUE(lumo_key_is_interrupt(LUMO_TERM_ESC));
  EXPECT_TRUE(lumo_key_is_interrupt(int(LUMO_TERM_KEY_F4)));
  EXPECT_FALSE(lumo_key_is_interrupt('a'));
  status_bits = LUMO_TERM_STATUS_LSHIFT;
  EXPECT_TRUE(lumo_key_is_interrupt('a'));
  status_bits = LUMO_TERM_STATUS_LCTRL;
  EXPECT_FALSE(lumo_key_is_interrupt('a'));
  lumo_term_inputs = saved;
}

TEST(Keys, NoInputTerminalMeansEscape) {
  lumo_term_input_t saved = lumo_term_inputs;
  lumo_term_inputs = nullptr;
  EXPECT_EQ(lumo_getkey(), LUMO_TERM_ESC);
  lumo_term_inputs = saved;
}

lumo_err_t failing_init(lumo_term_output *) { return 1; }

TEST(Registry, FirstBecomesActiveLaterAreDisabledFailedInitIsDropped) {
  lumo_term_output_t saved_on = lumo_term_outputs, saved_off = lumo_term_outputs_disabled;
  lumo_term_outputs = lumo_term_outputs_disabled = nullptr;
  lumo_term_output bad = {}, first = {}, second = {};
  bad.init = failing_init;
  lumo_term_register_output("bad", &bad);
  EXPECT_EQ(lumo_term_outputs, nullptr);
  EXPECT_EQ(lumo_term_outputs_disabled, nullptr);
  lumo_term_register_output("first", &first);
  lumo_term_register_output("second", &second);
  EXPECT_EQ(lumo_term_outputs, &first);
  EXPECT_EQ(lumo_term_outputs_disabled, &second);
  // The second terminal sits on the disabled list, so unregistering has to search there as well.
  lumo_term_unregister_output(&second);
  EXPECT_EQ(lumo_term_outputs_disabled, nullptr);
  lumo_term_outputs = saved_on;
  lumo_term_outputs_disabled = saved_off;
}

} // namespace
