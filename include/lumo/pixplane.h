// The software renderer of the `pixplane` plug-in: every drawing operation
// of a video driver, done in memory described by a lumo_video_mode_info.
// Drivers fill their adapter records with these functions.
#ifndef LUMO_PIXPLANE_H
#define LUMO_PIXPLANE_H 1

#include <lumo/video.h>

LUMO_BEGIN_DECLS

// The first 16 entries are the standard text colours; the rest a colour
// cube.
extern LUMO_EXPORT const struct lumo_video_palette_data
    lumo_pixplanestd_colors[LUMO_VIDEO_MAX_PALETTE];

// Called with the page to show; a failure keeps the page shown before.
typedef lumo_err_t (*lumo_pixplane_set_page_t)(int page);

LUMO_EXPORT lumo_err_t lumo_pixplane_init(void);
LUMO_EXPORT lumo_err_t lumo_pixplane_fini(void);
// Makes a display target over front_page (and back_page for page flipping
// with set_page) with the buffering the mode type selects, and activates it.
LUMO_EXPORT lumo_err_t lumo_pixplane_setup(unsigned int mode_type, unsigned int mode_mask,
                                           struct lumo_video_mode_info *mode_info,
                                           void *front_page,
                                           lumo_pixplane_set_page_t set_page,
                                           void *back_page);
LUMO_EXPORT lumo_err_t lumo_pixplane_create_render_target_from_pointer(
    struct lumo_video_render_target **result,
    const struct lumo_video_mode_info *mode_info, void *ptr);

// The rows of the display drawn since the last call (all of them after
// setup), forgotten by the call; 0 when there are none.  For drivers whose
// swap copies the display to the screen.
LUMO_EXPORT int lumo_pixplane_take_touched_rows(unsigned int *first, unsigned int *count);
// The vertical move of display rows, scrolled since the last call, that
// such a driver can make on the screen itself before it copies the
// touched rows: the rows of the area (x, y, width, height) moved by dy,
// up when negative; forgotten by the call; 0 when there is none.  Called
// first: the touched rows are then those after the move, whereas a move
// not taken is counted among the touched rows.
LUMO_EXPORT int lumo_pixplane_take_move(unsigned int *x, unsigned int *y,
                                        unsigned int *width, unsigned int *height,
                                        int *dy);

// For a driver that gave setup a display buffer with rows to spare past
// its height: scrolls up then slide where the display starts into them
// instead of moving its pixels, so the display's pixels move in memory
// (lumo_pixplane_display_pixels tells where they are).  Set after setup.
LUMO_EXPORT void lumo_pixplane_set_scroll_room(unsigned int rows);
LUMO_EXPORT void *lumo_pixplane_display_pixels(void);

LUMO_EXPORT lumo_err_t lumo_pixplane_get_info(struct lumo_video_mode_info *mode_info);
LUMO_EXPORT lumo_err_t lumo_pixplane_get_info_and_fini(
    struct lumo_video_mode_info *mode_info, void **framebuffer);
LUMO_EXPORT lumo_err_t lumo_pixplane_set_palette(
    unsigned int start, unsigned int count, struct lumo_video_palette_data *palette_data);
LUMO_EXPORT lumo_err_t lumo_pixplane_get_palette(
    unsigned int start, unsigned int count, struct lumo_video_palette_data *palette_data);
LUMO_EXPORT lumo_err_t lumo_pixplane_set_viewport(unsigned int x, unsigned int y,
                                                  unsigned int width,
                                                  unsigned int height);
LUMO_EXPORT lumo_err_t lumo_pixplane_get_viewport(unsigned int *x, unsigned int *y,
                                                  unsigned int *width,
                                                  unsigned int *height);
LUMO_EXPORT lumo_err_t lumo_pixplane_set_region(unsigned int x, unsigned int y,
                                                unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_pixplane_get_region(unsigned int *x, unsigned int *y,
                                                unsigned int *width,
                                                unsigned int *height);
LUMO_EXPORT lumo_err_t lumo_pixplane_set_area_status(int area_status);
LUMO_EXPORT lumo_err_t lumo_pixplane_get_area_status(int *area_status);
LUMO_EXPORT lumo_video_color_t lumo_pixplane_map_color(uint32_t color_name);
LUMO_EXPORT lumo_video_color_t lumo_pixplane_map_rgb(uint8_t red, uint8_t green,
                                                     uint8_t blue);
LUMO_EXPORT lumo_video_color_t lumo_pixplane_map_rgba(uint8_t red, uint8_t green,
                                                      uint8_t blue, uint8_t alpha);
LUMO_EXPORT lumo_err_t lumo_pixplane_unmap_color(lumo_video_color_t color, uint8_t *red,
                                                 uint8_t *green, uint8_t *blue,
                                                 uint8_t *alpha);
LUMO_EXPORT lumo_err_t lumo_pixplane_fill_rect(lumo_video_color_t color, int x, int y,
                                               unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_pixplane_blit_bitmap(struct lumo_video_bitmap *bitmap,
                                                 int oper, int x, int y, int offset_x,
                                                 int offset_y, unsigned int width,
                                                 unsigned int height);
LUMO_EXPORT lumo_err_t lumo_pixplane_blit_render_target(
    struct lumo_video_render_target *source, int oper, int x, int y, int offset_x,
    int offset_y, unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_pixplane_scroll(lumo_video_color_t color, int dx, int dy);
LUMO_EXPORT lumo_err_t lumo_pixplane_swap_buffers(void);
LUMO_EXPORT lumo_err_t lumo_pixplane_create_render_target(
    struct lumo_video_render_target **result, unsigned int width, unsigned int height,
    unsigned int mode_type);
LUMO_EXPORT lumo_err_t
lumo_pixplane_delete_render_target(struct lumo_video_render_target *target);
LUMO_EXPORT lumo_err_t
lumo_pixplane_set_active_render_target(struct lumo_video_render_target *target);
LUMO_EXPORT lumo_err_t
lumo_pixplane_get_active_render_target(struct lumo_video_render_target **target);

LUMO_END_DECLS

#endif
