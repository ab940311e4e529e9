// The pager on the output path: a screenful at a time, "--MORE--" in the
// highlight colour, Enter for one more line and any other key for a page;
// and the cursor positions the prompt saves and restores.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>

#include <deque>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/record_terminal.h"
#include "support/screen_terminal.h"

namespace {

// The only active input: answers scripted keys and, at each key asked
// for, remembers what the screen shows.
class PromptWatcher {
public:
  PromptWatcher(ScreenTerminal &screen, std::deque<int> keys)
      : saved_(lumo_term_inputs), keys_(std::move(keys)), screen_(screen) {
    self() = this;
    term_.name = "watcher";
    term_.getkey = getkey;
    lumo_term_inputs = &term_;
  }
  ~PromptWatcher() { lumo_term_inputs = saved_; }
  PromptWatcher(const PromptWatcher &) = delete;
  PromptWatcher &operator=(const PromptWatcher &) = delete;

  struct Snapshot {
    std::vector<std::string> rows;
    unsigned prompt_row;
    uint8_t prompt_color;
  };
  std::vector<Snapshot> snapshots;

private:
  static PromptWatcher *&self() {
    static PromptWatcher *current;
    return current;
  }
  static int getkey(lumo_term_input *) {
    PromptWatcher *w = self();
    // The prompt ends where the cursor is; it starts 8 columns before.
    w->snapshots.push_back(
        {w->screen_.rows(), w->screen_.y, w->screen_.color(0, w->screen_.y)});
    if (w->keys_.empty())
      return ' ';
    int k = w->keys_.front();
    w->keys_.pop_front();
    return k;
  }

  lumo_term_input term_ = {};
  lumo_term_input_t saved_;
  std::deque<int> keys_;
  ScreenTerminal &screen_;
};

std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++)
    s += "line " + std::to_string(i) + "\n";
  return s;
}

class Pager : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_pager_init();
    screen.term()->next = record.term();
    saved_outputs = lumo_term_outputs;
    lumo_term_outputs = screen.term();
  }
  void TearDown() override {
    lumo_term_outputs = saved_outputs;
    lumo_pager_fini();
  }
  void print(const std::string &text) {
    lumo_xnputs(text.data(), lumo_size_t(text.size()));
  }

  EnvScope env;
  ScreenTerminal screen{80, 25};
  RecordTerminal record{LUMO_TERM_CODE_TYPE_UTF8_LOGICAL, 80, 25};
  lumo_term_output_t saved_outputs = nullptr;
};

TEST_F(Pager, StopsAfterAScreenfulAndGoesOnByLineOrByPage) {
  PromptWatcher keys(screen, {'\r', 'x', 'q'});
  lumo_env_set("pager", "1");
  print(numbered_lines(1, 50));

  ASSERT_EQ(keys.snapshots.size(), 3u);
  const auto &first = keys.snapshots[0];
  EXPECT_EQ(first.rows[0], "line 1");
  EXPECT_EQ(first.rows[22], "line 23");
  EXPECT_EQ(first.rows[23], "--MORE--");
  EXPECT_EQ(first.prompt_row, 23u);
  EXPECT_EQ(first.prompt_color, lumo_term_highlight_color);

  // Enter: one line more, the prompt below it.
  const auto &second = keys.snapshots[1];
  EXPECT_EQ(second.rows[23], "line 24");
  EXPECT_EQ(second.rows[24], "--MORE--");

  // Another key: a further 23 lines.
  const auto &third = keys.snapshots[2];
  EXPECT_EQ(third.rows[23], "line 47");
  EXPECT_EQ(third.rows[24], "--MORE--");

  EXPECT_EQ(screen.row(23), "line 50");
  EXPECT_EQ(screen.row(24), "");

  // The logical terminal was paged alongside and lost nothing: only the
  // prompt and the blanks that erased it come between the lines.
  std::string text = record.text();
  const std::string prompt = "--MORE--        ";
  for (size_t at; (at = text.find(prompt)) != std::string::npos;)
    text.erase(at, prompt.size());
  EXPECT_EQ(text, numbered_lines(1, 50));
}

TEST_F(Pager, VariableTurnsItOnOnlyForValuesStartingWithOne) {
  struct Case {
    const char *value;
    bool paged;
  } cases[] = {{"1", true}, {"10", true},   {"0", false},
               {"", false}, {"yes", false}, {" 1", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    PromptWatcher keys(screen, {});
    lumo_env_set("pager", c.value);
    EXPECT_STREQ(lumo_env_get("pager"), c.value);
    print(numbered_lines(1, 30));
    EXPECT_EQ(keys.snapshots.size(), c.paged ? 1u : 0u);
  }
}

TEST_F(Pager, ResetStartsANewPage) {
  PromptWatcher keys(screen, {});
  lumo_set_more(1);
  print(numbered_lines(1, 20));
  lumo_normal_reset_more();
  print(numbered_lines(21, 40));
  EXPECT_TRUE(keys.snapshots.empty());
  print(numbered_lines(41, 45));
  EXPECT_EQ(keys.snapshots.size(), 1u);
  lumo_set_more(0);
}

TEST(TermPos, SavesAndRestoresEveryActiveOutput) {
  ScreenTerminal a(80, 25, "a"), b(40, 10, "b");
  a.term()->next = b.term();
  lumo_term_output_t saved = lumo_term_outputs;
  lumo_term_outputs = a.term();
  a.x = 5, a.y = 7;
  b.x = 30, b.y = 2;
  lumo_term_coordinate *pos = lumo_term_save_pos();
  ASSERT_NE(pos, nullptr);
  a.x = a.y = b.x = b.y = 0;
  lumo_term_restore_pos(pos);
  lumo_free(pos);
  lumo_term_restore_pos(nullptr);
  lumo_term_outputs = saved;
  EXPECT_EQ(a.x, 5u);
  EXPECT_EQ(a.y, 7u);
  EXPECT_EQ(b.x, 30u);
  EXPECT_EQ(b.y, 2u);
}

} // namespace
