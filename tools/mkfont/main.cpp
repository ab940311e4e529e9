// lumo-mkfont: turns fonts that FreeType reads (TrueType, OpenType, BDF,
// PCF) into PF2 bitmap fonts for the loader.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BDF_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Builds one PF2 font in memory from the glyphs of one or more faces and writes it out at the end.
// parse_options() turns the command line into an options value. main() then opens each input,
// gives it a Unicode map and a pixel size, and walks its characters through wanted() and render()
// into a map keyed by code point. Font-wide measures come from the finished map, so they are
// computed only after all faces are read. Errors do not travel back through main(): usage_error()
// and fail() end the process where they are called.
const char usage_line[] =
    "Usage: lumo-mkfont [-s SIZE] [-r RANGES] [-b] [-n NAME] [-i N] -o OUTPUT FONT...\n";

// Printed after usage_line by --help. The default size, the limits and the exit statuses quoted
// here are set in options, parse_options(), usage_error() and fail(), so a change there needs one
// here too.
const char help_text[] =
    "\n"
    "NAME\n"
    "    lumo-mkfont - make a PF2 bitmap font for LUMO's graphical terminal\n"
    "\n"
    "DESCRIPTION\n"
    "    Renders the glyphs of one or more fonts at one pixel size, one bit per\n"
    "    pixel, and writes them as a PF2 file, which `loadfont` loads and the\n"
    "    graphical terminal draws with.  Any font FreeType reads is accepted:\n"
    "    TrueType and OpenType outlines, and BDF and PCF bitmap fonts, PCF\n"
    "    also compressed with gzip (.pcf.gz).  Of a bitmap font, the strike\n"
    "    nearest to SIZE is used (and gives the size of the PF2 font), its\n"
    "    character set must be ISO10646-1 or ISO8859-1, and each glyph is cut\n"
    "    to its ink, so a PCF font gives the same glyphs as the BDF it was\n"
    "    made from.  When several fonts are given, each code point comes\n"
    "    from the first font that has it, so a font with wide coverage may\n"
    "    fill in behind a preferred one.  The PF2 file may be compressed with\n"
    "    gzip; the loader reads it either way, though each glyph read first\n"
    "    from a compressed file may decompress it again from the start.\n"
    "\n"
    "OPTIONS\n"
    "    -o, --output FILE   the PF2 file to write (required)\n"
    "    -s, --size SIZE     pixel size of the em, 1 to 256 (default 16); of a\n"
    "                        bitmap font, the strike nearest to it is taken\n"
    "    -r, --range RANGES  code points to take, as comma-separated ranges\n"
    "                        FROM-TO or single points, in hexadecimal\n"
    "                        (0x20-0x7e) or decimal; default: every code point\n"
    "                        the fonts map\n"
    "    -b, --bold          embolden the glyphs and mark the font bold (the\n"
    "                        weight is PF2's only style flag: it has none for\n"
    "                        slant or for fixed pitch)\n"
    "    -n, --name NAME     the font's name, by which `pixtty_font` chooses it\n"
    "                        (default: family, style and size of the first\n"
    "                        font, as in \"DejaVu Sans Mono Book 16\")\n"
    "    -i, --index N       the face of a font collection (default 0)\n"
    "    -h, --help          this text\n"
    "\n"
    "EXAMPLE\n"
    "    lumo-mkfont -s 16 -r 0x20-0x7e,0xa0-0x17f -o mono16.pf2 \\\n"
    "        /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\n"
    "\n"
    "EXIT STATUS\n"
    "    0 when the file is written, 1 when a font cannot be read or the file\n"
    "    cannot be written, 2 for a command line it cannot use.\n";

// Exits with status 2, which sets a bad command line apart from the status 1 of fail(). Being
// noreturn, it lets callers go on as if the check had passed, without a return of their own.
[[noreturn]] void usage_error(const std::string &why) {
  if (!why.empty())
    std::fprintf(stderr, "lumo-mkfont: %s\n", why.c_str());
  std::fputs(usage_line, stderr);
  std::exit(2);
}

[[noreturn]] void fail(const std::string &why) {
  std::fprintf(stderr, "lumo-mkfont: %s\n", why.c_str());
  std::exit(1);
}

