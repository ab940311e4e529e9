// Visual order: explicit embeddings, weak and neutral types, implicit
// levels, line breaking, reordering and Arabic joining, per paragraph.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/unicode.h>

namespace {

constexpr uint32_t kZwj = 0x200d;
constexpr uint32_t kZwnj = 0x200c;
// Left and right joining bits. The explicit pair marks a side already settled by a zero-width
// joiner or non-joiner, and join_side() leaves such a side as it is.
constexpr uint8_t kLeft = LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED;
constexpr uint8_t kRight = LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED;
constexpr uint8_t kLeftExplicit = LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED_EXPLICIT;
constexpr uint8_t kRightExplicit = LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED_EXPLICIT;

// A glyph of the paragraph with its width and its place in the input.
struct Item {
  lumo_unicode_glyph g;
  // Filled in by break_lines() as it measures a line; reverse() needs it to mirror columns.
  lumo_size_t width;
  // Index of the base code point in the whole logical text, not in its paragraph, because pos is
  // indexed that way.
  lumo_size_t index;
};

bool is_neutral(unsigned t) {
  return t == LUMO_BIDI_TYPE_B || t == LUMO_BIDI_TYPE_S || t == LUMO_BIDI_TYPE_WS ||
         t == LUMO_BIDI_TYPE_ON;
}

bool odd(unsigned level) { return level & 1; }

struct Output {
  lumo_unicode_glyph *glyphs;
  lumo_size_t count;
  lumo_size_t line;

