// The renderer's state: render targets, viewport and clip region, the
// palette, and the buffering of the display with its swap.
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "pixplane_internal.h"

namespace lumo::pixplane {

// Keeps one display target and one active target, and records which rows of the display have
// changed since they were last collected. lumo_pixplane_setup chooses a buffering scheme and
// creates the display; viewport, region and area calls then act on the active target. Changes
// reach the screen in one of two ways: update_screen copies them for the double and flipping
// schemes, or a driver collects them with lumo_pixplane_take_move followed by
// lumo_pixplane_take_touched_rows. Under single buffering a scroll may be recorded as a move or
// slide the display within spare rows. forget drops all of this before a new setup and at the end.
state renderer;

namespace {

// The buffering of the display: the page drawn into, the pages shown, and
// how a swap brings what was drawn to the screen.
struct buffering {
  void *front;
  void *back;
  lumo_pixplane_set_page_t set_page;
  // Page flipping: the page shown (0 front, 1 back) and the previous
  // update's rows, which the hidden page lacks.
  int shown;
  // First and last are both inclusive, and mean something only while prev_any is true.
  unsigned int prev_first;
  unsigned int prev_last;
  bool prev_any;
  // Memory allocated by lumo_pixplane_setup and freed by forget; the front and back pages belong
  // to the caller.
  void *own_buffer;
  // SINGLE comes first, so a cleared structure means single buffering.
  enum { SINGLE, DOUBLE, FLIP } scheme;
};
buffering buf;

// Fits a span into 0 to limit without adding pos and len, which could overflow. With limit 800, a
// span at 700 of length 200 is cut to 100, and one starting at 900 becomes empty at 0.
void clip_to(unsigned int limit, unsigned int *pos, unsigned int *len) {
  if (*pos > limit) {
    *pos = 0;
    *len = 0;
  }
  if (*len > limit - *pos)
    *len = limit - *pos;
}

// Intersects viewport and region into area, using 64-bit ends so that position plus size can't
// wrap. Along x, a viewport at 100 of width 200 and a region at 150 of width 300 give an area at
// 150 of width 150.
void update_area(lumo_video_render_target *t) {
  const lumo_pixplane_rect &v = t->viewport;
  const lumo_pixplane_rect &r = t->region;
  uint64_t x0 = v.x > r.x ? v.x : r.x;
  uint64_t y0 = v.y > r.y ? v.y : r.y;
  uint64_t vx1 = uint64_t(v.x) + v.width, rx1 = uint64_t(r.x) + r.width;
  uint64_t vy1 = uint64_t(v.y) + v.height, ry1 = uint64_t(r.y) + r.height;
  uint64_t x1 = vx1 < rx1 ? vx1 : rx1;
  uint64_t y1 = vy1 < ry1 ? vy1 : ry1;
  if (!v.width || !v.height || !r.width || !r.height || x1 <= x0 || y1 <= y0) {
    t->area = {};
    t->area_offset_x = t->area_offset_y = 0;
    return;
  }
  t->area = {unsigned(x0), unsigned(y0), unsigned(x1 - x0), unsigned(y1 - y0)};
  // How far the area starts inside the viewport: 50 in the example above.
  t->area_offset_x = unsigned(x0 - v.x);
  t->area_offset_y = unsigned(y0 - v.y);
}

void reset_target(lumo_video_render_target *t) {
  t->viewport = {0, 0, t->mode_info.width, t->mode_info.height};
  t->region = t->viewport;
  t->area_enabled = 0;
  update_area(t);
}

// Pixel memory of a mode: pitch x height, refused when the product is
// beyond what a target may hold.
bool target_bytes(const lumo_video_mode_info &info, lumo_size_t *bytes) {
  // Both factors have 32 bits, so the 64-bit product can't overflow before it is compared.
  uint64_t size = uint64_t(info.pitch) * info.height;
  if (size > max_target_bytes)
    return false;
  *bytes = lumo_size_t(size);
  return true;
}

// Frees the display's descriptor and the buffer made by setup, but not pixel memory passed in from
// outside. Targets made by lumo_pixplane_create_render_target stay with their owners.
void forget(void) {
  if (renderer.display) {
    lumo_free(renderer.display);
    renderer.display = nullptr;
  }
  renderer.active = nullptr;
  renderer.palette_size = 0;
  renderer.update_any = false;
  renderer.move_any = false;
  renderer.room_rows = 0;
  lumo_free(buf.own_buffer);
  buf = {};
}

// Copies whole rows between two buffers of the display's pitch. last is inclusive, so rows 3 to 5
// are three rows.
void copy_rows(void *to, const void *from, unsigned int first, unsigned int last) {
  const lumo_video_mode_info &info = renderer.display->mode_info;
  lumo_size_t offset = lumo_size_t(first) * info.pitch;
  copy_bytes(static_cast<uint8_t *>(to) + offset,
             static_cast<const uint8_t *>(from) + offset,
             lumo_size_t(last - first + 1) * info.pitch);
}

// Brings the touched rows to the screen under double buffering or page flipping. Under single
// buffering it returns early and leaves the record for the driver to collect.
lumo_err_t update_screen(void) {
  if (!renderer.display || buf.scheme == buffering::SINGLE)
    return LUMO_ERR_NONE;
  bool any = renderer.update_any;
  unsigned int first = renderer.update_first, last = renderer.update_last;
  renderer.update_any = false;
  if (buf.scheme == buffering::DOUBLE) {
    if (any)
      copy_rows(buf.front, renderer.display->data, first, last);
    return LUMO_ERR_NONE;
  }
  // Page flipping: the hidden page misses this update's rows and those of
  // the update before, which went to the other page.
  unsigned int cfirst = first, clast = last;
  bool cany = any;
  // Widens the span to cover the previous update as well. If that was rows 10 to 20 and this one
  // is 30 to 35, rows 10 to 35 are copied.
  if (buf.prev_any) {
    if (!cany || buf.prev_first < cfirst)
      cfirst = buf.prev_first;
    if (!cany || buf.prev_last > clast)
      clast = buf.prev_last;
    cany = true;
  }
  void *hidden = buf.shown ? buf.front : buf.back;
  if (cany)
    copy_rows(hidden, renderer.display->data, cfirst, clast);
  // Flips even when no row was touched. The previous rows have then been copied to this page too,
  // so both pages match afterwards.
  buf.shown = !buf.shown;
  lumo_err_t err = buf.set_page(buf.shown);
  if (err != LUMO_ERR_NONE) {
    // The rows stay pending for the next swap.
    buf.shown = !buf.shown;
    if (any)
      note_rows(renderer.display, first, last - first + 1);
    return err;
  }
  // Stores only this update's own rows, not the widened span: the page now hidden already had the
  // older ones.
  buf.prev_any = any;
  buf.prev_first = first;
  buf.prev_last = last;
  return LUMO_ERR_NONE;
}

} // namespace

// Adds rows to the pending span, ignoring targets other than the display. The record is one
// bounding range, so rows 3 to 4 followed by 90 to 91 become 3 to 91, and the rows between are
// copied too.
void note_rows(const lumo_video_render_target *t, unsigned int first,
               unsigned int count) {
  if (t != renderer.display || count == 0)
    return;
  unsigned int last = first + count - 1;
  if (!renderer.update_any || first < renderer.update_first)
    renderer.update_first = first;
  if (!renderer.update_any || last > renderer.update_last)
    renderer.update_last = last;
  renderer.update_any = true;
}

namespace {

// A move not made on the screen leaves its rows to be copied.
void drop_move() {
  if (!renderer.move_any)
    return;
  renderer.move_any = false;
  note_rows(renderer.display, renderer.move_area.y, renderer.move_area.height);
}

} // namespace

// Records that the viewport's pixels moved by dy rows, where a negative dy means up. Successive
// scrolls of the same viewport add up to one move, so the screen needs a single transfer at the
// swap.
void note_scroll(const lumo_video_render_target *t, const lumo_pixplane_rect &v, int dy) {
  if (t != renderer.display)
    return;
  const lumo_pixplane_rect &m = renderer.move_area;
  // Only one move can be pending, and only under single buffering. In other cases the old move
  // becomes rows to copy, and so does the whole new viewport.
  if (buf.scheme != buffering::SINGLE ||
      (renderer.move_any &&
       (m.x != v.x || m.y != v.y || m.width != v.width || m.height != v.height))) {
    drop_move();
    note_rows(t, v.y, v.height);
    return;
  }
  // Touched rows in the viewport travel with their pixels; those outside
  // stay.  Both kinds are kept as one span of rows.
  if (renderer.update_any) {
    const int64_t top = v.y, bottom = int64_t(v.y) + v.height - 1;
    const int64_t first = renderer.update_first, last = renderer.update_last;
    int64_t lo = INT64_MAX, hi = -1;
    auto add = [&](int64_t a, int64_t b) {
      if (a > b)
        return;
      lo = a < lo ? a : lo;
      hi = b > hi ? b : hi;
    };
    // These two parts lie above and below the viewport and keep their place; add drops whichever
    // is empty.
    add(first, last < top - 1 ? last : top - 1);
    add(first > bottom + 1 ? first : bottom + 1, last);
    // The part inside shifts by dy and is clipped to the viewport. With viewport rows 10 to 29 and
    // dy -3, touched rows 15 to 20 become 12 to 17, while 10 to 12 are scrolled out and vanish.
    int64_t in_first = (first > top ? first : top) + dy;
    int64_t in_last = (last < bottom ? last : bottom) + dy;
    add(in_first > top ? in_first : top, in_last < bottom ? in_last : bottom);
    // hi is still -1 if no part was left, and then nothing is pending.
    renderer.update_any = hi >= 0;
    if (renderer.update_any) {
      renderer.update_first = unsigned(lo);
      renderer.update_last = unsigned(hi);
    }
  }
  const int64_t total = int64_t(renderer.move_any ? renderer.move_dy : 0) + dy;
  renderer.move_area = v;
  renderer.move_dy = int(total);
  renderer.move_any = true;
  // A move by the full height or more leaves no old row to reuse, so the viewport is copied
  // instead. Moves handed out are therefore shorter than the viewport.
  if (total >= int64_t(v.height) || -total >= int64_t(v.height))
    drop_move();
}

// Scrolls the viewport up by moving the start of the display down its buffer. The viewport's
// pixels stay where they are in memory, and what lies outside it is copied to keep its place on
// the screen. Returns false, with nothing changed, when the buffering or the room doesn't allow
// it.
bool slide_display(const lumo_pixplane_rect &v, unsigned int by) {
  lumo_video_render_target *t = renderer.display;
  if (buf.scheme != buffering::SINGLE || by > renderer.room_rows)
    return false;
  const lumo_size_t pitch = t->mode_info.pitch;
  const lumo_size_t bpp = t->mode_info.bytes_per_pixel;
  auto *base = static_cast<uint8_t *>(buf.front);
  // With 768 spare rows and steps of 16, 48 slides reach the end, and the next one first brings
  // the display back to the start.
  if (lumo_size_t(t->data - base) / pitch + by > renderer.room_rows) {
    // Back to the start: one move of the whole display every so many rows.
    lumo_memmove(base, t->data, pitch * t->mode_info.height);
    t->data = base;
  }
  uint8_t *old = t->data;
  t->data += by * pitch;
  // Row r now lies where old row r + by did: the last row goes first, so
  // every old row is read before it is overwritten.
  const lumo_size_t left = v.x * bpp, right_at = (lumo_size_t(v.x) + v.width) * bpp;
  const lumo_size_t row_bytes = lumo_size_t(t->mode_info.width) * bpp;
  for (unsigned int r = t->mode_info.height; r-- > 0;) {
    uint8_t *to = t->data + r * pitch;
    const uint8_t *from = old + r * pitch;
    // Rows above or below the viewport are kept whole; rows beside it need only the strips to its
    // left and right.
    if (r < v.y || r - v.y >= v.height) {
      lumo_memmove(to, from, row_bytes);
      continue;
    }
    lumo_memmove(to, from, left);
    lumo_memmove(to + right_at, from + right_at, row_bytes - right_at);
  }
  return true;
}

// Turns the public display constant into the real target, which is null before setup; other
// pointers pass through.
lumo_video_render_target *resolve(lumo_video_render_target *t) {
  return t == LUMO_VIDEO_RENDER_TARGET_DISPLAY ? renderer.display : t;
}

} // namespace lumo::pixplane

