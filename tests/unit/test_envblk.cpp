// Environment blocks in memory: the signature check, setting, deleting and
// listing lines, escaping, and the padding that keeps the size fixed.
#include <gtest/gtest.h>

#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string sig = LUMO_ENVBLK_SIGNATURE;

// A block over a copy of text; the text is padded with '#' to size.
class Block {
public:
  // With size left at 0 the text is taken without padding, and a text longer than size is not cut.
  explicit Block(const std::string &text, size_t size = 0) {
    std::string full = text;
    if (full.size() < size)
      full.append(size - full.size(), '#');
    // An empty text still asks for one byte, so that a null pointer is not mistaken for a block of
    // size 0.
    auto *buf = static_cast<char *>(lumo_malloc(full.size() ? full.size() : 1));
    full.copy(buf, full.size());
    // An opened block takes over the buffer, and closing it is all the destructor does. When
    // opening fails the buffer is still ours and is freed here.
    blk_ = lumo_envblk_open(buf, lumo_size_t(full.size()));
    if (!blk_)
      lumo_free(buf);
  }
  ~Block() {
    if (blk_)
      lumo_envblk_close(blk_);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  lumo_envblk_t get() const { return blk_; }
  std::string bytes() const { return std::string(blk_->buf, blk_->size); }
  std::vector<std::pair<std::string, std::string>> vars() const {
    std::vector<std::pair<std::string, std::string>> out;
    lumo_envblk_iterate(blk_, &out, [](const char *n, const char *v, void *d) {
      static_cast<std::vector<std::pair<std::string, std::string>> *>(d)->emplace_back(n,
                                                                                       v);
      return 0;
    });
    return out;
  }

private:
  lumo_envblk_t blk_ = nullptr;
};

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(Envblk, OpenChecksSignatureAndSize) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {sig, false},                               // exactly the signature
      {sig + "#", true},                          // one byte of padding
      {"# LUMO Environment Block\r#####", false}, // another start
      {sig.substr(0, 10), false},
      {"", false},
  };
  for (const auto &c : cases) {
    lumo_errno = LUMO_ERR_NONE;
    Block b(c.text);
    EXPECT_EQ(b.get() != nullptr, c.valid) << c.text;
    if (!c.valid) {
      EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FILE_TYPE);
      EXPECT_STREQ(lumo_errmsg, "invalid environment block");
    } else {
      EXPECT_TRUE(b.vars().empty());
    }
  }
  lumo_errno = LUMO_ERR_NONE;
}

TEST(Envblk, ValuesRoundTripThroughEscaping) {
  const struct {
    std::string value;
    // A backslash is put before each line feed and each backslash. The two characters of the
    // fourth value therefore become four: backslash, backslash, backslash, line feed.
    std::string stored;
  } cases[] = {
      {"plain", "plain"},
      {"two\nlines", "two\\\nlines"},
      {"back\\slash", "back\\\\slash"},
      {"\\\n", "\\\\\\\n"},
      {"", ""},
  };
  for (const auto &c : cases) {
    Block b(sig, 128);
    ASSERT_EQ(lumo_envblk_set(b.get(), "v", c.value.c_str()), 1);
    std::string want = sig + "v=" + c.stored + "\n";
    // Whatever the line does not use of the 128 bytes must still be padding.
    EXPECT_EQ(b.bytes(), want + std::string(128 - want.size(), '#'));
    EXPECT_EQ(b.vars(), (Vars{{"v", c.value}}));
  }
}

TEST(Envblk, ChangingAValueMovesTheLinesAfterIt) {
  Block b(sig + "a=12\nb=x\n# note\nc=3\n", 80);
  // The value grows by four bytes, so the lines behind it move four bytes on and the padding loses
  // four.
  ASSERT_EQ(lumo_envblk_set(b.get(), "a", "123456"), 1);
  std::string grown = sig + "a=123456\nb=x\n# note\nc=3\n";
  EXPECT_EQ(b.bytes(), grown + std::string(80 - grown.size(), '#'));

  // Emptying the value pulls the rest back by one byte, and a '#' fills the gap at the end. The
  // comment line moves along but is not listed as a variable.
  ASSERT_EQ(lumo_envblk_set(b.get(), "b", ""), 1);
  std::string shrunk = sig + "a=123456\nb=\n# note\nc=3\n";
  EXPECT_EQ(b.bytes(), shrunk + std::string(80 - shrunk.size(), '#'));
  EXPECT_EQ(b.vars(), (Vars{{"a", "123456"}, {"b", ""}, {"c", "3"}}));

  // A name that is a prefix of another finds only its own line.
  ASSERT_EQ(lumo_envblk_set(b.get(), "ab", "new"), 1);
  EXPECT_EQ(b.vars(), (Vars{{"a", "123456"}, {"b", ""}, {"c", "3"}, {"ab", "new"}}));
}