// Base 0 makes strtoul take 0x20 as hexadecimal, 32 as decimal and 040 as octal, all the same
// value. *out may be changed even when the result is false, so callers must test the result first.
bool parse_number(const std::string &text, unsigned long *out) {
  if (text.empty())
    return false;
  char *end = nullptr;
  // strtoul reports overflow only through errno and leaves it alone on success, so an old error
  // must be cleared first.
  errno = 0;
  *out = std::strtoul(text.c_str(), &end, 0);
  // *end is 0 only when the whole text was used, which rejects "16px". The minus sign is refused
  // because strtoul would accept "-1" and wrap it to a huge value.
  return errno == 0 && *end == 0 && text[0] != '-';
}

// Both ends belong to the range; a single point has from equal to to.
struct range {
  uint32_t from, to;
};

// For "0x20-0x7e,0xa0" the comma is at 9 and the dash at 4, giving 0x20 to 0x7e; the next item
// starts at 10, has no dash and gives 0xa0 to 0xa0.
std::vector<range> parse_ranges(const std::string &text) {
  std::vector<range> out;
  size_t start = 0;
  // The test includes start == size so that an empty text or a trailing comma still yields an
  // empty item, which parse_number() refuses, instead of passing unnoticed.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    size_t dash = item.find('-');
    unsigned long from = 0, to = 0;
    bool ok = dash == std::string::npos ? parse_number(item, &from) && (to = from, true)
                                        : parse_number(item.substr(0, dash), &from) &&
                                              parse_number(item.substr(dash + 1), &to);
    // 0x10ffff is the last Unicode code point; as from is not above to, checking to covers both
    // and makes the casts to 32 bits lossless.
    if (!ok || from > to || to > 0x10ffff)
      usage_error("bad code-point range \"" + item + "\"");
    out.push_back({uint32_t(from), uint32_t(to)});
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return out;
}

struct glyph {
  uint16_t width = 0, height = 0;
  // offset_x runs from the pen position to the left edge, offset_y from the baseline to the bottom
  // edge, negative when the glyph reaches below it. device_width is the pen's advance in pixels.
  int16_t offset_x = 0, offset_y = 0, device_width = 0;
  std::vector<uint8_t> bits; // packed, rows not padded
};

struct options {
  std::string output, name;
  unsigned size = 16;
  long face_index = 0;
  bool bold = false;
  // Empty means no restriction; see wanted().
  std::vector<range> ranges;
  // The order matters: earlier fonts win a code point, and the first one supplies the default
  // name, the size and the starting line metrics.
  std::vector<std::string> inputs;
};

options parse_options(int argc, char **argv) {
  options o;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    // Advances the loop's own i, so the value is not read again as an option or a font. It must be
    // called just once per option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        usage_error(arg + " needs a value");
      return argv[++i];
    };
    unsigned long n = 0;
    if (arg == "-h" || arg == "--help") {
      std::fputs(usage_line, stdout);
      std::fputs(help_text, stdout);
      std::exit(0);
    } else if (arg == "-o" || arg == "--output") {
      o.output = value();
    } else if (arg == "-s" || arg == "--size") {
      if (!parse_number(value(), &n) || n < 1 || n > 256)
        usage_error("the size must be 1 to 256 pixels");
      o.size = unsigned(n);
    } else if (arg == "-r" || arg == "--range") {
      // Ranges are appended, so a repeated -r adds to the earlier ones, whereas a repeated -s, -o,
      // -n or -i replaces the value.
      for (const range &r : parse_ranges(value()))
        o.ranges.push_back(r);
    } else if (arg == "-b" || arg == "--bold") {
      o.bold = true;
    } else if (arg == "-n" || arg == "--name") {
      o.name = value();
    } else if (arg == "-i" || arg == "--index") {
      if (!parse_number(value(), &n) || n > 0xffff)
        usage_error("bad face index");
      // The same index is used for each input file, not just the first.
      o.face_index = long(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this test and is taken as a file name.
      usage_error("unknown option " + arg);
    } else {
      o.inputs.push_back(arg);
    }
  }
  if (o.output.empty() || o.inputs.empty())
    usage_error(o.inputs.empty() ? "no font given" : "--output is required");
  return o;
}

bool wanted(const options &o, uint32_t code) {
  if (o.ranges.empty())
    return true;
  for (const range &r : o.ranges)
    if (code >= r.from && code <= r.to)
      return true;
  return false;
}

