// The font plug-in: PF2 files from lumo-mkfont (a TrueType font of the
// system, BDF fonts written here and their PCF forms) and files made by
// hand with every length, count, metric and glyph record wrong in turn;
// lookup, fallback, composition of marks, and the two commands.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/font.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"
#include "support/pf2_builder.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

LUMO_EXTERN_C void lumo_mod_init_font(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_font(void);
LUMO_EXTERN_C void lumo_mod_init_unsqueeze(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_unsqueeze(void);
LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_crcdigest(void);

namespace {

const std::string mkfont = std::string(LUMO_BUILD_DIR) + "/tools/lumo-mkfont";
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// lumo-mkfont's output for the arguments (the output file is added).
std::string make_font(const std::string &args) {
  // The file is read into the returned string before tmp goes out of scope, so callers hold the
  // whole font and no path into the directory.
  TempDir tmp("font");
  CommandResult r = run_command(mkfont + " " + args + " -o " + tmp.dir + "/out.pf2");
  EXPECT_EQ(r.status, 0) << args << ": " << r.output;
  return slurp(tmp.dir + "/out.pf2");
}

// Rows are packed with no padding between them, and only the last byte is filled up: 10 by 3
// pixels are 30 bits, so 4 bytes.
std::vector<uint8_t> bits_of(const lumo_font_glyph *g) {
  return std::vector<uint8_t>(g->bitmap, g->bitmap + (g->width * g->height + 7) / 8);
}

// Whether the pixel at column x, row y (from the top) of g is lit.
bool lit(const lumo_font_glyph *g, int x, int y) {
  // Pixel (2, 1) of a glyph 10 wide is bit 12: byte 1, mask 0x80 >> 4 = 0x08, as the first pixel
  // is the top bit.
  size_t bit = size_t(y) * g->width + x;
  return g->bitmap[bit / 8] & (0x80 >> (bit % 8));
}

// A single mark is stored in the glyph itself, but several are reached through a pointer into
// marks, so the caller's vector must outlive the glyph and stay unchanged. ncomb holds 8 bits, so
// 255 marks is the limit.
lumo_unicode_glyph glyph_of(uint32_t base, std::vector<lumo_unicode_combining> &marks) {
  lumo_unicode_glyph g = {};
  g.base = base;
  g.ncomb = uint8_t(marks.size());
  if (marks.size() == 1)
    g.combining_inline = marks[0];
  else
    g.combining_ptr = marks.data();
  return g;
}

// A character-cell font: bdftopcf pads its glyphs to the cell.
const char tiny_bdf[] = R"(STARTFONT 2.1
FONT -lumo-tiny-medium-r-normal--8-80-75-75-c-50-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 5 8 0 -2
STARTPROPERTIES 4
FONT_ASCENT 6
FONT_DESCENT 2
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
ENDPROPERTIES
CHARS 2
STARTCHAR A
ENCODING 65
SWIDTH 500 0
DWIDTH 5 0
BBX 4 3 0 1
BITMAP
90
60
F0
ENDCHAR
STARTCHAR uni0416
ENCODING 1046
SWIDTH 500 0
DWIDTH 5 0
BBX 3 2 1 -1
BITMAP
A0
40
ENDCHAR
ENDFONT
)";

// A proportional font with a blank glyph, one two bytes wide, one left of
// the pen and one with blank rows and columns about its ink; charset is its
// CHARSET_ properties.
std::string
proportional_bdf(const std::string &charset =
                     "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\n") {
  // The count in STARTPROPERTIES has to cover the four fixed properties and each line of charset:
  // the default has two lines, which gives 6, and an empty charset gives 4.
  const long properties = 4 + std::count(charset.begin(), charset.end(), '\n');
  return R"(STARTFONT 2.1
FONT -lumo-lumo test-medium-r-normal--10-100-75-75-p-60-iso10646-1
SIZE 10 75 75
FONTBOUNDINGBOX 11 11 -1 -2
STARTPROPERTIES )" +
         std::to_string(properties) + R"(
FAMILY_NAME "Lumo Test"
PIXEL_SIZE 10
FONT_ASCENT 8
FONT_DESCENT 2
)" + charset +
         R"(ENDPROPERTIES
CHARS 4
STARTCHAR space
ENCODING 32
SWIDTH 300 0
DWIDTH 3 0
BBX 0 0 0 0
BITMAP
ENDCHAR
STARTCHAR W
ENCODING 87
SWIDTH 1000 0
DWIDTH 11 0
BBX 10 3 0 0
BITMAP
8040
4C80
3300
ENDCHAR
STARTCHAR j
ENCODING 106
SWIDTH 300 0
DWIDTH 3 0
BBX 3 5 -1 -2
BITMAP
20
00
20
20
C0
ENDCHAR
STARTCHAR bullet
ENCODING 8226
SWIDTH 600 0
DWIDTH 6 0
BBX 6 6 0 1
BITMAP
00
00
30
30
00
00
ENDCHAR
ENDFONT
)";
}

