// The pixtty output terminal: its operations on the virtual screen, its
// start on a graphics mode chosen from `gfxmode`, and its end, which
// comes either from the terminal layer or from the video core leaving the
// mode under it (a new mode, or the display handed to a kernel).
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pixtty.h>
#include <lumo/term.h>
#include <lumo/video.h>

#include "pixtty_internal.h"

using namespace lumo::pixtty;

namespace {

constexpr int border = 10;

lumo_video_display_user display_user;
// Whether the mode the video core has is the one init set.
bool holds_mode;

void erase_cursor() {
  if (vs.cursor_on)
    draw_cell(vs.cursor_x, vs.cursor_y);
}

void show_cursor() {
  if (vs.cursor_on) {
    draw_cell(vs.cursor_x, vs.cursor_y);
    draw_cursor();
  }
}

// A copy of the glyph whose marks the cell owns; the marks are dropped
// when they cannot be copied.
lumo_unicode_glyph owned_copy(const lumo_unicode_glyph *c) {
  lumo_unicode_glyph g = *c;
  if (c->ncomb > 1) {
    const lumo_size_t bytes = sizeof(lumo_unicode_combining) * c->ncomb;
    g.combining_ptr = static_cast<lumo_unicode_combining *>(lumo_malloc(bytes));
    if (g.combining_ptr) {
      lumo_memmove(g.combining_ptr, c->combining_ptr, bytes);
    } else {
      lumo_errno = LUMO_ERR_NONE;
      g.ncomb = 0;
    }
  }
  return g;
}

void pixtty_putchar(lumo_term_output_t, const lumo_unicode_glyph *c) {
  if (!vs.functional) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  if (c->base == 7)
    return;
  erase_cursor();
  if (c->base == '\r') {
    vs.cursor_x = 0;
  } else if (c->base == '\b') {
    if (vs.cursor_x > 0)
      vs.cursor_x--;
  } else if (c->base == '\n') {
    next_line();
  } else {
    const int width = cells_of(c);
    if (vs.cursor_x + width > vs.columns) {
      vs.cursor_x = 0;
      next_line();
    }
    cell &here = vs.cells[vs.cursor_y * vs.columns + vs.cursor_x];
    clear_cell(vs.cursor_x, vs.cursor_y);
    here.glyph = owned_copy(c);
    here.fg = vs.fg;
    here.bg = vs.bg;
    for (int i = 1; i < width && vs.cursor_x + i < vs.columns; i++) {
      clear_cell(vs.cursor_x + i, vs.cursor_y);
      vs.cells[vs.cursor_y * vs.columns + vs.cursor_x + i].glyph.base = 0;
    }
    draw_cell(vs.cursor_x, vs.cursor_y);
    vs.cursor_x += width;
    if (vs.cursor_x >= vs.columns) {
      vs.cursor_x = 0;
      next_line();
    }
  }
  show_cursor();
}

lumo_size_t pixtty_getcharwidth(lumo_term_output_t, const lumo_unicode_glyph *c) {
  return vs.functional ? lumo_size_t(cells_of(c)) : 1;
}

lumo_term_coordinate pixtty_getwh(lumo_term_output_t) {
  return {uint16_t(vs.columns), uint16_t(vs.rows)};
}

lumo_term_coordinate pixtty_getxy(lumo_term_output_t) {
  return {uint16_t(vs.cursor_x), uint16_t(vs.cursor_y)};
}

void pixtty_gotoxy(lumo_term_output_t, lumo_term_coordinate pos) {
  if (!vs.functional)
    return;
  erase_cursor();
  vs.cursor_x = pos.x < vs.columns ? pos.x : vs.columns - 1;
  vs.cursor_y = pos.y < vs.rows ? pos.y : vs.rows - 1;
  show_cursor();
}

void pixtty_cls(lumo_term_output_t) { cls(); }

void pixtty_setcolorstate(lumo_term_output_t, lumo_term_color_state state) {
  if (state == LUMO_TERM_COLOR_STANDARD)
    vs.current_color = vs.standard_color;
  else if (state == LUMO_TERM_COLOR_NORMAL)
    vs.current_color = lumo_term_normal_color;
  else if (state == LUMO_TERM_COLOR_HIGHLIGHT)
    vs.current_color = lumo_term_highlight_color;
  if (vs.functional)
    map_colors();
}

void pixtty_setcursor(lumo_term_output_t, int on) {
  if (bool(on) == vs.cursor_on)
    return;
  vs.cursor_on = on;
  if (!vs.functional)
    return;
  draw_cell(vs.cursor_x, vs.cursor_y);
  if (on)
    draw_cursor();
}

void pixtty_refresh(lumo_term_output_t) { refresh(); }

lumo_err_t fullscreen() {
  lumo_video_mode_info info;
  if (lumo_video_get_info(&info))
    return lumo_errno;
  const bool double_repaint = (info.mode_type & (LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED |
                                                 LUMO_VIDEO_MODE_TYPE_UPDATING_SWAP)) ==
                              LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED;
  lumo_video_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  const lumo_pixtty_color &b = lumo_pixtty_background;
  const lumo_video_color_t bg = lumo_video_map_rgba(b.red, b.green, b.blue, b.alpha);
  lumo_video_fill_rect(bg, 0, 0, info.width, info.height);
  if (double_repaint) {
    lumo_video_swap_buffers();
    lumo_video_fill_rect(bg, 0, 0, info.width, info.height);
  }
  // The null font has no glyphs: a terminal with it would show nothing
  // but frames.
  const char *name = lumo_env_get("pixtty_font");
  lumo_font_t font = lumo_font_get(name ? name : "");
  if (lumo_font_is_null(font))
    return lumo_error(LUMO_ERR_BAD_FONT, "no font loaded");
  lumo_pixtty_decorator_hook = nullptr;
  return lumo_pixtty_set_window(LUMO_VIDEO_RENDER_TARGET_DISPLAY, 0, 0, int(info.width),
                                int(info.height), double_repaint, font, border);
}

void display_leaving(lumo_video_display_user *) {
  drop_targets();
  holds_mode = false;
}

lumo_err_t pixtty_init(lumo_term_output_t) {
  const char *mode = lumo_env_get("gfxmode");
  lumo_err_t err;
  if (!mode || !*mode) {
    err = lumo_video_set_mode("auto", LUMO_VIDEO_MODE_TYPE_PURE_TEXT, 0);
  } else {
    lumo::heap_ptr<char> list(lumo_xasprintf("%s;auto", mode));
    if (!list)
      return lumo_errno;
    err = lumo_video_set_mode(list.get(), LUMO_VIDEO_MODE_TYPE_PURE_TEXT, 0);
  }
  if (err)
    return err;
  err = fullscreen();
  if (err) {
    destroy_screen();
    lumo::saved_error keep;
    lumo_video_restore();
    return err;
  }
  lumo_video_display_user_add(&display_user);
  holds_mode = true;
  return LUMO_ERR_NONE;
}

lumo_err_t pixtty_fini(lumo_term_output_t) {
  lumo_video_display_user_remove(&display_user);
  destroy_screen();
  if (holds_mode)
    lumo_video_restore();
  holds_mode = false;
  lumo_errno = LUMO_ERR_NONE;
  return LUMO_ERR_NONE;
}

lumo_term_output term = {
    .next = nullptr,
    .prev = nullptr,
    .name = "pixtty",
    .init = pixtty_init,
    .fini = pixtty_fini,
    .putchar = pixtty_putchar,
    .getcharwidth = pixtty_getcharwidth,
    .getwh = pixtty_getwh,
    .getxy = pixtty_getxy,
    .gotoxy = pixtty_gotoxy,
    .cls = pixtty_cls,
    .setcolorstate = pixtty_setcolorstate,
    .setcursor = pixtty_setcursor,
    .refresh = pixtty_refresh,
    .fullscreen = fullscreen,
    .flags = LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS,
    .data = nullptr,
};

bool active() {
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next)
    if (t == &term)
      return true;
  return false;
}

} // namespace

LUMO_MOD_INIT(pixtty) {
  display_user = {nullptr, nullptr, display_leaving, nullptr};
  lumo_term_register_output("pixtty", &term);
}

LUMO_MOD_FINI(pixtty) {
  const bool was_active = active();
  lumo_term_unregister_output(&term);
  if (was_active)
    pixtty_fini(&term);
}
