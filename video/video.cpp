// The video switchboard: the driver registry, the users of the display, and
// the drawing calls forwarded to the active driver.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/video.h>

#include "video_internal.h"

// Drivers wait in a list sorted by priority, and drawing, palette and render target calls go
// through the function pointers of the one active adapter. Registering a driver only lists it and
// does not make it active. While none is active, the forwarded calls fail through no_mode(),
// except the colour mapping ones, which return 0. Before a driver is shut down, the users of the
// display are told through their callbacks while it is still the active one.
lumo_video_adapter_t lumo_video_adapter_list;
lumo_video_adapter_t lumo_video_adapter_active;

namespace {

// The list links the users' own structures, so a user must stay in memory until it is removed.
lumo_video_display_user *display_users;

lumo_err_t no_mode() {
  return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
}

} // namespace

// The list runs from highest to lowest prio. The loop walks the address of each link rather than
// the adapters, so inserting at the head, in the middle or at the end is the same code. With 30
// and 10 listed, a new 20 stops at the link to 10 and goes before it. Among equal priorities the
// newest comes first.
void lumo_video_register(lumo_video_adapter_t adapter) {
  lumo_video_adapter_t *slot = &lumo_video_adapter_list;
  while (*slot && (*slot)->prio > adapter->prio)
    slot = &(*slot)->next;
  // The old link must be read into next before *slot is overwritten, or the rest of the list would
  // be lost.
  adapter->next = *slot;
  // prev holds the address of the pointer that leads to this adapter, not the previous adapter,
  // which is why the follower's prev becomes &adapter->next.
  adapter->prev = slot;
  if (*slot)
    (*slot)->prev = &adapter->next;
  *slot = adapter;
}

// An active driver is shut down before it leaves the list, so the active pointer never goes on
// naming an unregistered adapter. The result of that shutdown is dropped.
void lumo_video_unregister(lumo_video_adapter_t adapter) {
  if (lumo_video_adapter_active == adapter)
    lumo_video_restore();
  lumo_list_remove_item(adapter);
}

void lumo_video_display_user_add(lumo_video_display_user *user) {
  lumo_list_push_item(&display_users, user);
}

void lumo_video_display_user_remove(lumo_video_display_user *user) {
  lumo_list_remove_item(user);
}

// Runs before a driver's shutdown, from both functions that end one.
void lumo_video_tell_leaving(void) {
  lumo_video_display_user *next;
  for (lumo_video_display_user *user = display_users; user; user = next) {
    // Read before the callback, so that a user may remove itself from the list while being told.
    next = user->next;
    user->leaving(user);
  }
}

// The active driver's fini runs once; whatever it reports, the driver is
// finished and no longer active.
lumo_err_t lumo_video_restore(void) {
  // Kept in a local because the global is cleared before fini is called.
  lumo_video_adapter_t adapter = lumo_video_adapter_active;
  if (!adapter)
    return LUMO_ERR_NONE;
  // The callbacks come first, so drawing calls made from them still reach the driver. During fini
  // itself there is no active adapter, and such calls get the no-mode error.
  lumo_video_tell_leaving();
  lumo_video_adapter_active = nullptr;
  return adapter->fini();
}

// Having no driver is an ordinary answer here, so no error is raised for it.
uint32_t lumo_video_get_driver_id(void) {
  return lumo_video_adapter_active ? lumo_video_adapter_active->id
                                   : LUMO_VIDEO_DRIVER_NONE;
}

// Shuts the driver down but hands its mode and framebuffer to the caller. Unlike
// lumo_video_restore(), it clears the active pointer only on success; after a failure the driver
// stays active, and a later restore tells the users again.
lumo_err_t lumo_video_get_info_and_fini(lumo_video_mode_info *mode_info,
                                        void **framebuffer) {
  lumo_video_adapter_t adapter = lumo_video_adapter_active;
  if (!adapter)
    return no_mode();
  lumo_video_tell_leaving();
  lumo_err_t err = adapter->get_info_and_fini(mode_info, framebuffer);
  if (err == LUMO_ERR_NONE)
    lumo_video_adapter_active = nullptr;
  return err;
}

lumo_err_t lumo_video_get_info(lumo_video_mode_info *mode_info) {
  if (!lumo_video_adapter_active)
    return no_mode();
  // A null mode_info only asks whether a mode is active. The driver is not called, and lumo_errno
  // is cleared so that an earlier error is not taken for this call's.
  if (!mode_info) {
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }
  return lumo_video_adapter_active->get_info(mode_info);
}