  // Relies on the 3 * len + 2 glyphs that lumo_bidi_logical_to_visual() reserves. Writing more
  // codes per line means raising that bound.
  void push_code(uint32_t code) {
    lumo_unicode_glyph g = {};
    g.base = code;
    g.estimated_width = 1;
    glyphs[count++] = g;
  }
  void end_line(uint32_t contchar) {
    if (contchar)
      push_code(contchar);
    push_code('\n');
    line++;
  }
};

// Stores the column with the low bit set, so column 5 becomes 11, and reverse() gets it back with
// >> 1. A null pos means that no positions are wanted. Code points that make no item get no entry.
void record(lumo_term_pos *pos, lumo_size_t index, lumo_size_t column, lumo_size_t line) {
  if (!pos)
    return;
  pos[index].x = column * 2 + 1;
  pos[index].y = line;
}

// Step 2: glyphs with explicit levels.  Returns the number of items and
// whether any right-to-left text was seen.
lumo_size_t build_items(const uint32_t *text, lumo_size_t len, lumo_size_t offset,
                        unsigned para_level, Item *items, bool *has_rtl) {
  // Large enough because each push raises the level by at least one and is refused above
  // LUMO_BIDI_MAX_EXPLICIT_LEVEL.
  struct Saved {
    uint8_t level, override;
  } stack[LUMO_BIDI_MAX_EXPLICIT_LEVEL + 1];
  // overflow counts the embeddings refused for being too deep, so that a PDF is first charged to
  // one of those instead of popping a level that is still open.
  unsigned depth = 0, overflow = 0;
  unsigned level = para_level, override = 0; // 1 left-to-right, 2 right-to-left
  // What a joiner does to the left side of the next kept glyph. The bits wait here across dropped
  // controls until an item takes them.
  uint8_t next_set = 0, next_clear = 0;
  lumo_size_t n = 0;
  *has_rtl = false;
  for (lumo_size_t i = 0; i < len;) {
    uint32_t c = text[i];
    // Joiners make no item. They settle the right side of the glyph before and the left side of
    // the glyph after, where left and right still follow logical order. At the start of a
    // paragraph there is no glyph before, so only the second half applies.
    if (c == kZwj || c == kZwnj) {
      if (n) {
        lumo_unicode_glyph &prev = items[n - 1].g;
        uint8_t a = prev.attributes;
        a = c == kZwj ? (a | kRight) : (a & ~kRight);
        prev.attributes = a | kRightExplicit;
      }
      if (c == kZwj) {
        next_set = kLeft | kLeftExplicit;
        next_clear = 0;
      } else {
        next_set = kLeftExplicit;
        next_clear = kLeft;
      }
      i++;
      continue;
    }
    if (c >= 0xe0000 && c <= 0xe007f) {
      i++;
      continue;
    }
    lumo_unicode_glyph g;
    lumo_size_t used = lumo_unicode_aglomerate_comb(text + i, len - i, &g);
    const uint32_t *base = lumo_unicode_get_comb_end(text + i + used, text + i);
    // When the search runs to the end of the cluster, its first code point is used, so the index
    // stays inside the cluster.
    lumo_size_t base_index = (base < text + i + used ? base : text + i) - text;
    i += used;
    unsigned type = lumo_unicode_get_bidi_type(g.base);
    switch (type) {
    case LUMO_BIDI_TYPE_LRE:
    case LUMO_BIDI_TYPE_LRO:
    case LUMO_BIDI_TYPE_RLE:
    case LUMO_BIDI_TYPE_RLO: {
      bool rtl = type == LUMO_BIDI_TYPE_RLE || type == LUMO_BIDI_TYPE_RLO;
      // The next higher odd level for right-to-left, the next higher even one for left-to-right:
      // from level 0 they give 1 and 2, from level 1 they give 3 and 2.
      unsigned next = rtl ? (level + 1) | 1 : (level + 2) & ~1U;
      if (rtl)
        *has_rtl = true;
      if (next > LUMO_BIDI_MAX_EXPLICIT_LEVEL) {
        overflow++;
      } else {
        stack[depth++] = {uint8_t(level), uint8_t(override)};
        level = next;
        if (type == LUMO_BIDI_TYPE_LRO)
          override = 1;
        else if (type == LUMO_BIDI_TYPE_RLO)
          override = 2;
      }
      // A glyph that becomes no item has to be destroyed here, as nothing later would see it. Kept
      // glyphs travel through items to the output.
      lumo_unicode_destroy_glyph(&g);
      continue;
    }
    case LUMO_BIDI_TYPE_PDF:
      if (overflow)
        overflow--;
      else if (depth) {
        depth--;
        level = stack[depth].level;
        override = stack[depth].override;
      }
      lumo_unicode_destroy_glyph(&g);
      continue;
    case LUMO_BIDI_TYPE_BN:
      lumo_unicode_destroy_glyph(&g);
      continue;
    default:
      break;
    }
    if (type == LUMO_BIDI_TYPE_R || type == LUMO_BIDI_TYPE_AL)
      *has_rtl = true;
    g.orig_pos = base_index;
    g.bidi_level = level;
    // An override replaces the type itself, so the later steps see only strong text inside it.
    g.bidi_type = override == 1   ? unsigned(LUMO_BIDI_TYPE_L)
                  : override == 2 ? unsigned(LUMO_BIDI_TYPE_R)
                                  : type;
    g.attributes = (g.attributes & ~next_clear) | next_set;
    next_set = next_clear = 0;
    items[n].g = g;
    items[n].index = offset + base_index;
    n++;
  }
  return n;
}

// Type of an item the loop has not reached yet. Past the end of the run it is ON, so a separator
// at the edge never joins a number in the next run.
unsigned raw_type(const Item *items, lumo_size_t k, lumo_size_t end) {
  return k < end ? unsigned(items[k].g.bidi_type) : unsigned(LUMO_BIDI_TYPE_ON);
}

// Steps 4 and 5 for one run of equal levels.
void resolve_run(Item *items, lumo_size_t rs, lumo_size_t re, unsigned sos,
                 unsigned eos) {
  // prev is the resolved type of the item before, while strong is the last strong type and keeps
  // AL apart from R. The run must not be empty, since items[rs] is read below.
  unsigned prev = sos, strong = sos;
  for (lumo_size_t k = rs; k < re; k++) {
    unsigned t = items[k].g.bidi_type;
    unsigned next = raw_type(items, k + 1, re);
    if (t == LUMO_BIDI_TYPE_NSM)
      t = prev;
    switch (t) {
    case LUMO_BIDI_TYPE_L:
    case LUMO_BIDI_TYPE_R:
      strong = t;
      break;
    case LUMO_BIDI_TYPE_AL:
      // The letter counts as R from here on, but strong remembers AL, which turns the European
      // digits that follow into AN.
      t = LUMO_BIDI_TYPE_R;
      strong = LUMO_BIDI_TYPE_AL;
      break;
    case LUMO_BIDI_TYPE_EN:
      if (strong == LUMO_BIDI_TYPE_AL)
        t = LUMO_BIDI_TYPE_AN;
      break;
    case LUMO_BIDI_TYPE_ES:
      // A sign belongs to the number only with digits directly on both sides: in "1+2" it becomes
      // EN, in "1+a" it becomes ON.
      t = prev == LUMO_BIDI_TYPE_EN && next == LUMO_BIDI_TYPE_EN ? LUMO_BIDI_TYPE_EN
                                                                 : LUMO_BIDI_TYPE_ON;
      break;
    case LUMO_BIDI_TYPE_ET:
      // Since the result also becomes prev, a whole row of terminators after a number joins it, as
      // both signs in "5%%" do.
      if (prev == LUMO_BIDI_TYPE_EN) {
        t = LUMO_BIDI_TYPE_EN;
      } else {
        lumo_size_t e = k;
        while (e < re && items[e].g.bidi_type == LUMO_BIDI_TYPE_ET)
          e++;
        t = raw_type(items, e, re) == LUMO_BIDI_TYPE_EN ? LUMO_BIDI_TYPE_EN
                                                        : LUMO_BIDI_TYPE_ON;
        for (; k + 1 < e; k++)
          items[k].g.bidi_type = t;
      }
      break;
    case LUMO_BIDI_TYPE_CS:
      // "1,2" becomes one number. After an AN the next digit may still read EN because it has not
      // been visited; with strong at AL it is going to turn into AN, so it counts as one already.
      if (prev == LUMO_BIDI_TYPE_EN && next == LUMO_BIDI_TYPE_EN)
        t = LUMO_BIDI_TYPE_EN;
      else if (prev == LUMO_BIDI_TYPE_AN &&
               (next == LUMO_BIDI_TYPE_AN ||
                (next == LUMO_BIDI_TYPE_EN && strong == LUMO_BIDI_TYPE_AL)))
        t = LUMO_BIDI_TYPE_AN;
      else
        t = LUMO_BIDI_TYPE_ON;
      break;
    default:
      break;
    }
    // Taken before EN turns into L below. In "a1.2" the digit 1 is stored as L, yet the point must
    // still see EN before it to join the number.
    prev = t;
    if (t == LUMO_BIDI_TYPE_EN && strong == LUMO_BIDI_TYPE_L)
      t = LUMO_BIDI_TYPE_L;
    items[k].g.bidi_type = t;
  }

  unsigned embedding = odd(items[rs].g.bidi_level) ? LUMO_BIDI_TYPE_R : LUMO_BIDI_TYPE_L;
  unsigned before = sos;
  for (lumo_size_t k = rs; k < re;) {
    unsigned t = items[k].g.bidi_type;
    if (!is_neutral(t)) {
      // Numbers count as R when they border a neutral stretch; those in left-to-right text have
      // already become L.
      before = t == LUMO_BIDI_TYPE_L ? LUMO_BIDI_TYPE_L : LUMO_BIDI_TYPE_R;
      k++;
      continue;
    }
    lumo_size_t e = k;
    while (e < re && is_neutral(items[e].g.bidi_type))
      e++;
    unsigned after = eos;
    if (e < re)
      after =
          items[e].g.bidi_type == LUMO_BIDI_TYPE_L ? LUMO_BIDI_TYPE_L : LUMO_BIDI_TYPE_R;
    // Both sides must agree, otherwise the embedding decides. At level 0 a space between a Hebrew
    // letter and a number becomes R, but one between Hebrew and Latin becomes L.
    unsigned dir = before == after ? before : embedding;
    for (; k < e; k++)
      items[k].g.bidi_type = dir;
  }

  // Levels rise to the parity the type needs. At level 0 right-to-left text gets 1 and numbers get
  // 2; at level 1 left-to-right text and numbers both get 2. Numbers thus end on an even level and
  // their digits keep their order.
  for (lumo_size_t k = rs; k < re; k++) {
    lumo_unicode_glyph &g = items[k].g;
    unsigned t = g.bidi_type;
    if (!odd(g.bidi_level)) {
      if (t == LUMO_BIDI_TYPE_R)
        g.bidi_level += 1;
      else if (t == LUMO_BIDI_TYPE_AN || t == LUMO_BIDI_TYPE_EN)
        g.bidi_level += 2;
    } else if (t == LUMO_BIDI_TYPE_L || t == LUMO_BIDI_TYPE_EN ||
               t == LUMO_BIDI_TYPE_AN) {
      g.bidi_level += 1;
    }
  }
}

// Splits the paragraph into runs of equal explicit level. resolve_run() raises levels only inside
// [rs, re), so the search for the next run still sees the explicit ones.
void resolve_levels(Item *items, lumo_size_t n, unsigned para_level) {
  for (lumo_size_t rs = 0; rs < n;) {
    lumo_size_t re = rs;
    unsigned level = items[rs].g.bidi_level;
    while (re < n && items[re].g.bidi_level == level)
      re++;
    unsigned before = rs ? items[rs - 1].g.bidi_level : para_level;
    unsigned after = re < n ? items[re].g.bidi_level : para_level;
    resolve_run(items, rs, re, odd(before) ? LUMO_BIDI_TYPE_R : LUMO_BIDI_TYPE_L,
                odd(after) ? LUMO_BIDI_TYPE_R : LUMO_BIDI_TYPE_L);
    rs = re;
  }
}

// Reverses items[a..b) and mirrors their recorded columns within the
// columns they span.
void reverse(Item *items, lumo_size_t a, lumo_size_t b, lumo_term_pos *pos) {
  // Must run before the swap, while items[a] is still leftmost and items[b - 1] rightmost. With
  // widths 1 and 2 at columns 4 and 5, first is 4 and last is 7, so the glyphs move to columns 6
  // and 4. The range must not be empty.
  if (pos) {
    lumo_size_t first = pos[items[a].index].x >> 1;
    lumo_size_t last = (pos[items[b - 1].index].x >> 1) + items[b - 1].width;
    for (lumo_size_t k = a; k < b; k++) {
      lumo_size_t col = pos[items[k].index].x >> 1;
      pos[items[k].index].x = (first + last - col - items[k].width) * 2 + 1;
    }
  }
  for (lumo_size_t i = a, j = b - 1; i < j; i++, j--) {
    Item t = items[i];
    items[i] = items[j];
    items[j] = t;
  }
}

void reorder_line(Item *items, lumo_size_t n, lumo_term_pos *pos) {
  // The start value 255 keeps the loop below from running when the line has no odd level.
  unsigned highest = 0, lowest_odd = 255;
  for (lumo_size_t k = 0; k < n; k++) {
    unsigned l = items[k].g.bidi_level;
    if (l > highest)
      highest = l;
    if (odd(l) && l < lowest_odd)
      lowest_odd = l;
  }
  // Reverses every stretch at or above each level, from the highest down to the lowest odd one.
  // For levels 1 1 2 2 the last two swap first and then all four turn round, which puts the number
  // on the left with its digits in order again.
  for (unsigned level = highest; level >= lowest_odd && level > 0; level--)
    for (lumo_size_t k = 0; k < n;) {
      if (items[k].g.bidi_level < level) {
        k++;
        continue;
      }
      lumo_size_t e = k;
      while (e < n && items[e].g.bidi_level >= level)
        e++;
      reverse(items, k, e, pos);
      k = e;
    }
  for (lumo_size_t k = 0; k < n; k++) {
    lumo_unicode_glyph &g = items[k].g;
    if (!g.bidi_level)
      continue;
    if (lumo_unicode_is_mirrored(g.base))
      g.attributes |= LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR;
    // Joiners set these bits in logical order. After the reversal the glyph before stands on the
    // right, so the two sides trade places. Of the other attributes only the mirror bit survives.
    uint8_t a = g.attributes;
    if (a & (kLeft | kRight | kLeftExplicit | kRightExplicit))
      g.attributes = (a & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR) |
                     (a & kLeft ? kRight : 0) | (a & kRight ? kLeft : 0) |
                     (a & kLeftExplicit ? kRightExplicit : 0) |
                     (a & kRightExplicit ? kLeftExplicit : 0);
  }
}

// One side of the joining, walked from that side (the right side walks
// backwards): a glyph that joins toward the side (type `toward` or dual,
// unless set explicitly) joins when the glyph before it in the walk joins
// back (type `back`, dual or causing).  Transparent glyphs are passed over.
void join_side(Item *items, lumo_size_t n, bool backwards, unsigned toward, unsigned back,
               uint8_t joined, uint8_t explicitly) {
  // Starting as non-joining keeps the glyph at the edge of the line from joining anything beyond
  // it.
  unsigned before = LUMO_JOIN_TYPE_NONJOINING;
  for (lumo_size_t i = 0; i < n; i++) {
    lumo_unicode_glyph &g = items[backwards ? n - 1 - i : i].g;
    unsigned t = lumo_unicode_get_join_type(g.base);
    if (t == LUMO_JOIN_TYPE_TRANSPARENT)
      continue;
    if ((t == toward || t == LUMO_JOIN_TYPE_DUAL) && !(g.attributes & explicitly)) {
      bool join = before == back || before == LUMO_JOIN_TYPE_DUAL ||
                  before == LUMO_JOIN_TYPE_CAUSING;
      g.attributes = join ? g.attributes | joined : g.attributes & ~joined;
    }
    before = t;
  }
}

// Needs the final visual order of one line, because neighbours are taken as they stand on the
// screen and letters must not join across a line break.
void join_line(Item *items, lumo_size_t n) {
  join_side(items, n, false, LUMO_JOIN_TYPE_LEFT, LUMO_JOIN_TYPE_RIGHT, kLeft,
            kLeftExplicit);
  join_side(items, n, true, LUMO_JOIN_TYPE_RIGHT, LUMO_JOIN_TYPE_LEFT, kRight,
            kRightExplicit);
}

// Reordering comes first: it moves the explicit joining bits to their visual sides, which joining
// then respects. The glyphs are handed over to the output, so the items must not be destroyed
// afterwards.
void emit_line(Output *out, Item *items, lumo_size_t n, lumo_term_pos *pos) {
  reorder_line(items, n, pos);
  join_line(items, n);
  for (lumo_size_t k = 0; k < n; k++)
    out->glyphs[out->count++] = items[k].g;
}

bool is_space(const lumo_unicode_glyph &g) { return g.base == ' ' || g.base == '\t'; }

struct Measure {
  lumo_unicode_width_fn fn;
  void *arg;
  lumo_size_t operator()(const lumo_unicode_glyph &g) const {
    // A tab counts as eight columns wherever it stands, and the callback is not asked.
    return g.base == '\t' ? 8 : fn(&g, arg);
  }
};

// Step 6 for one paragraph.  Every line holds at least one glyph, except
// the one empty line that moves a text which does not fit behind
// start_width onto a fresh line.
void break_lines(Output *out, Item *items, lumo_size_t n, const Measure &width,
                 lumo_size_t max_width, lumo_size_t start_width, uint32_t contchar,
                 lumo_term_pos *pos, bool primitive_wrap, lumo_size_t *end_column) {
  lumo_size_t line_start = 0;
  lumo_size_t line_width = start_width;
  bool first_line = true;
  while (line_start < n) {
    lumo_size_t space = n; // none
    lumo_size_t k;
    lumo_size_t end = n, next = n;
    for (k = line_start; k < n; k++) {
      if (is_space(items[k].g) && !primitive_wrap)
        space = k;
      items[k].width = width(items[k].g);
      record(pos, items[k].index, line_width, out->line);
      line_width += items[k].width;
      // A max_width of 0 means no limit. Leaving the loop here makes k the glyph that did not fit,
      // which is how k < n comes to mean a break below.
      if (max_width > 0 && line_width > max_width)
        break;
    }
    if (k < n) {
      // A space at the very start is no use, as breaking there would give an empty line. The space
      // chosen is dropped from the output.
      if (space != n && space > line_start) {
        end = space;
        next = space + 1;
      } else if (first_line && !primitive_wrap && start_width &&
                 line_width - start_width < max_width) {
        // Starting at column 70 of 80, a word that overflows after 11 columns moves whole to a
        // fresh line. first_line is cleared below, so this cannot repeat.
        end = next = line_start;
      } else {
        // Taking at least one glyph, even one wider than the line, guarantees that the loop moves
        // on.
        end = next = k > line_start ? k : k + 1;
      }
    }
    emit_line(out, items + line_start, end - line_start, pos);
    for (lumo_size_t d = end; d < next; d++)
      lumo_unicode_destroy_glyph(&items[d].g);
    first_line = false;
    if (k >= n) {
      *end_column = line_width;
      return;
    }
    // The break used up the last glyph, for instance a trailing space, so no empty line is opened
    // after it.
    if (next >= n) {
      *end_column = line_width;
      return;
    }
    out->end_line(contchar);
    line_start = next;
    // Glyphs between next and k were measured on the old row; the next round measures them again
    // and overwrites their positions.
    line_width = 0;
  }
  *end_column = line_width;
}

} // namespace