// Sets face to size, or to its bitmap strike nearest to it; the pixel size
// set.
unsigned set_size(FT_Face face, unsigned size, const std::string &file) {
  if (FT_IS_SCALABLE(face)) {
    // A width of 0 tells FreeType to use the same value as the height. Its calls return 0 on
    // success, so a true condition here is a failure.
    if (FT_Set_Pixel_Sizes(face, 0, size))
      fail(file + ": cannot be rendered at " + std::to_string(size) + " pixels");
    return size;
  }
  if (face->num_fixed_sizes == 0)
    fail(file + ": has neither outlines nor bitmaps");
  // The strict comparison keeps the earlier strike on a tie: for size 16 with heights 14 and 18,
  // both 2 away, the one listed first is used.
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; i++)
    if (std::abs(int(face->available_sizes[i].height) - int(size)) <
        std::abs(int(face->available_sizes[best].height) - int(size)))
      best = i;
  if (FT_Select_Size(face, best))
    fail(file + ": cannot select its bitmap strike");
  const FT_Bitmap_Size &strike = face->available_sizes[best];
  // y_ppem is in 64ths of a pixel and is rounded to the nearest whole: 13.5 pixels is 864, and
  // (864 + 32) >> 6 is 14. A strike that gives no y_ppem falls back on its height.
  return strike.y_ppem ? unsigned((strike.y_ppem + 32) >> 6) : unsigned(strike.height);
}

// Whether the pixel at column x, row y of bm is lit.
bool lit(const FT_Bitmap &bm, unsigned x, unsigned y) {
  // The leftmost pixel is the highest bit: x = 10 is byte 1 of the row, mask 0x20. pitch is the
  // signed byte distance between rows, hence the signed row number.
  return bm.buffer[ptrdiff_t(y) * bm.pitch + x / 8] & (0x80 >> (x % 8));
}

// Rows top to bottom and columns left to right (each end excluded) of a
// bitmap.
struct box {
  unsigned top = 0, bottom = 0, left = 0, right = 0;
};

// The smallest box of bm that holds all its ink; an empty one when there
// is none.
box ink_of(const FT_Bitmap &bm) {
  // Starts inside out, so the first lit pixel sets every side. Pixels at column 2, row 1 and
  // column 5, row 3 give top 1, bottom 4, left 2, right 6.
  box ink{bm.rows, 0, bm.width, 0};
  for (unsigned y = 0; y < bm.rows; y++)
    for (unsigned x = 0; x < bm.width; x++)
      if (lit(bm, x, y))
        ink = {std::min(ink.top, y), y + 1, std::min(ink.left, x),
               std::max(ink.right, x + 1)};
  // Any lit pixel makes bottom at least 1, so 0 means that no ink was found.
  return ink.bottom ? ink : box{};
}

// The glyph of code in face as one bit per pixel, or false.
bool render(FT_Face face, uint32_t code, bool bold, glyph *out) {
  FT_UInt index = FT_Get_Char_Index(face, code);
  // Index 0 is the font's missing-glyph shape, which must not be stored as if the font had the
  // character.
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO))
    return false;
  // Noted before rendering, because FT_Render_Glyph turns the slot's format into a bitmap and the
  // two kinds could no longer be told apart.
  const bool from_bitmap = face->glyph->format == FT_GLYPH_FORMAT_BITMAP;
  // Must come before rendering, so that an outline is thickened as an outline and the bitmap and
  // advance read below are the bold ones.
  if (bold)
    FT_GlyphSlot_Embolden(face->glyph);
  if (!from_bitmap && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO))
    return false;
  const FT_Bitmap &bm = face->glyph->bitmap;
  if (bm.pixel_mode != FT_PIXEL_MODE_MONO || bm.width > 0xffff || bm.rows > 0xffff)
    return false;
  // bdftopcf pads the glyphs of a character-cell font to the whole cell,
  // and FreeType reads the padded metrics, not the ink ones: a bitmap
  // font's glyph is cut to its ink, so BDF and PCF give the same glyph.
  const box cut = from_bitmap ? ink_of(bm) : box{0, bm.rows, 0, bm.width};
  const unsigned width = cut.right - cut.left, height = cut.bottom - cut.top;
  out->width = uint16_t(width);
  out->height = uint16_t(height);
  out->offset_x = int16_t(face->glyph->bitmap_left + int(cut.left));
  // bitmap_top is the height of the top row above the baseline; taking off the rows down to the
  // cut's end gives the bottom edge. With a top of 10 and a bottom of 12 it is -2.
  out->offset_y = int16_t(face->glyph->bitmap_top - int(cut.bottom));
  // A blank glyph, such as a space, keeps its advance but no position, so the padding of its cell
  // cannot raise the font's ascent or descent in main().
  if (from_bitmap && width == 0)
    out->offset_x = out->offset_y = 0;
  out->device_width = int16_t((face->glyph->advance.x + 32) >> 6);
  // Rounds up to whole bytes: a 5 by 7 glyph has 35 bits and takes 5 bytes.
  out->bits.assign((size_t(width) * height + 7) / 8, 0);
  // Runs on across rows without a reset: in a glyph 5 wide, the first pixel of the second row is
  // bit 5 of byte 0, mask 0x04.
  size_t bit = 0;
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++, bit++)
      if (lit(bm, cut.left + x, cut.top + y))
        out->bits[bit / 8] |= uint8_t(0x80 >> (bit % 8));
  return true;
}

