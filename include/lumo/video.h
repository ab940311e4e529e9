// Video: driver records, mode descriptions, colours, bitmaps and render
// targets, and the switchboard of the `video` plug-in that forwards drawing
// to the active driver.
#ifndef LUMO_VIDEO_H
#define LUMO_VIDEO_H 1

#include <lumo/err.h>
#include <lumo/types.h>

// Mode-type bits.  As a selector, bits 8-15 carry a colour depth.
#define LUMO_VIDEO_MODE_TYPE_RGB 0x00000001U
#define LUMO_VIDEO_MODE_TYPE_INDEX_COLOR 0x00000002U
#define LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP 0x00000004U
#define LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED 0x00000010U
#define LUMO_VIDEO_MODE_TYPE_ALPHA 0x00000020U
#define LUMO_VIDEO_MODE_TYPE_PURE_TEXT 0x00000040U
#define LUMO_VIDEO_MODE_TYPE_UPDATING_SWAP 0x00000080U
#define LUMO_VIDEO_MODE_TYPE_DEPTH_MASK 0x0000ff00U
#define LUMO_VIDEO_MODE_TYPE_DEPTH_POS 8

// The numbers are shared by the core, the renderer and the drivers.
enum lumo_video_blit_format {
  LUMO_VIDEO_BLIT_FORMAT_RGBA = 0,
  LUMO_VIDEO_BLIT_FORMAT_RGBA_8888 = 1,
  LUMO_VIDEO_BLIT_FORMAT_BGRA_8888 = 2,
  LUMO_VIDEO_BLIT_FORMAT_RGB = 3,
  LUMO_VIDEO_BLIT_FORMAT_RGB_888 = 4,
  LUMO_VIDEO_BLIT_FORMAT_BGR_888 = 5,
  LUMO_VIDEO_BLIT_FORMAT_RGB_565 = 6,
  LUMO_VIDEO_BLIT_FORMAT_BGR_565 = 7,
  LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR = 8,
  LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA = 9,
  LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED = 10,
};

enum lumo_video_blit_operator {
  LUMO_VIDEO_BLIT_REPLACE = 0,
  LUMO_VIDEO_BLIT_BLEND = 1,
};

// Driver identifiers.
#define LUMO_VIDEO_DRIVER_NONE 0
#define LUMO_VIDEO_DRIVER_EFI_GOP 3
// An active driver with this id makes every mode change a no-op.
#define LUMO_VIDEO_DRIVER_KEEP_MODE 13

// The index of transparent pixels in index-colour targets with alpha.
#define LUMO_VIDEO_TRANSPARENT_INDEX 240
// The largest palette a target has.
#define LUMO_VIDEO_MAX_PALETTE 256

LUMO_BEGIN_DECLS

// The value stored in pixels of a given mode.
typedef uint32_t lumo_video_color_t;

struct lumo_video_mode_info {
  uint32_t width;
  uint32_t height;
  uint32_t mode_type;
  uint32_t bpp;
  uint32_t bytes_per_pixel;
  uint32_t pitch;
  uint32_t number_of_colors;
  uint32_t mode_number;
  uint32_t blit_format;
  uint32_t red_mask_size;
  uint32_t red_field_pos;
  uint32_t green_mask_size;
  uint32_t green_field_pos;
  uint32_t blue_mask_size;
  uint32_t blue_field_pos;
  uint32_t reserved_mask_size;
  uint32_t reserved_field_pos;
  // Colours of the 0 and 1 pixels of 1-bit bitmaps.
  uint8_t bg_red;
  uint8_t bg_green;
  uint8_t bg_blue;
  uint8_t bg_alpha;
  uint8_t fg_red;
  uint8_t fg_green;
  uint8_t fg_blue;
  uint8_t fg_alpha;
};

struct lumo_video_palette_data {
  uint8_t r;
  uint8_t g;
  uint8_t b;
  uint8_t a;
};

// Pixels in memory described by a mode: height rows of pitch bytes.
struct lumo_video_bitmap {
  struct lumo_video_mode_info mode_info;
  void *data;
};

// A block of VESA EDID 1.x display data.
struct lumo_video_edid_info {
  uint8_t header[8];
  uint16_t manufacturer_id;
  uint16_t product_id;
  uint32_t serial_number;
  uint8_t week_of_manufacture;
  uint8_t year_of_manufacture;
  uint8_t version;
  uint8_t revision;
  uint8_t video_input_definition;
  uint8_t max_horizontal_image_size;
  uint8_t max_vertical_image_size;
  uint8_t display_gamma;
  uint8_t feature_support;
  uint8_t chromaticity[10];
  uint8_t established_timings[3];
  uint16_t standard_timings[8];
  uint8_t detailed_timings[4][18];
  uint8_t extension_flag;
  uint8_t checksum;
} __attribute__((packed));