// Works paragraph by paragraph and returns the number of glyphs, or -1 with *visual untouched. On
// success the caller owns the array and its glyphs. A pos that is not null needs len + 1 entries.
extern "C" lumo_ssize_t lumo_bidi_logical_to_visual(
    const uint32_t *logical, lumo_size_t len, struct lumo_unicode_glyph **visual,
    lumo_unicode_width_fn getcharwidth, void *getcharwidth_arg, lumo_size_t max_width,
    lumo_size_t start_width, uint32_t contchar, struct lumo_term_pos *pos,
    int primitive_wrap) {
  // Each code point gives at most one glyph, each line holds at least one
  // glyph and ends with at most two more (contchar and '\n'), and the move
  // to a fresh line adds two: 3 * len + 2 glyphs in all.
  lumo_size_t room, bytes, item_bytes;
  if (lumo::mul_overflow(len, 3U, &room) || lumo::add_overflow(room, 2U, &room) ||
      lumo::mul_overflow(room, sizeof(lumo_unicode_glyph), &bytes) ||
      lumo::mul_overflow(len ? len : 1, sizeof(Item), &item_bytes)) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return -1;
  }
  Output out = {static_cast<lumo_unicode_glyph *>(lumo_malloc(bytes)), 0, 0};
  Item *items = static_cast<Item *>(lumo_malloc(item_bytes));
  if (!out.glyphs || !items) {
    lumo_free(out.glyphs);
    lumo_free(items);
    return -1;
  }
  Measure width = {getcharwidth, getcharwidth_arg};
  lumo_size_t column = 0;
  // Running up to p == len lets an empty text, or the empty paragraph after a final '\n', pass
  // through as well.
  for (lumo_size_t p = 0; p <= len;) {
    lumo_size_t e = p;
    while (e < len && logical[e] != '\n')
      e++;
    // The first strong character decides, and without one the paragraph is left-to-right.
    unsigned para_level = 0;
    for (lumo_size_t i = p; i < e; i++) {
      unsigned t = lumo_unicode_get_bidi_type(logical[i]);
      if (t == LUMO_BIDI_TYPE_L)
        break;
      if (t == LUMO_BIDI_TYPE_R || t == LUMO_BIDI_TYPE_AL) {
        para_level = 1;
        break;
      }
    }
    bool has_rtl;
    lumo_size_t n = build_items(logical + p, e - p, p, para_level, items, &has_rtl);
    // Without right-to-left text the levels are flattened to 0, so reorder_line() changes nothing.
    if (has_rtl)
      resolve_levels(items, n, para_level);
    else
      for (lumo_size_t k = 0; k < n; k++)
        items[k].g.bidi_level = 0;
    lumo_size_t start = p == 0 ? start_width : 0;
    // The text would start at or past the right edge. Clearing start also keeps break_lines() from
    // making its own move, so the two extra glyphs are added only once.
    if (p == 0 && start >= max_width && max_width >= 1) {
      out.end_line(contchar);
      start = 0;
    }
    break_lines(&out, items, n, width, max_width, start, contchar, pos, primitive_wrap,
                &column);
    if (e >= len)
      break;
    // A newline from the text itself, so it gets no contchar.
    out.push_code('\n');
    out.line++;
    column = 0;
    p = e + 1;
  }
  record(pos, len, column, out.line);
  lumo_free(items);

  // The direction marks U+200E and U+200F had to stay until now because they steer the levels. One
  // that carries combining marks is kept.
  lumo_size_t kept = 0;
  for (lumo_size_t k = 0; k < out.count; k++) {
    const lumo_unicode_glyph &g = out.glyphs[k];
    if ((g.base == 0x200e || g.base == 0x200f) && !g.ncomb)
      continue;
    out.glyphs[kept++] = g;
  }
  *visual = out.glyphs;
  return kept;
}