// High byte first, as PF2 numbers are big-endian; the conversion to char keeps only the low 8
// bits.
void put16(std::string &s, unsigned v) {
  s += char(v >> 8);
  s += char(v);
}

void put32(std::string &s, uint32_t v) {
  put16(s, v >> 16);
  put16(s, v & 0xffff);
}

// A section is a four-character name, a 32-bit length of the data alone, and the data. name must
// have at least four characters, since exactly four are copied.
void section(std::string &s, const char *name, const std::string &data) {
  s.append(name, 4);
  put32(s, uint32_t(data.size()));
  s += data;
}

void section16(std::string &s, const char *name, int v) {
  std::string data;
  put16(data, unsigned(v) & 0xffff);
  section(s, name, data);
}

// Why FreeType could not open file: the generic reason, unless the file is
// compressed, which FreeType reads only for PCF fonts and only when built to.
std::string unreadable(const std::string &file) {
  unsigned char magic[3] = {};
  FILE *f = std::fopen(file.c_str(), "rb");
  if (f) {
    // A short read clears the first byte, so a partial signature matches nothing. A file that
    // cannot be opened leaves all zeros and gets the generic message as well.
    if (std::fread(magic, 1, sizeof magic, f) != sizeof magic)
      magic[0] = 0;
    std::fclose(f);
  }
  const char *method = magic[0] == 0x1f && magic[1] == 0x8b   ? "gzip"
                       : magic[0] == 0x1f && magic[1] == 0x9d ? "compress"
                       : std::memcmp(magic, "BZh", 3) == 0    ? "bzip2"
                                                              : nullptr;
  if (!method)
    return file + ": not a font FreeType reads";
  return file + ": compressed with " + method +
         ", which this FreeType cannot read for this font (it reads only PCF fonts "
         "compressed, when built to): decompress it first";
}

// PF2 indexes glyphs by Unicode code point, so the font's character map
// must be Unicode: a bitmap font in another character set, or one that
// names none, would put its glyphs at the wrong code points.
void select_unicode(FT_Face face, const std::string &file) {
  // The map selected here is the one that render() and the character walk in main() look codes up
  // in, so this must run before either.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0)
    return;
  const char *encoding = nullptr, *registry = nullptr;
  // Fails for fonts that carry no BDF or PCF character set, which leaves nothing more exact to
  // report.
  if (FT_Get_BDF_Charset_ID(face, &encoding, &registry) != 0)
    fail(file + ": has no Unicode character map");
  if (!registry || !encoding)
    fail(file + ": names no character set; a BDF or PCF font needs CHARSET_REGISTRY "
                "\"ISO10646\" and CHARSET_ENCODING \"1\"");
  fail(file + ": its character set is " + registry + "-" + encoding +
       ", not ISO10646-1 (Unicode) or ISO8859-1");
}

} // namespace