#define LUMO_VIDEO_EDID_PREFERRED_TIMING_MODE 0x02

// A render target: pixels with a viewport, a clip region and an owner.
// Drivers give out their renderer's targets; users hold them by pointer
// and never look inside.  LUMO_VIDEO_RENDER_TARGET_DISPLAY names the
// screen itself.
struct lumo_video_render_target;
typedef struct lumo_video_render_target *lumo_video_render_target_t;
#define LUMO_VIDEO_RENDER_TARGET_DISPLAY ((struct lumo_video_render_target *)0)

struct lumo_video_adapter {
  struct lumo_video_adapter *next;
  struct lumo_video_adapter **prev;
  const char *name;
  uint32_t id;
  uint32_t prio;
  lumo_err_t (*init)(void);
  lumo_err_t (*fini)(void);
  lumo_err_t (*setup)(unsigned int width, unsigned int height, uint32_t mode_type,
                      uint32_t mode_mask);
  lumo_err_t (*get_info)(struct lumo_video_mode_info *mode_info);
  lumo_err_t (*get_info_and_fini)(struct lumo_video_mode_info *mode_info,
                                  void **framebuffer);
  lumo_err_t (*set_palette)(unsigned int start, unsigned int count,
                            struct lumo_video_palette_data *palette_data);
  lumo_err_t (*get_palette)(unsigned int start, unsigned int count,
                            struct lumo_video_palette_data *palette_data);
  lumo_err_t (*set_viewport)(unsigned int x, unsigned int y, unsigned int width,
                             unsigned int height);
  lumo_err_t (*get_viewport)(unsigned int *x, unsigned int *y, unsigned int *width,
                             unsigned int *height);
  lumo_err_t (*set_region)(unsigned int x, unsigned int y, unsigned int width,
                           unsigned int height);
  lumo_err_t (*get_region)(unsigned int *x, unsigned int *y, unsigned int *width,
                           unsigned int *height);
  lumo_err_t (*set_area_status)(int area_status);
  lumo_err_t (*get_area_status)(int *area_status);
  lumo_video_color_t (*map_color)(uint32_t color_name);
  lumo_video_color_t (*map_rgb)(uint8_t red, uint8_t green, uint8_t blue);
  lumo_video_color_t (*map_rgba)(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
  lumo_err_t (*unmap_color)(lumo_video_color_t color, uint8_t *red, uint8_t *green,
                            uint8_t *blue, uint8_t *alpha);
  lumo_err_t (*fill_rect)(lumo_video_color_t color, int x, int y, unsigned int width,
                          unsigned int height);
  lumo_err_t (*blit_bitmap)(struct lumo_video_bitmap *bitmap, int oper, int x, int y,
                            int offset_x, int offset_y, unsigned int width,
                            unsigned int height);
  lumo_err_t (*blit_render_target)(struct lumo_video_render_target *source, int oper,
                                   int x, int y, int offset_x, int offset_y,
                                   unsigned int width, unsigned int height);
  lumo_err_t (*scroll)(lumo_video_color_t color, int dx, int dy);
  lumo_err_t (*swap_buffers)(void);
  lumo_err_t (*create_render_target)(struct lumo_video_render_target **result,
                                     unsigned int width, unsigned int height,
                                     unsigned int mode_type);
  lumo_err_t (*delete_render_target)(struct lumo_video_render_target *target);
  lumo_err_t (*set_active_render_target)(struct lumo_video_render_target *target);
  lumo_err_t (*get_active_render_target)(struct lumo_video_render_target **target);
  // Calls hook for every mode the driver offers until it returns non-zero.
  int (*iterate)(int (*hook)(const struct lumo_video_mode_info *info, void *hook_arg),
                 void *hook_arg);
  lumo_err_t (*get_edid)(struct lumo_video_edid_info *edid_info);
  void (*print_adapter_specific_info)(void);
};
typedef struct lumo_video_adapter *lumo_video_adapter_t;

// Registered drivers, highest prio first, and the one whose mode is set.
extern LUMO_EXPORT lumo_video_adapter_t lumo_video_adapter_list;
extern LUMO_EXPORT lumo_video_adapter_t lumo_video_adapter_active;

// Inserts before the first driver whose prio is not greater.
LUMO_EXPORT void lumo_video_register(lumo_video_adapter_t adapter);
LUMO_EXPORT void lumo_video_unregister(lumo_video_adapter_t adapter);

// Something drawing on the display (a graphical terminal) is told before
// the active driver leaves its mode: a new mode is set, the display is
// restored to text or handed to the operating system.  From then on its
// render targets are gone and it must not draw until it sets a mode again.
// While it is told, the driver is still active: it deletes its targets then.
struct lumo_video_display_user {
  struct lumo_video_display_user *next;
  struct lumo_video_display_user **prev;
  void (*leaving)(struct lumo_video_display_user *user);
  void *data;
};
LUMO_EXPORT void lumo_video_display_user_add(struct lumo_video_display_user *user);
LUMO_EXPORT void lumo_video_display_user_remove(struct lumo_video_display_user *user);

// Sets a mode from a list such as "1024x768x32;auto" (items separated by
// ',' or ';': "keep", "text", "auto", WxH, WxHxD) whose mode type T, with
// the depth in bits 8-15, meets (T & mode_mask) == mode_value.
LUMO_EXPORT lumo_err_t lumo_video_set_mode(const char *modestring, uint32_t mode_mask,
                                           uint32_t mode_value);
// Leaves the active mode; afterwards no driver is active.
LUMO_EXPORT lumo_err_t lumo_video_restore(void);
LUMO_EXPORT uint32_t lumo_video_get_driver_id(void);
// Describes the mode and gives the display up to the operating system.
LUMO_EXPORT lumo_err_t
lumo_video_get_info_and_fini(struct lumo_video_mode_info *mode_info, void **framebuffer);
LUMO_EXPORT enum lumo_video_blit_format
lumo_video_get_blit_format(const struct lumo_video_mode_info *info);

LUMO_EXPORT lumo_err_t
lumo_video_edid_checksum(const struct lumo_video_edid_info *edid_info);
LUMO_EXPORT lumo_err_t
lumo_video_edid_preferred_mode(const struct lumo_video_edid_info *edid_info,
                               unsigned int *width, unsigned int *height);

// Forwarded to the active driver; "no video mode activated" without one.
LUMO_EXPORT lumo_err_t lumo_video_get_info(struct lumo_video_mode_info *mode_info);
LUMO_EXPORT lumo_err_t lumo_video_set_palette(
    unsigned int start, unsigned int count, struct lumo_video_palette_data *palette_data);
LUMO_EXPORT lumo_err_t lumo_video_get_palette(
    unsigned int start, unsigned int count, struct lumo_video_palette_data *palette_data);
LUMO_EXPORT lumo_err_t lumo_video_set_viewport(unsigned int x, unsigned int y,
                                               unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_video_get_viewport(unsigned int *x, unsigned int *y,
                                               unsigned int *width, unsigned int *height);
LUMO_EXPORT lumo_err_t lumo_video_set_region(unsigned int x, unsigned int y,
                                             unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_video_get_region(unsigned int *x, unsigned int *y,
                                             unsigned int *width, unsigned int *height);
LUMO_EXPORT lumo_err_t lumo_video_set_area_status(int area_status);
LUMO_EXPORT lumo_err_t lumo_video_get_area_status(int *area_status);
// These give 0 without an active driver.
LUMO_EXPORT lumo_video_color_t lumo_video_map_color(uint32_t color_name);
LUMO_EXPORT lumo_video_color_t lumo_video_map_rgb(uint8_t red, uint8_t green,
                                                  uint8_t blue);
LUMO_EXPORT lumo_video_color_t lumo_video_map_rgba(uint8_t red, uint8_t green,
                                                   uint8_t blue, uint8_t alpha);
LUMO_EXPORT lumo_err_t lumo_video_unmap_color(lumo_video_color_t color, uint8_t *red,
                                              uint8_t *green, uint8_t *blue,
                                              uint8_t *alpha);
LUMO_EXPORT lumo_err_t lumo_video_fill_rect(lumo_video_color_t color, int x, int y,
                                            unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_video_blit_bitmap(struct lumo_video_bitmap *bitmap, int oper,
                                              int x, int y, int offset_x, int offset_y,
                                              unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_video_blit_render_target(
    struct lumo_video_render_target *source, int oper, int x, int y, int offset_x,
    int offset_y, unsigned int width, unsigned int height);
LUMO_EXPORT lumo_err_t lumo_video_scroll(lumo_video_color_t color, int dx, int dy);
LUMO_EXPORT lumo_err_t lumo_video_swap_buffers(void);
// Stores LUMO_VIDEO_RENDER_TARGET_DISPLAY ("none") in *result first.
LUMO_EXPORT lumo_err_t lumo_video_create_render_target(
    struct lumo_video_render_target **result, unsigned int width, unsigned int height,
    unsigned int mode_type);
// Deleting the active target makes the display active.
LUMO_EXPORT lumo_err_t
lumo_video_delete_render_target(struct lumo_video_render_target *target);
LUMO_EXPORT lumo_err_t
lumo_video_set_active_render_target(struct lumo_video_render_target *target);
LUMO_EXPORT lumo_err_t
lumo_video_get_active_render_target(struct lumo_video_render_target **target);

LUMO_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(struct lumo_video_mode_info) == 17 * 4 + 8);
static_assert(sizeof(struct lumo_video_edid_info) == 128);
static_assert(__builtin_offsetof(struct lumo_video_edid_info, detailed_timings) == 54);
#endif

#endif