bool have_bdftopcf() { return run_command("command -v bdftopcf").status == 0; }

// A macro, since GTEST_SKIP returns from the function it stands in: inside a helper it would leave
// only the helper and the test would go on.
#define LUMO_NEED_BDFTOPCF()                                                             \
  do {                                                                                   \
    if (!have_bdftopcf())                                                                \
      GTEST_SKIP() << "*** SKIPPED: bdftopcf is not installed (Debian's xfonts-utils; "  \
                      "scripts/install-deps installs it) ***";                           \
  } while (0)

// dir/NAME.bdf holding bdf, and beside it NAME.pcf and NAME.pcf.gz made
// from it.
void write_bdf_and_pcf(const std::string &dir, const std::string &name,
                       const std::string &bdf) {
  const std::string base = dir + "/" + name;
  // The temporary stream is closed at the end of this statement, so the whole file is written
  // before bdftopcf opens it.
  std::ofstream(base + ".bdf") << bdf;
  CommandResult r =
      run_command("bdftopcf -o " + base + ".pcf " + base + ".bdf && gzip -9 -c " + base +
                  ".pcf > " + base + ".pcf.gz");
  // A fatal failure returns from this function only, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(r.status, 0) << r.output;
}

// Compares addresses and never looks into font, so it can be asked about one that has been
// dropped.
bool on_list(lumo_font_t font) {
  for (lumo_font_t f = lumo_font_list; f; f = f->next)
    if (f == font)
      return true;
  return false;
}

class Font : public ::testing::Test {
protected:
  Font() {
    disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    lumo_mod_init_crcdigest(nullptr);
    lumo_mod_init_unsqueeze(nullptr);
    lumo_mod_init_font(nullptr);
  }
  // The body runs before the members are destroyed, so the modules shut down, in the reverse of
  // their start, while the file system and disk that loaded fonts read from still exist.
  ~Font() override {
    lumo_mod_fini_font();
    lumo_mod_fini_unsqueeze();
    lumo_mod_fini_crcdigest();
  }

  // A test that keeps several fonts loaded gives each a path of its own. The error is cleared
  // first, so what a test then finds in lumo_errno comes from this load.
  lumo_font_t load(const std::string &content, const std::string &path = "/f.pf2") {
    memfs.add(path, content);
    lumo_errno = LUMO_ERR_NONE;
    return lumo_font_load(("(mem0)" + path).c_str());
  }