using namespace lumo::pixplane;

lumo_err_t lumo_pixplane_init(void) {
  forget();
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_fini(void) {
  forget();
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_create_render_target_from_pointer(
    lumo_video_render_target **result, const lumo_video_mode_info *mode_info, void *ptr) {
  lumo_size_t bytes;
  if (!result || !mode_info->width || !mode_info->height)
    return lumo_error(LUMO_ERR_INTERNAL, "invalid argument given");
  if (!target_bytes(*mode_info, &bytes))
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "video mode too large");
  auto *t = static_cast<lumo_video_render_target *>(
      lumo_zalloc(sizeof(lumo_video_render_target)));
  if (!t)
    return lumo_errno;
  t->mode_info = *mode_info;
  // is_allocated stays 0 from lumo_zalloc, so deleting such a target leaves the caller's memory
  // alone.
  t->data = static_cast<uint8_t *>(ptr);
  reset_target(t);
  // Clears the caller's pixels, so ptr must be writable for pitch times height bytes.
  lumo_memset(t->data, 0, bytes);
  *result = t;
  return LUMO_ERR_NONE;
}

// Tries page flipping, then double buffering, then drawing into front_page itself. A buffer that
// can't be had lowers the scheme instead of failing the setup.
lumo_err_t lumo_pixplane_setup(unsigned int mode_type, unsigned int mode_mask,
                               lumo_video_mode_info *mode_info, void *front_page,
                               lumo_pixplane_set_page_t set_page, void *back_page) {
  lumo_size_t bytes;
  if (!target_bytes(*mode_info, &bytes))
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "video mode too large");
  // Comes after the size check, so a mode refused there leaves the earlier display in place. It
  // also clears the scroll room and palette, which callers must set again afterwards.
  forget();
  constexpr uint32_t buffered =
      LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED | LUMO_VIDEO_MODE_TYPE_UPDATING_SWAP;
  // Buffering is wanted unless the caller rules it out by setting the bit in mode_mask and leaving
  // it clear in mode_type.
  bool want_double = !(mode_mask & LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED) ||
                     (mode_type & LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED);
  void *draw = front_page;
  buf.front = front_page;
  buf.back = back_page;
  buf.scheme = buffering::SINGLE;
  if (set_page && back_page && want_double) {
    void *shadow = lumo_malloc(bytes);
    // Showing the front page first makes the screen agree with buf.shown, which forget set to 0.
    // If that fails, the buffer is freed and double buffering is tried.
    if (shadow && set_page(0) == LUMO_ERR_NONE) {
      buf.own_buffer = shadow;
      buf.set_page = set_page;
      buf.scheme = buffering::FLIP;
    } else {
      lumo_free(shadow);
    }
    lumo_errno = LUMO_ERR_NONE;
  }
  if (buf.scheme == buffering::SINGLE && want_double) {
    buf.own_buffer = lumo_zalloc(bytes);
    if (buf.own_buffer)
      buf.scheme = buffering::DOUBLE;
    lumo_errno = LUMO_ERR_NONE;
  }
  lumo_video_mode_info info = *mode_info;
  if (buf.scheme == buffering::SINGLE) {
    info.mode_type &= ~LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED;
  } else {
    info.mode_type |= buffered;
    draw = buf.own_buffer;
  }
  lumo_video_render_target *t;
  lumo_err_t err = lumo_pixplane_create_render_target_from_pointer(&t, &info, draw);
  if (err != LUMO_ERR_NONE) {
    forget();
    return err;
  }
  renderer.display = t;
  renderer.active = t;
  // Marks the whole display, so that the first swap replaces whatever was on the screen.
  note_rows(t, 0, t->mode_info.height);
  return LUMO_ERR_NONE;
}