TEST(Envblk, RoomMustBeStrictlyLargerThanANewLine) {
  // "key=val\n" is 8 bytes; padding of 8 is not enough, 9 is.
  for (size_t padding : {7U, 8U, 9U}) {
    // The 4 added to the size are the bytes of "a=1\n", so what remains is exactly the padding
    // under test.
    Block b(sig + "a=1\n", sig.size() + 4 + padding);
    std::string before = b.bytes();
    int ok = lumo_envblk_set(b.get(), "key", "val");
    EXPECT_EQ(ok, padding > 8 ? 1 : 0) << padding;
    if (!ok) {
      EXPECT_EQ(b.bytes(), before);
    }
  }
  // Growing an existing value may use up the padding exactly.
  Block full(sig + "a=1\n", sig.size() + 4 + 3);
  // Going from "1" to "1234" takes three bytes, which is all the padding there is. The next call
  // needs one more and is refused.
  EXPECT_EQ(lumo_envblk_set(full.get(), "a", "1234"), 1);
  EXPECT_EQ(full.bytes(), sig + "a=1234\n");
  EXPECT_EQ(lumo_envblk_set(full.get(), "a", "12345"), 0);
}

TEST(Envblk, SetRefusesBlocksAndNamesItCannotKeep) {
  const struct {
    std::string text;
    const char *name;
  } cases[] = {
      {sig + "a=1", "b"},  // the used area does not end with a line feed
      {sig + "a=1\n", ""}, // no name
      {sig + "a=1\n", "#x"},  {sig + "a=1\n", "x=y"}, {sig + "a=1\n", "x\ny"},
      {sig + "a=1\\\n", "a"}, // the old value runs into the padding
  };
  for (const auto &c : cases) {
    Block b(c.text, 100);
    std::string before = b.bytes();
    EXPECT_EQ(lumo_envblk_set(b.get(), c.name, "v"), 0) << c.text << " / " << c.name;
    EXPECT_EQ(b.bytes(), before);
  }
}

TEST(Envblk, DeleteRemovesTheLineAndPads) {
  // The value of b holds an escaped line feed, so its line covers two rows of text and both have
  // to go.
  Block b(sig + "a=1\nb=x\\\ny\nc=3\n", 60);
  lumo_envblk_delete(b.get(), "b");
  std::string want = sig + "a=1\nc=3\n";
  EXPECT_EQ(b.bytes(), want + std::string(60 - want.size(), '#'));
  // Deleting an unknown or an empty name changes nothing.
  lumo_envblk_delete(b.get(), "zz");
  lumo_envblk_delete(b.get(), "");
  EXPECT_EQ(b.bytes(), want + std::string(60 - want.size(), '#'));
}

// A damaged block may hold a name twice: what is set or deleted must hold
// for the last line too, which reading takes.
TEST(Envblk, LinesOfOneNameAllFollowAChange) {
  const std::string text = sig + "a=1\nb=2\na=3\nc=4\na=5\n";
  Block set(text, 80);
  ASSERT_EQ(lumo_envblk_set(set.get(), "a", "new"), 1);
  EXPECT_EQ(set.vars(), (Vars{{"a", "new"}, {"b", "2"}, {"c", "4"}}));
  std::string want = sig + "a=new\nb=2\nc=4\n";
  EXPECT_EQ(set.bytes(), want + std::string(80 - want.size(), '#'));

  Block deleted(text, 80);
  lumo_envblk_delete(deleted.get(), "a");
  EXPECT_EQ(deleted.vars(), (Vars{{"b", "2"}, {"c", "4"}}));
  want = sig + "b=2\nc=4\n";
  EXPECT_EQ(deleted.bytes(), want + std::string(80 - want.size(), '#'));
}

TEST(Envblk, IterationEndsAtMalformedLinesAndWhenTheHookSaysSo) {
  const struct {
    std::string text;
    Vars vars;
  } cases[] = {
      {sig + "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {sig + "a=1\nnoequals", {{"a", "1"}}},
      {sig + "a=1\nnoequals\nb=2\n", {{"a", "1"}, {"b", "2"}}}, // passed over
      {sig + std::string("a\0x=1\nb=2\n", 11), {{"b", "2"}}},   // so is a NUL
      {sig + "no\\\nb=1\nc=2\n", {{"c", "2"}}}, // as a whole, escaped line feeds too
      {sig + "a=1\nb=unterminated", {{"a", "1"}}},
      {sig + "a=1\nb=esc\\", {{"a", "1"}}},
      {sig + "#comment\\\na=1\n", {}}, // the escaped line feed continues the comment
  };
  for (const auto &c : cases) {
    Block b(c.text);
    EXPECT_EQ(b.vars(), c.vars) << c.text;
  }

  Block b(sig + "a=1\nb=2\nc=3\n");
  std::vector<std::string> seen;
  lumo_envblk_iterate(b.get(), &seen, [](const char *n, const char *, void *d) {
    auto *names = static_cast<std::vector<std::string> *>(d);
    names->push_back(n);
    return names->size() == 2 ? 1 : 0;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

} // namespace