int main(int argc, char **argv) {
  const options o = parse_options(argc, argv);

  FT_Library library;
  if (FT_Init_FreeType(&library))
    fail("FreeType cannot start");
  std::vector<FT_Face> faces;
  // The size of the first font, which names the PF2 font: a bitmap font's
  // is its strike's.
  unsigned size = 0;
  for (const std::string &file : o.inputs) {
    FT_Face face;
    if (FT_New_Face(library, file.c_str(), o.face_index, &face))
      fail(unreadable(file));
    select_unicode(face, file);
    const unsigned set = set_size(face, o.size, file);
    // Only the first face sets size; later ones may have settled on another strike.
    if (faces.empty())
      size = set;
    faces.push_back(face);
  }

  // Every code point any font maps, taken from the first that renders it.
  std::map<uint32_t, glyph> glyphs;
  // A code point already in glyphs is skipped, which gives earlier faces precedence. One that an
  // earlier face maps but cannot render is not stored, so a later face may still supply it.
  for (FT_Face face : faces) {
    FT_UInt index = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0;
         code = FT_Get_Next_Char(face, code, &index)) {
      // Codes with the top two bits set would read as shaping variants.
      if (code > 0x10ffff || !wanted(o, uint32_t(code)) || glyphs.count(uint32_t(code)))
        continue;
      glyph g;
      if (render(face, uint32_t(code), o.bold, &g))
        glyphs.emplace(uint32_t(code), std::move(g));
    }
  }
  if (glyphs.empty())
    fail("no glyph in the chosen ranges");

  FT_Face first = faces[0];
  const FT_Size_Metrics &m = first->size->metrics;
  // Metrics are in 64ths of a pixel and round up, so no part of a pixel is lost: 14.2 pixels,
  // about 909, gives 15. FreeType's descender is negative below the baseline, hence the minus
  // sign.
  int ascent = int((m.ascender + 63) >> 6);
  int descent = int((-m.descender + 63) >> 6);
  int max_width = 0, max_height = 0;
  // Widens the first face's metrics to fit glyphs from all faces. One 12 high with offset_y -3
  // needs an ascent of 9 and a descent of 3.
  for (const auto &[code, g] : glyphs) {
    max_width = std::max(max_width, int(g.width));
    max_height = std::max(max_height, int(g.height));
    ascent = std::max(ascent, g.offset_y + int(g.height));
    descent = std::max(descent, -int(g.offset_y));
  }
  max_width = std::max(max_width, 1);
  max_height = std::max({max_height, ascent + descent, 1});
  ascent = std::max(ascent, 1);
  descent = std::max(descent, 1);
  if (max_height > 0x7fff || max_width > 0x7fff)
    fail("glyphs too large for PF2");

  std::string name = o.name;
  if (name.empty()) {
    name = first->family_name ? first->family_name : "Unknown";
    if (first->style_name)
      name += std::string(" ") + first->style_name;
    // Uses the size really set, so a bitmap font is named for its strike and not for the size
    // asked for.
    name += " " + std::to_string(size);
  }

  std::string header;
  section(header, "FILE", "PFF2");
  section(header, "NAME", name);
  section(header, "WEIG", o.bold ? "bold" : "normal");
  section16(header, "PTSZ", int(size));
  section16(header, "MAXW", max_width);
  section16(header, "MAXH", max_height);
  section16(header, "ASCE", ascent);
  section16(header, "DESC", descent);
  // Each entry is 9 bytes: code point 4, a zero byte, offset 4. The fixed length lets the offsets
  // below be known before the index is built.
  const size_t index_size = glyphs.size() * 9;
  // The glyph records follow the DATA header, whose length is unused.
  uint32_t offset = uint32_t(header.size() + 8 + index_size + 8);
  std::string index, data;
  // The map iterates in ascending order, so the index comes out sorted by code point.
  for (const auto &[code, g] : glyphs) {
    put32(index, code);
    index += char(0);
    // Offsets count from the start of the file. data.size() is read before this glyph's record is
    // appended, so it marks the record's start; the next one lies 10 bytes plus the bits further
    // on.
    put32(index, offset + uint32_t(data.size()));
    put16(data, g.width);
    put16(data, g.height);
    put16(data, uint16_t(g.offset_x));
    put16(data, uint16_t(g.offset_y));
    put16(data, uint16_t(g.device_width));
    data.append(reinterpret_cast<const char *>(g.bits.data()), g.bits.size());
  }
  section(header, "CHIX", index);
  // The name and the length after it are the last 8 bytes counted in offset. Anything else added
  // to header after offset is computed would shift every glyph.
  header += "DATA";
  put32(header, 0xffffffffU);

  // Opened only once the whole font is built, so a failure before this point leaves an existing
  // output file untouched.
  FILE *out = std::fopen(o.output.c_str(), "wb");
  if (!out)
    fail(o.output + ": " + std::strerror(errno));
  bool written = std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                 std::fwrite(data.data(), 1, data.size(), out) == data.size();
  // fclose comes first in the test so that it runs even after a failed write; it also flushes the
  // buffer, so a full disk may show up only here.
  if (std::fclose(out) != 0 || !written)
    fail(o.output + ": cannot be written");
  for (FT_Face face : faces)
    FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