// Hands over the pending rows and clears them, returning 0 if there are none. A move not yet taken
// is converted into rows first, so a caller that can move pixels on the screen has to call
// lumo_pixplane_take_move before this.
int lumo_pixplane_take_touched_rows(unsigned int *first, unsigned int *count) {
  drop_move();
  if (!renderer.display || !renderer.update_any)
    return 0;
  *first = renderer.update_first;
  *count = renderer.update_last - renderer.update_first + 1;
  renderer.update_any = false;
  return 1;
}

// Hands over the pending move once. The caller must carry it out or copy the area's rows itself,
// since the record is gone afterwards.
int lumo_pixplane_take_move(unsigned int *x, unsigned int *y, unsigned int *width,
                            unsigned int *height, int *dy) {
  if (!renderer.display || !renderer.move_any)
    return 0;
  renderer.move_any = false;
  // Scrolls that cancel out, such as 5 down and 5 up, need no transfer.
  if (renderer.move_dy == 0)
    return 0;
  *x = renderer.move_area.x;
  *y = renderer.move_area.y;
  *width = renderer.move_area.width;
  *height = renderer.move_area.height;
  *dy = renderer.move_dy;
  return 1;
}

void lumo_pixplane_set_scroll_room(unsigned int rows) { renderer.room_rows = rows; }