  lumo_err_t run(const char *name, std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    lumo_command_t cmd = lumo_command_find(name);
    EXPECT_NE(cmd, nullptr) << name;
    lumo_errno = LUMO_ERR_NONE;
    return cmd->func(cmd, int(argv.size()), argv.data());
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(Font, TrueTypeThroughMkfontLoadsWithItsMetricsAndGlyphs) {
  const std::string pf2 = make_font("-s 16 -r 0x20-0x7e,0xe9 " + dejavu);
  lumo_font_t font = load(pf2);
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  EXPECT_STREQ(lumo_font_get_name(font), "DejaVu Sans Mono Book 16");
  // 0x20 to 0x7e are 95 codes, and 0xe9 makes 96.
  EXPECT_EQ(font->num_chars, 96u);
  EXPECT_EQ(font->weight, 100);
  EXPECT_GE(lumo_font_get_height(font), 16 + 1);
  EXPECT_EQ(lumo_font_get(""), font);
  // A monospaced font advances every printable character alike, and no
  // glyph leaves the font's box.
  for (uint32_t c = 0x20; c <= 0x7e; c++) {
    lumo_font_glyph *g = lumo_font_get_glyph(font, c);
    ASSERT_NE(g, nullptr) << c;
    EXPECT_EQ(g->device_width, 10) << c;
    EXPECT_LE(g->width, font->max_char_width) << c;
    // offset_y is the height of the glyph's bottom edge above the baseline, so adding the glyph's
    // height gives its top. A negative one reaches below the baseline, at most by the descent.
    EXPECT_LE(g->offset_y + g->height, font->ascent) << c;
    EXPECT_GE(g->offset_y, -font->descent) << c;
  }
  EXPECT_NE(lumo_font_get_glyph(font, 0xe9), nullptr);
  // 0xe8 is the missing neighbour of a code that is there; 0x1f600 lies beyond the BMP, where
  // codes are looked up in another way.
  EXPECT_EQ(lumo_font_get_glyph(font, 0xe8), nullptr);
  EXPECT_EQ(lumo_font_get_glyph(font, 0x1f600), nullptr);
}

TEST_F(Font, TheShippedFontsLoadAndUnifontFillsInBehindTheDefault) {
  const std::string fonts = std::string(LUMO_BUILD_DIR) + "/fonts/";
  memfs.add("/boot/fonts/unifont-16.pf2", slurp(fonts + "unifont-16.pf2"));
  memfs.add("/boot/fonts/dejavu-sans-mono-16.pf2",
            slurp(fonts + "dejavu-sans-mono-16.pf2"));
  lumo_env_set("prefix", "(mem0)/boot");
  // Unifont is loaded first so that the other font is the newer one: an empty name finds the
  // newest font, and the fallback then has to go past it to the older.
  ASSERT_EQ(run("loadfont", {"unifont-16", "dejavu-sans-mono-16"}), LUMO_ERR_NONE)
      << lumo_errmsg;
  lumo_font_t mono = lumo_font_get("");
  lumo_font_t unifont = lumo_font_get("Unifont 16");
  EXPECT_STREQ(mono->name, "DejaVu Sans Mono 16");
  ASSERT_NE(unifont, mono);
  EXPECT_GT(unifont->num_chars, 50000u);
  EXPECT_EQ(lumo_font_get_glyph_with_fallback(mono, 'A')->font, mono);
  // A CJK ideograph and a Hangul syllable: two cells wide, from Unifont.
  for (uint32_t code : {0x4e00u, 0xac00u}) {
    lumo_font_glyph *g = lumo_font_get_glyph_with_fallback(mono, code);
    ASSERT_NE(g, nullptr) << code;
    EXPECT_EQ(g->font, unifont) << code;
    EXPECT_EQ(g->device_width, 16) << code;
  }
}

TEST_F(Font, BoldSetsTheWeightAndThickensStrokes) {
  auto pixels = [](const lumo_font_glyph *g) {
    int n = 0;
    for (int y = 0; y < g->height; y++)
      for (int x = 0; x < g->width; x++)
        n += lit(g, x, y);
    return n;
  };
  lumo_font_t normal = load(make_font("-s 16 -r 0x6c " + dejavu), "/n.pf2");
  lumo_font_t bold = load(make_font("-s 16 -b -r 0x6c " + dejavu), "/b.pf2");
  ASSERT_NE(normal, nullptr);
  ASSERT_NE(bold, nullptr) << lumo_errmsg;
  EXPECT_EQ(bold->weight, 200);
  EXPECT_GT(pixels(lumo_font_get_glyph(bold, 'l')),
            pixels(lumo_font_get_glyph(normal, 'l')));
}

TEST_F(Font, BdfBitmapsComeThroughBitForBit) {
  TempDir tmp("font");
  std::ofstream(tmp.dir + "/tiny.bdf") << tiny_bdf;
  lumo_font_t font = load(make_font("-s 8 -n Tiny " + tmp.dir + "/tiny.bdf"));
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  EXPECT_STREQ(font->name, "Tiny");
  // The BDF pads each row to a byte, the loaded glyph does not: the rows 1001, 0110 and 1111 of A
  // join to 0x96 0xf0, and 101 and 010 of the other glyph to 0xa8.
  const struct {
    uint32_t code;
    int width, height, x, y, advance;
    std::vector<uint8_t> bits;
  } cases[] = {{'A', 4, 3, 0, 1, 5, {0x96, 0xf0}}, {0x416, 3, 2, 1, -1, 5, {0xa8}}};
  for (const auto &c : cases) {
    lumo_font_glyph *g = lumo_font_get_glyph(font, c.code);
    ASSERT_NE(g, nullptr) << c.code;
    EXPECT_EQ(g->width, c.width);
    EXPECT_EQ(g->height, c.height);
    EXPECT_EQ(g->offset_x, c.x);
    EXPECT_EQ(g->offset_y, c.y);
    EXPECT_EQ(g->device_width, c.advance);
    EXPECT_EQ(bits_of(g), c.bits) << c.code;
  }
}

// bdftopcf keeps the BDF's glyphs, but pads those of a character-cell font
// to the cell: PF2 made from the PCF, plain or gzip'd, emboldened or not,
// must hold what the BDF gives, down to the name, the metrics and each
// glyph's box and bits.
TEST_F(Font, PcfAndGzipPcfMakeTheFontTheirBdfMakes) {
  LUMO_NEED_BDFTOPCF();
  TempDir tmp("font");
  const struct {
    const char *name;
    std::string bdf;
    uint32_t glyphs;
    const char *full_name;
    int size;
  } fonts[] = {{"tiny", tiny_bdf, 2, "Unknown Regular 8", 8},
               {"proportional", proportional_bdf(), 4, "Lumo Test Regular 10", 10}};
  // Each PF2 file under a path of its own, as loaded fonts keep theirs open.
  int made = 0;
  auto font_of = [&](const std::string &args) {
    return load(make_font(args), "/" + std::to_string(made++) + ".pf2");
  };
  for (const auto &f : fonts) {
    ASSERT_NO_FATAL_FAILURE(write_bdf_and_pcf(tmp.dir, f.name, f.bdf));
    const std::string base = tmp.dir + "/" + f.name;
    for (const char *options : {"-s 10 ", "-s 10 -b "}) {
      SCOPED_TRACE(std::string(f.name) + ", " + options);
      lumo_font_t bdf = font_of(options + base + ".bdf");
      ASSERT_NE(bdf, nullptr) << lumo_errmsg;
      ASSERT_EQ(bdf->num_chars, f.glyphs);
      // The strike nearest to the size asked for gives the size.
      EXPECT_STREQ(bdf->name, f.full_name);
      EXPECT_EQ(bdf->point_size, f.size);
      for (const char *form : {".pcf", ".pcf.gz"}) {
        SCOPED_TRACE(form);
        lumo_font_t pcf = font_of(options + base + form);
        ASSERT_NE(pcf, nullptr) << lumo_errmsg;
        EXPECT_STREQ(pcf->name, bdf->name);
        EXPECT_EQ(pcf->point_size, bdf->point_size);
        EXPECT_EQ(pcf->weight, bdf->weight);
        EXPECT_EQ(pcf->max_char_width, bdf->max_char_width);
        EXPECT_EQ(pcf->max_char_height, bdf->max_char_height);
        EXPECT_EQ(pcf->ascent, bdf->ascent);
        EXPECT_EQ(pcf->descent, bdf->descent);
        // Equal counts, together with finding each code of the BDF font in the PCF one below, show
        // that both hold the same set of characters.
        ASSERT_EQ(pcf->num_chars, bdf->num_chars);
        for (uint32_t i = 0; i < bdf->num_chars; i++) {
          const uint32_t code = bdf->char_index[i].code;
          lumo_font_glyph *want = lumo_font_get_glyph(bdf, code);
          lumo_font_glyph *got = lumo_font_get_glyph(pcf, code);
          ASSERT_NE(want, nullptr) << code;
          ASSERT_NE(got, nullptr) << code;
          EXPECT_EQ(got->width, want->width) << code;
          EXPECT_EQ(got->height, want->height) << code;
          EXPECT_EQ(got->offset_x, want->offset_x) << code;
          EXPECT_EQ(got->offset_y, want->offset_y) << code;
          EXPECT_EQ(got->device_width, want->device_width) << code;
          EXPECT_EQ(bits_of(got), bits_of(want)) << code;
        }
      }
    }
  }
  // What the proportional BDF gives: rows of two bytes, a glyph left of
  // the pen, and the bullet cut to its ink.
  lumo_font_t font = font_of("-s 10 " + tmp.dir + "/proportional.bdf");
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  EXPECT_EQ(font->ascent, 8);
  EXPECT_EQ(font->descent, 2);
  // W's rows 1000000001, 0100110010 and 0011001100 join to 30 bits: 0x80 0x53 0x23, then 0x30 with
  // two spare bits. The bullet's ink is 2 by 2 in a 6 by 6 box whose bottom is at 1; two blank
  // columns at its left and two blank rows below it move the origin to (2, 3). The blank row
  // inside j stays, as it lies between lit ones.
  const struct {
    uint32_t code;
    int width, height, x, y, advance;
    std::vector<uint8_t> bits;
  } cases[] = {{' ', 0, 0, 0, 0, 3, {}},
               {'W', 10, 3, 0, 0, 11, {0x80, 0x53, 0x23, 0x30}},
               {'j', 3, 5, -1, -2, 3, {0x20, 0x9c}},
               {0x2022, 2, 2, 2, 3, 6, {0xf0}}};
  for (const auto &c : cases) {
    lumo_font_glyph *g = lumo_font_get_glyph(font, c.code);
    ASSERT_NE(g, nullptr) << c.code;
    EXPECT_EQ(g->width, c.width) << c.code;
    EXPECT_EQ(g->height, c.height) << c.code;
    EXPECT_EQ(g->offset_x, c.x) << c.code;
    EXPECT_EQ(g->offset_y, c.y) << c.code;
    EXPECT_EQ(g->device_width, c.advance) << c.code;
    EXPECT_EQ(bits_of(g), c.bits) << c.code;
  }
}

// Bitmap fonts FreeType cannot read, or whose codes are not Unicode, are
// refused with the reason, alike from BDF and from PCF.
TEST_F(Font, BitmapFontsMkfontCannotUseAreRefusedWithTheReason) {
  LUMO_NEED_BDFTOPCF();
  TempDir tmp("font");
  ASSERT_NO_FATAL_FAILURE(write_bdf_and_pcf(
      tmp.dir, "koi8",
      proportional_bdf("CHARSET_REGISTRY \"KOI8\"\nCHARSET_ENCODING \"R\"\n")));
  ASSERT_NO_FATAL_FAILURE(write_bdf_and_pcf(tmp.dir, "nocharset", proportional_bdf("")));
  // gzip's -k keeps koi8.bdf, which the first case still reads.
  ASSERT_EQ(run_command("gzip -k " + tmp.dir + "/koi8.bdf").status, 0);
  const struct {
    const char *file, *message;
  } cases[] = {
      {"koi8.bdf", "koi8.bdf: its character set is KOI8-R, not ISO10646-1 (Unicode) or "
                   "ISO8859-1"},
      {"koi8.pcf", "koi8.pcf: its character set is KOI8-R"},
      {"nocharset.bdf", "nocharset.bdf: names no character set; a BDF or PCF font needs "
                        "CHARSET_REGISTRY \"ISO10646\" and CHARSET_ENCODING \"1\""},
      {"nocharset.pcf.gz", "nocharset.pcf.gz: names no character set"},
      {"koi8.bdf.gz",
       "koi8.bdf.gz: compressed with gzip, which this FreeType cannot read "
       "for this font (it reads only PCF fonts compressed, when built to): "
       "decompress it first"},
  };
  for (const auto &c : cases) {
    CommandResult r =
        run_command(mkfont + " -o " + tmp.dir + "/out.pf2 " + tmp.dir + "/" + c.file);
    // This is a wait status with the exit code in its second byte, so 1 << 8 means that mkfont
    // itself exited with 1 and was not ended by a signal.
    EXPECT_EQ(r.status, 1 << 8) << c.file << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.file << ": " << r.output;
  }
}

TEST_F(Font, GzipFontsAndNamesUnderThePrefix) {
  TempDir tmp("font");
  std::ofstream(tmp.dir + "/f.pf2", std::ios::binary)
      << Pf2Builder("Packed").glyph({'x', 5, 7, 1, 0, 8, {1, 2, 3, 4, 5}}).build();
  ASSERT_EQ(run_command("gzip -9 " + tmp.dir + "/f.pf2").status, 0);
  // gzip has replaced f.pf2 by f.pf2.gz. Stored here under a name without .gz, the font can be
  // recognized as compressed only by its content.
  memfs.add("/boot/fonts/packed.pf2", slurp(tmp.dir + "/f.pf2.gz"));

  // A bare name stands for fonts/NAME.pf2 under the prefix, so it cannot be resolved until prefix
  // is set.
  EXPECT_EQ(run("loadfont", {"packed"}), LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(lumo_errmsg, "variable `prefix' isn't set");
  lumo_env_set("prefix", "(mem0)/boot");
  ASSERT_EQ(run("loadfont", {"packed"}), LUMO_ERR_NONE) << lumo_errmsg;
  lumo_font_glyph *g = lumo_font_get_glyph(lumo_font_get("Packed"), 'x');
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(bits_of(g), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(Font, CommandsLoadInOrderStopAtTheFirstFailureAndList) {
  memfs.add("/a.pf2", Pf2Builder("Alpha").glyph({'a', 1, 1, 0, 0, 1}).build());
  memfs.add("/b.pf2", Pf2Builder("Beta").glyph({'b', 1, 1, 0, 0, 1}).build());
  memfs.add("/bad.pf2", "FILE");

  EXPECT_EQ(run("loadfont", {}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "filename expected");
  // Alpha is loaded before the failure and stays; Beta comes after it and is not reached, so the
  // next command has to load it.
  EXPECT_EQ(run("loadfont", {"(mem0)/a.pf2", "(mem0)/bad.pf2", "(mem0)/b.pf2"}),
            LUMO_ERR_BAD_FONT);
  EXPECT_EQ(run("loadfont", {"(mem0)/b.pf2"}), LUMO_ERR_NONE);
  // The capture starts after the loads, so it holds only what lsfonts prints; the newest font is
  // listed first.
  OutputCapture out;
  EXPECT_EQ(run("lsfonts", {}), LUMO_ERR_NONE);
  EXPECT_EQ(out.text(), "Loaded fonts:\nBeta\nAlpha\n");
}

TEST_F(Font, HeadersThatAreWrongFailWithWhatIsWrong) {
  using B = Pf2Builder;
  // Replaces the section at the given place in the builder's list: 1 is NAME, 3 PTSZ, 4 MAXW, 5
  // MAXH and 7 DESC. A section put together by hand from a tag and be32 can state a length that
  // its body does not have.
  auto with = [](size_t at, std::string section) {
    Pf2Builder b;
    b.glyph({'a', 1, 1, 0, 0, 1});
    b.header[at] = std::move(section);
    return b.build();
  };
  auto added = [](std::string section) {
    Pf2Builder b;
    b.glyph({'a', 1, 1, 0, 0, 1});
    b.header.push_back(std::move(section));
    return b.build();
  };
  const std::string good = Pf2Builder().glyph({'a', 1, 1, 0, 0, 1}).build();
  // The tag and its length take 8 bytes, so the last case, cut at chix + 8 + 5, leaves 5 of the 9
  // bytes of the single index entry.
  const size_t chix = good.find("CHIX");
  // The lengths are picked to reach one check each: 0x90000000 is 9 times 0x10000000, so it passes
  // the test for whole entries and fails only against the end of the file, while 10 fails the
  // former. 0x8000 and 0xfffe would be negative as signed 16-bit numbers, and are refused like a
  // value that is missing.
  const struct {
    std::string file, message;
  } cases[] = {
      {"NAME" + B::be32(4) + "PFF2", "font file format error: 1st section must be FILE"},
      {B::section("FILE", "PFF2x"),
       "font file format error (file type ID length is 5 but should be 4)"},
      {B::section("FILE", "PFF1"), "invalid font magic 50 46 46 31"},
      {with(1, "NAME" + B::be32(0xffffffffU) + "x"), "length 4294967295 is past the end"},
      {with(1, B::section("NAME", std::string(1025, 'n'))), "length 1025 is over 1024"},
      {added(B::section("NAME", "Second")), "invalid font file: too many NAME sections"},
      {with(3, B::section("PTSZ", "abc")),
       "font file format error: section PTSZ length is 3 but should be 2"},
      {with(4, B::section("MAXW", B::be16(0))), "missing some required data"},
      {with(5, B::section("MAXH", B::be16(0x8000))), "missing some required data"},
      {with(7, B::section("DESC", B::be16(0xfffe))), "missing some required data"},
      {with(6, B::section("JUNK", "")), "missing some required data"},
      {added(B::section("CHIX", std::string(10, 0))),
       "character index length 10 is not a multiple of the entry size 9"},
      {added("CHIX" + B::be32(0x90000000U)), "length 2415919104 is past the end"},
      {added(B::section("CHIX", std::string(9, 0))), "too many CHIX sections"},
      {added("SKIP" + B::be32(0x7fffffffU)), "length 2147483647 is past the end"},
      {good.substr(0, chix + 8 + 5), "section CHIX length 9 is past the end"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(load(c.file), nullptr) << c.message;
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FONT) << c.message;
    EXPECT_NE(std::string(lumo_errmsg).find(c.message), std::string::npos)
        << c.message << " / " << lumo_errmsg;
  }
  // A load that fails, at whichever section, must leave nothing on the list of fonts.
  EXPECT_EQ(lumo_font_list, nullptr);
}

// A gzip'd font's size is what its trailer says, so a lying trailer lets
// an index length pass the check against the file: the count of entries,
// times the entry size, must not wrap to a small allocation.
TEST_F(Font, AnIndexTooLargeForMemoryInAFontWhoseTrailerLies) {
  Pf2Builder b;
  b.glyph({'a', 1, 1, 0, 0, 1});
  // 0x90000000 bytes at 9 per entry are 0x10000000 entries. If an entry took 16 bytes in memory,
  // the product would be 2 to the 32nd, which is 0 in 32 bits.
  b.header.push_back("CHIX" + Pf2Builder::be32(0x90000000U));
  TempDir tmp("font");
  // Bytes enough after the header for any read-ahead to be met.
  std::ofstream(tmp.dir + "/f.pf2", std::ios::binary)
      << b.build() << std::string(8192, 0);
  ASSERT_EQ(run_command("gzip -9 " + tmp.dir + "/f.pf2").status, 0);
  std::string packed = slurp(tmp.dir + "/f.pf2.gz");
  // The last four bytes of a gzip file hold the unpacked length, so the font now claims 4294967295
  // bytes, more than the 2415919104 of the index.
  packed.replace(packed.size() - 4, 4, "\xff\xff\xff\xff");
  EXPECT_EQ(load(packed), nullptr);
  // This error, and not the one for a bad font, shows that the length passed the file check and
  // the allocation was refused.
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY) << lumo_errmsg;
  EXPECT_EQ(lumo_font_list, nullptr);
}

TEST_F(Font, IndexOrderAndTheNamelessFont) {
  Pf2Builder twice;
  // Codes must rise strictly, so even the same code twice is refused.
  twice.glyph({'b', 1, 1, 0, 0, 1}).glyph({'b', 1, 1, 0, 0, 1});
  EXPECT_EQ(load(twice.build()), nullptr);
  EXPECT_STREQ(lumo_errmsg, "font characters not in ascending order: 98 <= 98");

  Pf2Builder nameless;
  // Entry 1 is the NAME section; a font without it still loads, under the name Unknown.
  nameless.header.erase(nameless.header.begin() + 1);
  // Unknown sections are stepped over, and codes beyond the BMP are found
  // by their search.
  nameless.header.push_back(Pf2Builder::section("XTRA", "whatever"));
  nameless.glyph({'a', 1, 1, 0, 0, 1}).glyph({0x1f600, 2, 2, 0, 0, 3});
  lumo_font_t font = load(nameless.build());
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  EXPECT_STREQ(font->name, "Unknown");
  lumo_font_glyph *g = lumo_font_get_glyph(font, 0x1f600);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->device_width, 3);
}

TEST_F(Font, BadGlyphRecordsDropTheFontAndFallBackToTheNextOne) {
  lumo_font_t good =
      load(Pf2Builder("Good").glyph({'q', 8, 16, 0, 0, 8}).build(), "/g.pf2");
  ASSERT_NE(good, nullptr);
  std::string cut_short = Pf2Builder("Bad").glyph({'q', 1, 1, 0, 0, 1}).build();
  cut_short.resize(cut_short.size() - 4);
  // The builder's default box is 8 by 16, so 9 and 17 are each one too many. The huge glyph fits
  // the box its font declares and has to fail otherwise: 0x7fff squared is 1073676289 bits, or
  // 134209537 bytes, and only one is given.
  const struct {
    const char *what;
    std::string file;
  } cases[] = {
      {"wider than the font", Pf2Builder("Bad").glyph({'q', 9, 16, 0, 0, 8}).build()},
      {"taller than the font", Pf2Builder("Bad").glyph({'q', 8, 17, 0, 0, 8}).build()},
      {"huge", Pf2Builder("Bad", 0x7fff, 0x7fff)
                   .glyph({'q', 0x7fff, 0x7fff, 0, 0, 8, {1}})
                   .build()},
      {"bitmap cut short",
       Pf2Builder("Bad").glyph({'q', 8, 16, 0, 0, 8, {1, 2, 3}}).build()},
      {"record cut short", cut_short},
  };
  for (const auto &c : cases) {
    lumo_font_t bad = load(c.file, std::string("/bad-") + c.what);
    // Loading succeeds, as a glyph's record is read only when the glyph is asked for.
    ASSERT_NE(bad, nullptr) << c.what << ": " << lumo_errmsg;
    ASSERT_EQ(lumo_font_list, bad);
    lumo_errno = LUMO_ERR_NONE;
    // The newest font is asked first and fails while the walk is on it.
    EXPECT_EQ(lumo_font_get_glyph_with_fallback(nullptr, 'q'),
              lumo_font_get_glyph(good, 'q'))
        << c.what;
    // The failed font leaves the list, but its pointer can still be asked for a glyph and then
    // gives null.
    EXPECT_FALSE(on_list(bad)) << c.what;
    EXPECT_EQ(lumo_font_get_glyph(bad, 'q'), nullptr) << c.what;
    // The walk found the glyph in the end, so the failure on the way must not be left in
    // lumo_errno.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << c.what;
  }
  EXPECT_EQ(lumo_font_list, good);
}

TEST_F(Font, GetAndFallbackChooseAmongTheLoadedFonts) {
  // With nothing loaded the lookup gives a null font object rather than a null pointer, so its
  // name, height and glyphs can be asked for as usual.
  lumo_font_t none = lumo_font_get("");
  EXPECT_TRUE(lumo_font_is_null(none));
  EXPECT_STREQ(lumo_font_get_name(none), "<No Font>");
  EXPECT_EQ(lumo_font_get_height(none), 13 + 3 + 1);
  lumo_unicode_glyph plain = {};
  plain.base = 'A';
  lumo_font_glyph *unknown = lumo_font_construct_glyph(none, &plain);
  EXPECT_EQ(unknown, lumo_font_unknown_glyph());
  EXPECT_EQ(unknown->width, 8);
  EXPECT_EQ(lumo_font_get_constructed_device_width(none, &plain), 8);
  EXPECT_EQ(unknown->bitmap[2], 0xba);

  lumo_font_t asked =
      load(Pf2Builder("Asked", 8, 16, 12, 4).glyph({'a', 1, 1, 0, 0, 1}).build(), "/1");
  lumo_font_t near =
      load(Pf2Builder("Near", 8, 16, 12, 4).glyph({'z', 2, 2, 0, 0, 2}).build(), "/2");
  lumo_font_t far =
      load(Pf2Builder("Far", 8, 30, 24, 6).glyph({'z', 3, 3, 0, 0, 3}).build(), "/3");
  ASSERT_TRUE(asked && near && far);
  EXPECT_EQ(lumo_font_get("Near"), near);
  // No font is called x, so the newest one is given, as with an empty name.
  EXPECT_EQ(lumo_font_get("x"), far);
  // Without a font asked for, the newest font with the glyph gives it;
  // otherwise the one of the nearest metrics.
  EXPECT_EQ(lumo_font_get_glyph_with_fallback(nullptr, 'z')->font, far);
  EXPECT_EQ(lumo_font_get_glyph_with_fallback(asked, 'z')->font, near);
  // Unlike lumo_font_construct_glyph, the fallback lookup gives null for a code that no font has,
  // and not the unknown glyph.
  EXPECT_EQ(lumo_font_get_glyph_with_fallback(asked, 'y'), nullptr);
}

// Loads its font in the constructor, after Font has started the modules. A constructor cannot use
// ASSERT, so each test checks font first.
class Compose : public Font {
protected:
  Compose() {
    // The numbers are code, width, height, x offset, y offset and advance. With no bits given the
    // pixels come out lit, so the tests can tell a copied glyph from a gap. The marks advance by
    // 0. The dotless i is 2 columns wide and the i only 1, which shows in the result which of them
    // was used.
    Pf2Builder b("Marks", 16, 16, 12, 4);
    b.glyph({'i', 1, 8, 3, 0, 8})
        .glyph({'x', 6, 8, 1, 0, 8})
        .glyph({'y', 8, 8, 0, 0, 8})
        .glyph({0x131, 2, 8, 3, 0, 8})
        .glyph({0x301, 4, 2, 2, 10, 0})
        .glyph({0x31b, 3, 2, 0, 6, 0})
        .glyph({0x358, 6, 1, 0, 0, 0});
    font = load(b.build());
  }
  lumo_font_t font;
};

TEST_F(Compose, AnAccentAboveAnIUsesTheDotlessIAndTheGap) {
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  // A mark is a code and its combining class; 230 is the class of marks placed above the base.
  std::vector<lumo_unicode_combining> marks = {{0x301, 230}};
  lumo_unicode_glyph g = glyph_of('i', marks);
  lumo_font_glyph *c = lumo_font_construct_glyph(font, &g);
  // The gap is the accent's y offset less half the ascent less 1: 3
  // rows; the accent is centred over the 2-column dotless i.
  EXPECT_EQ(c->width, 4);
  EXPECT_EQ(c->height, 13);
  EXPECT_EQ(c->offset_x, 2);
  EXPECT_EQ(c->offset_y, 0);
  EXPECT_EQ(c->device_width, 8);
  // The accent fills rows 0 and 1, rows 2 to 4 are the gap, and the base has rows 5 to 12: 2 + 3 +
  // 8 = 13. The box starts at column 3 + (2 - 4) / 2 = 2, which puts the base, at column 3, into
  // columns 1 and 2 of the box.
  for (int y = 0; y < 13; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_EQ(lit(c, x, y), y < 2 || (y >= 5 && (x == 1 || x == 2))) << x << "," << y;
  EXPECT_EQ(lumo_font_get_constructed_device_width(font, &g), 8);
}

TEST_F(Compose, CursorMarksGoBesideTheBaseAndWidenTheAdvance) {
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  // Type 232 (above right) at the right cursor: column 1 + 6.
  std::vector<lumo_unicode_combining> right = {{0x31b, 232}};
  lumo_unicode_glyph g = glyph_of('x', right);
  lumo_font_glyph *c = lumo_font_construct_glyph(font, &g);
  // The base covers columns 1 to 6 and the mark 7 to 9, so the box is 9 wide and the pen moves 3
  // further.
  EXPECT_EQ(c->offset_x, 1);
  EXPECT_EQ(c->width, 9);
  EXPECT_EQ(c->device_width, 8 + 3);
  EXPECT_TRUE(lit(c, 6, 0) && lit(c, 8, 0));

  // Type 228 (above left) of width 6 left of a base at column 0: the box
  // grows to the left and keeps the base's right edge, and the base is
  // copied whole inside it.
  std::vector<lumo_unicode_combining> left = {{0x358, 228}};
  g = glyph_of('y', left);
  c = lumo_font_construct_glyph(font, &g);
  EXPECT_EQ(c->offset_x, -6);
  EXPECT_EQ(c->width, 14);
  EXPECT_EQ(c->device_width, 14);
  // Only the base reaches the bottom row, so the six columns that the mark added at the left are
  // dark there: -6 to -1 belong to the mark, 0 to 7 to the base.
  for (int x = 0; x < 14; x++)
    EXPECT_EQ(lit(c, x, c->height - 1), x >= 6) << x;
  EXPECT_EQ(lumo_font_get_constructed_device_width(font, &g), 14);
}

TEST_F(Compose, MirroringAndEndlessStacksOfMarks) {
  ASSERT_NE(font, nullptr) << lumo_errmsg;
  Pf2Builder b("Slant", 4, 4, 3, 1);
  b.glyph({'/', 2, 2, 0, 0, 2, {0x60}}); // rows 01, 10
  lumo_font_t slant = load(b.build(), "/slant.pf2");
  lumo_unicode_glyph g = {};
  g.base = '/';
  g.attributes = 1; // mirrored
  lumo_font_glyph *c = lumo_font_construct_glyph(slant, &g);
  ASSERT_NE(c, nullptr);
  // Each row is turned round: 01 becomes 10, and 10 becomes 01.
  EXPECT_TRUE(lit(c, 0, 0) && !lit(c, 1, 0) && !lit(c, 0, 1) && lit(c, 1, 1));

  // 255 accents stacked 5 rows apart pass the largest box: the base is
  // drawn alone.
  std::vector<lumo_unicode_combining> many(255, {0x301, 230});
  g = glyph_of('x', many);
  c = lumo_font_construct_glyph(font, &g);
  // The font's own glyph comes back, not a composed one: 8 + 255 * 5 = 1283 rows are refused,
  // while the 508 below are drawn.
  EXPECT_EQ(c, lumo_font_get_glyph(font, 'x'));
  std::vector<lumo_unicode_combining> some(100, {0x301, 230});
  g = glyph_of('x', some);
  c = lumo_font_construct_glyph(font, &g);
  // Each accent adds its gap of 3 rows and its own 2.
  EXPECT_EQ(c->height, 8 + 100 * 5);
}

} // namespace
