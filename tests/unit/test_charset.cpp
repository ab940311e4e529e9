#include <gtest/gtest.h>
#include <lumo/charset.h>

#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::u16string &units) {
  std::vector<uint8_t> out(units.size() * LUMO_MAX_UTF8_PER_UTF16 + 1, 0xaa);
  lumo_size_t n =
      lumo_utf16_to_utf8(out.data(), reinterpret_cast<const uint16_t *>(units.data()),
                         static_cast<lumo_size_t>(units.size()));
  EXPECT_LE(n, units.size() * LUMO_MAX_UTF8_PER_UTF16);
  EXPECT_EQ(out[n], 0xaa) << "wrote past the returned count";
  return std::string(out.begin(), out.begin() + n);
}

std::u16string to_utf16(const std::string &bytes, lumo_size_t room) {
  std::vector<uint16_t> out(room + 1, 0xaaaa);
  lumo_size_t n = lumo_utf8_to_utf16(out.data(), room,
                                     reinterpret_cast<const uint8_t *>(bytes.data()),
                                     static_cast<lumo_size_t>(bytes.size()));
  EXPECT_LE(n, room);
  EXPECT_EQ(out[room], 0xaaaa) << "wrote past the room given";
  return std::u16string(out.begin(), out.begin() + n);
}

std::u16string to_utf16(const std::string &bytes) {
  return to_utf16(bytes, static_cast<lumo_size_t>(bytes.size()));
}

struct Utf16Case {
  std::u16string in;
  std::string out;
};

TEST(Utf16ToUtf8, Cases) {
  const Utf16Case cases[] = {
      {u"EFI", "EFI"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {std::u16string{0xd83d, u'A'}, "?A"},
      {std::u16string{0xde00, u'A'}, "?A"},
      {std::u16string{0xd83d}, "?"},
      {std::u16string{0xde00, 0xd83d}, "??"},
      {std::u16string{0xd83d, 0xd83d, 0xde00}, "?\xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(to_utf8(c.in), c.out) << "case of " << c.in.size() << " units";
}

TEST(Utf16ToUtf8, UnitsAndPairsRoundTrip) {
  // Every BMP character; above it a stride prime to 1024, which still
  // meets every high and every low surrogate value.
  for (uint32_t code = 0; code < 0x110000; code += code < 0x10000 ? 1 : 7) {
    if (code >= 0xd800 && code <= 0xdfff)
      continue;
    std::u16string units;
    if (code < 0x10000) {
      units.push_back(static_cast<char16_t>(code));
    } else {
      units.push_back(static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
    }
    std::string bytes = to_utf8(units);
    ASSERT_EQ(to_utf16(bytes), units) << std::hex << code;
  }
}

struct Utf8Case {
  std::string in;
  std::u16string out;
};

TEST(Utf8ToUtf16, Cases) {
  const Utf8Case cases[] = {
      {"EFI", u"EFI"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      // Overlong forms of '/', of U+07FF and of U+FFFF.
      {"\xc0\xaf", u"?"},
      {"\xe0\x9f\xbf", u"?"},
      {"\xf0\x8f\xbf\xbf", u"?"},
      // An encoded surrogate and a code point past U+10FFFF.
      {"\xed\xa0\x80", u"?"},
      {"\xf4\x90\x80\x80", u"?"},
      // Stray continuation bytes and bytes that never start a sequence.
      {"\x80"
       "A",
       u"?A"},
      {"\xff\xfe", u"??"},
      // A sequence cut short: the cutting byte starts the next character.
      {"\xe2\x82"
       "A",
       u"?A"},
      {"\xe2\x82\xc3\xa9", u"?\u00e9"},
      {"\xf0\x9f\x98", u"?"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(to_utf16(c.in), c.out) << "input of " << c.in.size() << " bytes";
}

TEST(Utf8ToUtf16, StopsAtTheRoomGiven) {
  EXPECT_EQ(to_utf16("ABC", 2), u"AB");
  // A pair is never split: with one unit of room left the conversion
  // ends.
  EXPECT_EQ(to_utf16("A\xf0\x9f\x98\x80"
                     "B",
                     2),
            u"A");
  EXPECT_EQ(to_utf16("\xf0\x9f\x98\x80", 1), u"");
  EXPECT_EQ(to_utf16("\xf0\x9f\x98\x80"
                     "B",
                     3),
            u"\U0001F600B");
}

} // namespace
