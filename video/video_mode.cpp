// Choosing a mode from a mode string, the pixel layout class of a mode, and
// the EDID helpers.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/video.h>

#include "video_internal.h"

namespace {

constexpr uint32_t depth_mask = LUMO_VIDEO_MODE_TYPE_DEPTH_MASK;
constexpr uint32_t pure_text = LUMO_VIDEO_MODE_TYPE_PURE_TEXT;

// The mode type with the mode's own depth in bits 8-15.
uint32_t type_with_depth(const lumo_video_mode_info &info) {
  return (info.mode_type & ~depth_mask) |
         ((info.bpp << LUMO_VIDEO_MODE_TYPE_DEPTH_POS) & depth_mask);
}

bool text_allowed(uint32_t mask, uint32_t value) {
  return !(mask & pure_text) || (value & pure_text);
}

bool mode_matches(const lumo_video_mode_info &info, uint32_t mask, uint32_t value) {
  uint32_t type = type_with_depth(info);
  if (type & pure_text)
    return text_allowed(mask, value);
  return (mask & type) == value;
}

bool is_separator(char c) { return c == ',' || c == ';'; }

struct mode_request {
  unsigned int width;
  unsigned int height;
  // 0 when the item names no depth.
  unsigned int depth;
};

// Parses "WxH" or "WxHxD" of [item, end).
bool parse_item(const char *item, const char *end, mode_request *req) {
  unsigned long values[3] = {0, 0, 0};
  int count = 0;
  const char *p = item;
  while (count < 3) {
    if (p == end || !((*p >= '0' && *p <= '9')))
      return false;
    const char *after;
    lumo_errno = LUMO_ERR_NONE;
    values[count++] = lumo_strtoul(p, &after, 0);
    if (lumo_errno != LUMO_ERR_NONE || after == p || after > end)
      return false;
    p = after;
    while (p < end && lumo_isspace(*p))
      p++;
    if (p == end)
      break;
    if (*p != 'x')
      return false;
    p++;
  }
  if (p != end || count < 2)
    return false;
  // Depths beyond 32 bits per pixel do not exist and would not fit the
  // depth byte.
  if (count == 3 && (values[2] == 0 || values[2] > 32))
    return false;
  *req = {static_cast<unsigned int>(values[0]), static_cast<unsigned int>(values[1]),
          static_cast<unsigned int>(values[2])};
  return true;
}

// Tries every driver in priority order; true when one set a mode that
// matches.
bool try_drivers(const mode_request &req, uint32_t mask, uint32_t value) {
  for (lumo_video_adapter_t adapter = lumo_video_adapter_list; adapter;
       adapter = adapter->next) {
    lumo_video_mode_info info = {};
    bool ok = adapter->init() == LUMO_ERR_NONE &&
              adapter->setup(req.width, req.height, value, mask) == LUMO_ERR_NONE &&
              adapter->get_info(&info) == LUMO_ERR_NONE &&
              mode_matches(info, mask, value);
    lumo_errno = LUMO_ERR_NONE;
    if (ok) {
      lumo_video_adapter_active = adapter;
      return true;
    }
    adapter->fini();
    lumo_errno = LUMO_ERR_NONE;
  }
  return false;
}

lumo_err_t no_suitable_mode() {
  return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no suitable video mode found");
}

} // namespace

