// PF2 files made by hand for the font tests: sections in the order given,
// the character index and the glyph records laid out after DATA, and
// every field open to being wrong on purpose.
#ifndef LUMO_TESTS_SUPPORT_PF2_BUILDER_H
#define LUMO_TESTS_SUPPORT_PF2_BUILDER_H 1

#include <cstdint>
#include <string>
#include <vector>

struct Pf2Glyph {
  uint32_t code;
  uint16_t width, height;
  int16_t offset_x, offset_y, device_width;
  std::vector<uint8_t> bits; // packed rows; by default all lit
};

class Pf2Builder {
public:
  static std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
  static std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
  static std::string section(const std::string &name, const std::string &data) {
    return name + be32(uint32_t(data.size())) + data;
  }

  // A font of the given metrics; the header sections can be replaced
  // before build().
  Pf2Builder(const std::string &name = "Test 16", int max_w = 8, int max_h = 16,
             int ascent = 12, int descent = 4) {
    header = {section("FILE", "PFF2"),       section("NAME", name),
              section("WEIG", "normal"),     section("PTSZ", be16(16)),
              section("MAXW", be16(max_w)),  section("MAXH", be16(max_h)),
              section("ASCE", be16(ascent)), section("DESC", be16(descent))};
  }

  Pf2Builder &glyph(Pf2Glyph g) {
    if (g.bits.empty())
      g.bits.assign((size_t(g.width) * g.height + 7) / 8, 0xff);
    glyphs.push_back(std::move(g));
    return *this;
  }

  std::string build() const {
    std::string head;
    for (const std::string &s : header)
      head += s;
    const size_t data_start = head.size() + 8 + glyphs.size() * 9 + 8;
    std::string index, data;
    for (const Pf2Glyph &g : glyphs) {
      index += be32(g.code) + char(0) + be32(uint32_t(data_start + data.size()));
      data += be16(g.width) + be16(g.height) + be16(uint16_t(g.offset_x)) +
              be16(uint16_t(g.offset_y)) + be16(uint16_t(g.device_width));
      data.append(g.bits.begin(), g.bits.end());
    }
    return head + section("CHIX", index) + "DATA" + be32(0xffffffffU) + data;
  }

  std::vector<std::string> header;
  std::vector<Pf2Glyph> glyphs;
};

#endif
