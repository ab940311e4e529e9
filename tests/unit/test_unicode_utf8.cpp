/*
 * Checks the conversion between UTF-8 bytes and 32-bit codes in both directions, and the separate
 * validity check. The decoding table goes through two small helpers that hide buffers and casts,
 * while the encoding tests call the library directly to watch its limits and error values. The
 * last test joins encoder, decoder and validity check in one round trip.
 */
#include <gtest/gtest.h>

#include <lumo/mm.h>
#include <lumo/unicode.h>

#include <string>
#include <vector>

namespace {

std::vector<uint32_t> decode(const std::string &bytes, bool sized = true) {
  // A code takes at least one byte, so a slot for each byte is enough.
  std::vector<uint32_t> out(bytes.size() + 1);
  lumo_size_t n = lumo_utf8_to_ucs4(out.data(), out.size(),
                                    reinterpret_cast<const uint8_t *>(bytes.c_str()),
                                    sized ? bytes.size() : lumo_size_t(-1), nullptr);
  out.resize(n);
  return out;
}

bool valid(const std::string &bytes) {
  return lumo_is_valid_utf8(reinterpret_cast<const uint8_t *>(bytes.data()),
                            bytes.size());
}

struct DecodeCase {
  const char *name;
  std::string bytes;
  std::vector<uint32_t> codes;
  bool valid;
};

TEST(Utf8Decode, Table) {
  // Each byte that cannot be decoded gives its own '?', so an overlong three-byte form gives
  // three. The two answers can differ: f4 90 80 80 decodes to 0x110000 yet is invalid, while a
  // surrogate and a sequence cut short at the end count as valid.
  const DecodeCase cases[] = {
      {"ascii", "Ab", {'A', 'b'}, true},
      {"two bytes", "\xc3\xa9", {0xe9}, true},
      {"three bytes", "\xe2\x86\x92", {0x2192}, true},
      {"four bytes", "\xf0\x9f\x98\x80", {0x1f600}, true},
      {"overlong two-byte lead", std::string("\xc0\x80", 2), {'?', '?'}, false},
      {"overlong three-byte", "\xe0\x80\x80", {'?', '?', '?'}, false},
      {"overlong four-byte", "\xf0\x80\x80\x80", {'?', '?', '?', '?'}, false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {0x110000}, false},
      {"surrogate", "\xed\xa0\x80", {0xd800}, true},
      {"lead then letter",
       "\xc3"
       "A",
       {'?', 'A'},
       false},
      {"lone continuation",
       "\x80"
       "b",
       {'?', 'b'},
       false},
      {"bytes F8-FF", "\xf8\xff", {'?', '?'}, false},
      {"cut short at the end", "a\xe2\x86", {'a'}, true},
      {"NUL ends", std::string("a\0b", 3), {'a'}, true},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), c.codes);
    EXPECT_EQ(valid(c.bytes), c.valid);
  }
}

TEST(Utf8Decode, StopsAtNulWithoutSizeAndReportsEnd) {
  EXPECT_EQ(decode("x\xc3\xa9y", false), (std::vector<uint32_t>{'x', 0xe9, 'y'}));
  const std::string s = "abc";
  uint32_t out[2];
  const uint8_t *end = nullptr;
  auto *src = reinterpret_cast<const uint8_t *>(s.c_str());
  // Room for two codes stops the decoding after "ab" and leaves end at the first unread byte, 'c'.
  EXPECT_EQ(lumo_utf8_to_ucs4(out, 2, src, 3, &end), 2u);
  EXPECT_EQ(end, src + 2);
}

TEST(Utf8Decode, AllocatedCopy) {
  uint32_t *codes = nullptr, *last = nullptr;
  ASSERT_EQ(lumo_utf8_to_ucs4_alloc("h\xc3\xa9!", &codes, &last), 3);
  EXPECT_EQ(last, codes + 3);
  EXPECT_EQ(codes[1], 0xe9u);
  lumo_free(codes);
}

TEST(Utf8Encode, LengthsSurrogatesAndRoom) {
  uint8_t buf[4];
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 4, 'a'), 1);
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 4, 0x7ff), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "\xdf\xbf");
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 4, 0xffff), 3);
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 4, 0x10ffff), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "\xf4\x8f\xbf\xbf");
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 4, 0xd800), -1);
  // 0x2192 needs three bytes and two are free; that gives -2, distinct from the -1 for a
  // surrogate.
  EXPECT_EQ(lumo_encode_utf8_character(buf, buf + 2, 0x2192), -2);
}

TEST(Utf8Encode, StringsStopBeforeTheNul) {
  const uint32_t text[] = {'a', 0xd800, 0xe9, 0x2192};
  EXPECT_EQ(lumo_get_num_of_utf8_bytes(text, 4), 1u + 1 + 2 + 3);
  uint8_t buf[6];
  // After 'a', '?' and the two-byte code, two of the six bytes are left. The arrow needs three, so
  // it is dropped whole, and the result of 4 does not count the NUL.
  EXPECT_EQ(lumo_ucs4_to_utf8(text, 4, buf, sizeof buf), 4u);
  EXPECT_STREQ(reinterpret_cast<char *>(buf), "a?\xc3\xa9");
  char *s = lumo_ucs4_to_utf8_alloc(text, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "a?\xc3\xa9\xe2\x86\x92");
  lumo_free(s);
}

TEST(Utf8, RoundTripOfEveryScalarValue) {
  // Starts at 1 because a NUL ends decoding, and takes each 97th value from 0x10000 on.
  for (uint32_t c = 1; c < 0x110000; c += (c < 0x10000 ? 1 : 97)) {
    if (c >= 0xd800 && c <= 0xdfff)
      continue;
    uint8_t buf[5] = {};
    int n = lumo_encode_utf8_character(buf, buf + 4, c);
    ASSERT_GT(n, 0);
    uint32_t back = 0;
    ASSERT_EQ(lumo_utf8_to_ucs4(&back, 1, buf, n, nullptr), 1u) << c;
    ASSERT_EQ(back, c);
    ASSERT_TRUE(lumo_is_valid_utf8(buf, n));
  }
}

} // namespace