// The range is not checked here; start and count reach the driver as given.
lumo_err_t lumo_video_set_palette(unsigned int start, unsigned int count,
                                  lumo_video_palette_data *palette_data) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->set_palette(start, count, palette_data);
}

lumo_err_t lumo_video_get_palette(unsigned int start, unsigned int count,
                                  lumo_video_palette_data *palette_data) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->get_palette(start, count, palette_data);
}

lumo_err_t lumo_video_set_viewport(unsigned int x, unsigned int y, unsigned int width,
                                   unsigned int height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->set_viewport(x, y, width, height);
}

lumo_err_t lumo_video_get_viewport(unsigned int *x, unsigned int *y, unsigned int *width,
                                   unsigned int *height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->get_viewport(x, y, width, height);
}

lumo_err_t lumo_video_set_region(unsigned int x, unsigned int y, unsigned int width,
                                 unsigned int height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->set_region(x, y, width, height);
}

lumo_err_t lumo_video_get_region(unsigned int *x, unsigned int *y, unsigned int *width,
                                 unsigned int *height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->get_region(x, y, width, height);
}

lumo_err_t lumo_video_set_area_status(int area_status) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->set_area_status(area_status);
}

lumo_err_t lumo_video_get_area_status(int *area_status) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->get_area_status(area_status);
}

// A colour has no room for an error, so 0 stands in when no driver is active, and no error is
// raised. Callers cannot tell it from a colour that maps to 0.
lumo_video_color_t lumo_video_map_color(uint32_t color_name) {
  return lumo_video_adapter_active ? lumo_video_adapter_active->map_color(color_name) : 0;
}

lumo_video_color_t lumo_video_map_rgb(uint8_t red, uint8_t green, uint8_t blue) {
  return lumo_video_adapter_active ? lumo_video_adapter_active->map_rgb(red, green, blue)
                                   : 0;
}

lumo_video_color_t lumo_video_map_rgba(uint8_t red, uint8_t green, uint8_t blue,
                                       uint8_t alpha) {
  return lumo_video_adapter_active
             ? lumo_video_adapter_active->map_rgba(red, green, blue, alpha)
             : 0;
}

lumo_err_t lumo_video_unmap_color(lumo_video_color_t color, uint8_t *red, uint8_t *green,
                                  uint8_t *blue, uint8_t *alpha) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->unmap_color(color, red, green, blue, alpha);
}

// Signed positions go to the driver unclipped, so a rectangle may start left of or above the
// origin when it arrives there.
lumo_err_t lumo_video_fill_rect(lumo_video_color_t color, int x, int y,
                                unsigned int width, unsigned int height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->fill_rect(color, x, y, width, height);
}

lumo_err_t lumo_video_blit_bitmap(lumo_video_bitmap *bitmap, int oper, int x, int y,
                                  int offset_x, int offset_y, unsigned int width,
                                  unsigned int height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->blit_bitmap(bitmap, oper, x, y, offset_x, offset_y,
                                                width, height);
}

lumo_err_t lumo_video_blit_render_target(lumo_video_render_target *source, int oper,
                                         int x, int y, int offset_x, int offset_y,
                                         unsigned int width, unsigned int height) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->blit_render_target(source, oper, x, y, offset_x,
                                                       offset_y, width, height);
}

lumo_err_t lumo_video_scroll(lumo_video_color_t color, int dx, int dy) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->scroll(color, dx, dy);
}

lumo_err_t lumo_video_swap_buffers(void) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->swap_buffers();
}

lumo_err_t lumo_video_create_render_target(lumo_video_render_target **result,
                                           unsigned int width, unsigned int height,
                                           unsigned int mode_type) {
  // Set before the check for a driver, so a caller that ignores the no-mode error holds the
  // display target and not an uninitialised pointer.
  if (result)
    *result = LUMO_VIDEO_RENDER_TARGET_DISPLAY;
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->create_render_target(result, width, height,
                                                         mode_type);
}

lumo_err_t lumo_video_delete_render_target(lumo_video_render_target *target) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->delete_render_target(target);
}

lumo_err_t lumo_video_set_active_render_target(lumo_video_render_target *target) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->set_active_render_target(target);
}

lumo_err_t lumo_video_get_active_render_target(lumo_video_render_target **target) {
  if (!lumo_video_adapter_active)
    return no_mode();
  return lumo_video_adapter_active->get_active_render_target(target);
}