lumo_err_t lumo_video_set_mode(const char *modestring, uint32_t mode_mask,
                               uint32_t mode_value) {
  if (lumo_video_adapter_active &&
      lumo_video_adapter_active->id == LUMO_VIDEO_DRIVER_KEEP_MODE) {
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }
  lumo::heap_ptr<char> copy(lumo_strdup(modestring));
  if (!copy)
    return lumo_errno;
  const char *list = copy.get();

  if (lumo_strncmp(list, "keep", 4) == 0 && (list[4] == 0 || is_separator(list[4]))) {
    if (lumo_video_adapter_active) {
      lumo_video_mode_info info = {};
      if (lumo_video_adapter_active->get_info(&info) == LUMO_ERR_NONE &&
          mode_matches(info, mode_mask, mode_value))
        return LUMO_ERR_NONE;
      lumo_errno = LUMO_ERR_NONE;
    } else if (text_allowed(mode_mask, mode_value)) {
      return LUMO_ERR_NONE;
    }
    if (list[4] == 0)
      return no_suitable_mode();
    list += 5;
  }

  if (lumo_video_adapter_active) {
    lumo_video_restore();
    lumo_errno = LUMO_ERR_NONE;
  }

  const char *p = list;
  while (*p) {
    while (lumo_isspace(*p))
      p++;
    const char *item = p;
    while (*p && !is_separator(*p))
      p++;
    const char *end = p;
    if (*p)
      p++;
    while (end > item && lumo_isspace(end[-1]))
      end--;
    lumo_size_t len = end - item;

    // Every item starts from the caller's selector: a depth asked by one
    // item does not bind the ones after it.
    uint32_t mask = mode_mask;
    uint32_t value = mode_value;
    mode_request req = {};
    if (len == 4 && lumo_strncmp(item, "text", 4) == 0) {
      if (text_allowed(mask, value))
        return LUMO_ERR_NONE;
      continue;
    }
    if (len == 0)
      continue;
    if (!(len == 4 && lumo_strncmp(item, "auto", 4) == 0)) {
      if (!parse_item(item, end, &req)) {
        copy[end - copy.get()] = 0;
        return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid video mode specification `%s'",
                          item);
      }
      if (req.depth) {
        if ((mask & depth_mask) &&
            ((value & depth_mask) >> LUMO_VIDEO_MODE_TYPE_DEPTH_POS) != req.depth)
          continue;
        mask |= depth_mask;
        value = (value & ~depth_mask) | (req.depth << LUMO_VIDEO_MODE_TYPE_DEPTH_POS);
      }
    }
    if (try_drivers(req, mask, value))
      return LUMO_ERR_NONE;
  }
  return no_suitable_mode();
}

lumo_video_blit_format lumo_video_get_blit_format(const lumo_video_mode_info *info) {
  bool rgb8 = info->red_mask_size == 8 && info->green_mask_size == 8 &&
              info->green_field_pos == 8 && info->blue_mask_size == 8;
  bool red_low = info->red_field_pos == 0 && info->blue_field_pos == 16;
  bool red_high = info->red_field_pos == 16 && info->blue_field_pos == 0;
  if (info->bpp == 32 && rgb8 && red_low)
    return LUMO_VIDEO_BLIT_FORMAT_RGBA_8888;
  if (info->bpp == 32 && rgb8 && red_high)
    return LUMO_VIDEO_BLIT_FORMAT_BGRA_8888;
  if (info->bpp == 24 && rgb8 && red_low)
    return LUMO_VIDEO_BLIT_FORMAT_RGB_888;
  if (info->bpp == 24 && rgb8 && red_high)
    return LUMO_VIDEO_BLIT_FORMAT_BGR_888;
  if (info->bpp == 16 && info->red_mask_size == 5 && info->green_mask_size == 6 &&
      info->green_field_pos == 5 && info->blue_mask_size == 5) {
    if (info->red_field_pos == 0 && info->blue_field_pos == 11)
      return LUMO_VIDEO_BLIT_FORMAT_RGB_565;
    if (info->red_field_pos == 11 && info->blue_field_pos == 0)
      return LUMO_VIDEO_BLIT_FORMAT_BGR_565;
  }
  if (info->bpp == 1)
    return LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  if (info->bpp > 0 && info->bpp < 9)
    return LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR;
  return info->reserved_mask_size == 0 ? LUMO_VIDEO_BLIT_FORMAT_RGB
                                       : LUMO_VIDEO_BLIT_FORMAT_RGBA;
}

lumo_err_t lumo_video_edid_checksum(const lumo_video_edid_info *edid_info) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(edid_info);
  uint8_t sum = 0;
  for (lumo_size_t i = 0; i < sizeof(*edid_info); i++)
    sum += bytes[i];
  if (sum != 0)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "invalid EDID checksum %d",
                      static_cast<int>(static_cast<int8_t>(sum)));
  lumo_errno = LUMO_ERR_NONE;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_video_edid_preferred_mode(const lumo_video_edid_info *edid_info,
                                          unsigned int *width, unsigned int *height) {
  const uint8_t *timing = edid_info->detailed_timings[0];
  unsigned int pixel_clock = timing[0] | (timing[1] << 8);
  if (edid_info->version == 1 &&
      (edid_info->feature_support & LUMO_VIDEO_EDID_PREFERRED_TIMING_MODE) &&
      pixel_clock) {
    *width = timing[2] | ((timing[4] & 0xf0) << 4);
    *height = timing[5] | ((timing[7] & 0xf0) << 4);
    if (*width && *height)
      return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_BAD_DEVICE, "no preferred mode available");
}