// Changes when a scroll slides the display, so ask again at each swap instead of keeping the
// pointer.
void *lumo_pixplane_display_pixels(void) {
  return renderer.display ? renderer.display->data : nullptr;
}

lumo_err_t lumo_pixplane_get_info(lumo_video_mode_info *mode_info) {
  if (!renderer.display)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  *mode_info = renderer.display->mode_info;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_get_info_and_fini(lumo_video_mode_info *mode_info,
                                           void **framebuffer) {
  if (!renderer.display)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  if (buf.scheme == buffering::FLIP) {
    // Shows the pending rows before the page is handed over. If the flip fails, the renderer stays
    // set up.
    lumo_err_t err = update_screen();
    if (err != LUMO_ERR_NONE)
      return err;
  }
  *mode_info = renderer.display->mode_info;
  // With a buffer of its own the renderer reports the page on show, not the buffer it draws into.
  if (buf.scheme == buffering::SINGLE)
    *framebuffer = renderer.display->data;
  else
    *framebuffer = buf.shown ? buf.back : buf.front;
  forget();
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_swap_buffers(void) { return update_screen(); }

// The palette holds at most 256 colours; entries beyond it are dropped.
lumo_err_t lumo_pixplane_set_palette(unsigned int start, unsigned int count,
                                     lumo_video_palette_data *palette_data) {
  // Comparing start with the remaining space avoids overflow in start + i. With start 250 and
  // count 10, six colours are stored and the size becomes 256.
  for (unsigned int i = 0; i < count && start < LUMO_VIDEO_MAX_PALETTE - i; i++)
    renderer.palette[start + i] = palette_data[i];
  if (start < LUMO_VIDEO_MAX_PALETTE && count) {
    unsigned int end =
        count > LUMO_VIDEO_MAX_PALETTE - start ? LUMO_VIDEO_MAX_PALETTE : start + count;
    if (end > renderer.palette_size)
      renderer.palette_size = end;
  }
  return LUMO_ERR_NONE;
}

// Entries the palette does not have read as 0.
lumo_err_t lumo_pixplane_get_palette(unsigned int start, unsigned int count,
                                     lumo_video_palette_data *palette_data) {
  for (unsigned int i = 0; i < count; i++) {
    // Written as a subtraction so that a large start or count can't wrap round into valid entries.
    bool have = start < renderer.palette_size && i < renderer.palette_size - start;
    palette_data[i] = have ? renderer.palette[start + i] : lumo_video_palette_data{};
  }
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_set_viewport(unsigned int x, unsigned int y, unsigned int width,
                                      unsigned int height) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  clip_to(t->mode_info.width, &x, &width);
  clip_to(t->mode_info.height, &y, &height);
  t->viewport = {x, y, width, height};
  // While the area is disabled it isn't recomputed here; lumo_pixplane_set_area_status does that
  // when it is switched on.
  if (t->area_enabled)
    update_area(t);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_get_viewport(unsigned int *x, unsigned int *y,
                                      unsigned int *width, unsigned int *height) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  if (x)
    *x = t->viewport.x;
  if (y)
    *y = t->viewport.y;
  if (width)
    *width = t->viewport.width;
  if (height)
    *height = t->viewport.height;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_set_region(unsigned int x, unsigned int y, unsigned int width,
                                    unsigned int height) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  clip_to(t->mode_info.width, &x, &width);
  clip_to(t->mode_info.height, &y, &height);
  t->region = {x, y, width, height};
  update_area(t);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_get_region(unsigned int *x, unsigned int *y, unsigned int *width,
                                    unsigned int *height) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  if (x)
    *x = t->region.x;
  if (y)
    *y = t->region.y;
  if (width)
    *width = t->region.width;
  if (height)
    *height = t->region.height;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_set_area_status(int area_status) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  // Only the value 1 enables the area; anything else disables it.
  t->area_enabled = area_status == 1;
  update_area(t);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_get_area_status(int *area_status) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  *area_status = t->area_enabled;
  return LUMO_ERR_NONE;
}

// Creates an offscreen target that owns its pixels, with an alpha channel and cleared to
// transparent. It doesn't become active by itself.
lumo_err_t lumo_pixplane_create_render_target(lumo_video_render_target **result,
                                              unsigned int width, unsigned int height,
                                              unsigned int mode_type) {
  if (!result || !width || !height)
    return lumo_error(LUMO_ERR_INTERNAL, "invalid argument given");
  lumo_video_mode_info info = {};
  info.width = width;
  info.height = height;
  // Both flags are needed for an 8-bit indexed target; index colour without alpha gives a 32-bit
  // one.
  bool indexed =
      (mode_type & (LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA)) ==
      (LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA);
  if (indexed) {
    info.mode_type = LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA;
    info.bpp = 8;
    info.bytes_per_pixel = 1;
    info.number_of_colors = 16;
    info.blit_format = LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA;
  } else {
    info.mode_type = LUMO_VIDEO_MODE_TYPE_RGB | LUMO_VIDEO_MODE_TYPE_ALPHA;
    info.bpp = 32;
    info.bytes_per_pixel = 4;
    info.number_of_colors = renderer.palette_size;
    info.blit_format = LUMO_VIDEO_BLIT_FORMAT_RGBA_8888;
    info.red_mask_size = info.green_mask_size = info.blue_mask_size = 8;
    info.reserved_mask_size = 8;
    info.green_field_pos = 8;
    info.blue_field_pos = 16;
    info.reserved_field_pos = 24;
  }
  uint64_t pitch = uint64_t(width) * info.bytes_per_pixel;
  if (pitch * height > max_target_bytes)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "render target too large");
  info.pitch = uint32_t(pitch);
  lumo_size_t bytes = lumo_size_t(pitch * height);
  auto *t = static_cast<lumo_video_render_target *>(
      lumo_zalloc(sizeof(lumo_video_render_target)));
  if (!t)
    return lumo_errno;
  t->data = static_cast<uint8_t *>(lumo_malloc(bytes));
  if (!t->data) {
    // The descriptor isn't published yet, so it must be freed here.
    lumo_free(t);
    return lumo_errno;
  }
  t->mode_info = info;
  t->is_allocated = true;
  reset_target(t);
  lumo_memset(t->data, indexed ? LUMO_VIDEO_TRANSPARENT_INDEX : 0, bytes);
  *result = t;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_delete_render_target(lumo_video_render_target *target) {
  if (!target || target == renderer.display)
    return LUMO_ERR_NONE;
  // Drawing goes on to the display, never to a freed target.
  if (renderer.active == target)
    renderer.active = renderer.display;
  // Pixels wrapped from a pointer belong to the caller, so only the descriptor goes.
  if (target->is_allocated)
    lumo_free(target->data);
  lumo_free(target);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_set_active_render_target(lumo_video_render_target *target) {
  lumo_video_render_target *t = resolve(target);
  if (!t || !t->data)
    return lumo_error(LUMO_ERR_INTERNAL, "invalid render target given");
  renderer.active = t;
  return LUMO_ERR_NONE;
}

// Reports the display by its constant and not its address, so the value can be passed back after a
// later setup has replaced the display.
lumo_err_t lumo_pixplane_get_active_render_target(lumo_video_render_target **target) {
  *target = renderer.active == renderer.display ? LUMO_VIDEO_RENDER_TARGET_DISPLAY
                                                : renderer.active;
  return LUMO_ERR_NONE;
}
