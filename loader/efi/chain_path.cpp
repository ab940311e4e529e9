// The file path the firmware loads the image under: the device's own path
// up to its end node, then a file-path node with the directory, one with
// the last component ('/' written as '\'), and a new end node.
#include <lumo/charset.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "chain_internal.h"

namespace lumo::chain {
namespace {

constexpr uint32_t header_size = sizeof(efi_device_path_t);
constexpr uint32_t largest_node = 0xffff;

void put_header(uint8_t *at, uint8_t type, uint8_t subtype, uint32_t length) {
  at[0] = type;
  at[1] = subtype;
  at[2] = uint8_t(length);
  at[3] = uint8_t(length >> 8);
}

// Bytes of the path up to and including its end node; 0 with the error
// raised for a node too short to lead on.
lumo_size_t measure(const efi_device_path_t *path) {
  const uint8_t *at = reinterpret_cast<const uint8_t *>(path);
  lumo_size_t size = 0;
  for (;;) {
    lumo::reader header(at + size, header_size);
    const uint8_t type = header.get_u8() & 0x7f;
    const uint8_t subtype = header.get_u8();
    const uint16_t length = header.get_u16le();
    if (length < header_size) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "malformed EFI Device Path node has length=%u",
                 unsigned(length));
      return 0;
    }
    size += length;
    if (type == EFI_END_DEVICE_PATH_TYPE && subtype == EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return size;
  }
}

// Writes a file-path node for len bytes of UTF-8 text at `at`; returns the
// node's length, 0 with the error raised.
uint32_t put_text_node(uint8_t *at, const char *text, lumo_size_t len) {
  auto *units = static_cast<uint16_t *>(lumo_malloc((len + 1) * sizeof(uint16_t)));
  if (!units) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "failed to allocate path buffer");
    return 0;
  }
  lumo_size_t n =
      lumo_utf8_to_utf16(units, len, reinterpret_cast<const uint8_t *>(text), len);
  units[n] = 0;
  for (lumo_size_t i = 0; i < n; i++)
    if (units[i] == '/')
      units[i] = '\\';

  // The node's length field has 16 bits: a longer text cannot be named.
  const uint64_t length = header_size + 2 * (uint64_t(n) + 1);
  if (length > largest_node) {
    lumo_free(units);
    lumo_error(LUMO_ERR_BAD_FILENAME, "invalid EFI file path");
    return 0;
  }
  put_header(at, EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_FILE_PATH_SUBTYPE,
             uint32_t(length));
  lumo_memmove(at + header_size, units, 2 * (n + 1));
  lumo_free(units);
  return uint32_t(length);
}

} // namespace

efi_device_path_t *build_file_path(const efi_device_path_t *device,
                                   const char *filename) {
  const char *name = lumo_strchr(filename, ')');
  name = name ? name + 1 : filename;
  const char *slash = lumo_strrchr(name, '/');
  if (!slash) {
    lumo_error(LUMO_ERR_BAD_FILENAME, "invalid EFI file path");
    return nullptr;
  }
  const lumo_size_t name_len = lumo_strlen(name);

  const lumo_size_t device_size = measure(device);
  if (!device_size)
    return nullptr;
  // The device's end node gives way to two text nodes of at most one unit
  // per byte and their NULs, and a new end node.
  lumo_size_t size;
  if (lumo::mul_overflow(name_len, lumo_size_t(2), &size) ||
      lumo::add_overflow(size, device_size + 12, &size)) {
    lumo_error(LUMO_ERR_BAD_FILENAME, "invalid EFI file path");
    return nullptr;
  }
  auto *path = static_cast<uint8_t *>(lumo_malloc(size));
  if (!path)
    return nullptr;
  lumo_memmove(path, device, device_size);
  uint8_t *at = path + device_size - header_size;
  lumo_efi_print_device_path(reinterpret_cast<efi_device_path_t *>(at));

  uint32_t length = put_text_node(at, name, lumo_size_t(slash - name));
  if (length) {
    at += length;
    length = put_text_node(at, slash + 1, name_len - lumo_size_t(slash + 1 - name));
  }
  if (!length) {
    lumo_free(path);
    return nullptr;
  }
  at += length;
  put_header(at, EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE,
             header_size);
  return reinterpret_cast<efi_device_path_t *>(path);
}

uint16_t *make_load_options(int count, char **words, uint32_t *bytes) {
  lumo_size_t units = 0;
  for (int i = 0; i < count; i++)
    units += lumo_strlen(words[i]) + 1;
  auto *options = static_cast<uint16_t *>(lumo_malloc(units * sizeof(uint16_t)));
  if (!options)
    return nullptr;
  lumo_size_t at = 0;
  for (int i = 0; i < count; i++) {
    if (i)
      options[at++] = ' ';
    for (const char *p = words[i]; *p; p++)
      options[at++] = uint16_t(int16_t(static_cast<signed char>(*p)));
  }
  options[at] = 0;
  *bytes = uint32_t(units * sizeof(uint16_t));
  return options;
}

lumo_err_t raise_exit_data(const efi_char16_t *data, efi_uintn_t bytes) {
  const lumo_size_t units = bytes / 2;
  lumo_size_t room;
  uint8_t *text = nullptr;
  if (!lumo::mul_overflow(units, lumo_size_t(LUMO_MAX_UTF8_PER_UTF16), &room) &&
      !lumo::add_overflow(room, lumo_size_t(1), &room))
    text = static_cast<uint8_t *>(lumo_malloc(room));
  if (!text)
    return lumo_error(LUMO_ERR_BAD_OS, "unknown error");
  text[lumo_utf16_to_utf8(text, data, units)] = '\0';
  lumo_error(LUMO_ERR_BAD_OS, "%s", reinterpret_cast<char *>(text));
  lumo_free(text);
  return LUMO_ERR_BAD_OS;
}

} // namespace lumo::chain
