#include "handoff.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t page_size = 4096;
constexpr uint32_t params_size = 4096;
constexpr uint32_t header_offset = 0x202;
constexpr uint32_t version_offset = 0x206;
constexpr uint32_t code32_offset = 0x214;
constexpr uint32_t ramdisk_size_offset = 0x21C;
constexpr uint32_t cmd_line_ptr_offset = 0x228;
constexpr uint32_t cmdline_size_offset = 0x238;
constexpr char boot_image[] = "BOOT_IMAGE=";
// The line follows the memory map room, which the map's size bounds.
constexpr uint32_t max_line_gap = 64 * page_size;

uint32_t u32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The first word of the line after BOOT_IMAGE=, its quoting undone.
std::string kernel_of(const std::string &line) {
  if (line.compare(0, sizeof boot_image - 1, boot_image) != 0)
    return "";
  std::string word;
  bool quoted = false;
  for (size_t i = sizeof boot_image - 1; i < line.size(); i++) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size())
      word += line[++i];
    else if (c == '"')
      quoted = !quoted;
    else if (c == ' ' && !quoted)
      break;
    else
      word += c;
  }
  return word;
}

} // namespace

std::optional<emu_linux_handoff> emu_find_linux_handoff(const uint8_t *base,
                                                        uint32_t size) {
  // The area is a heap block: 4-byte aligned, not page aligned.
  for (uint32_t at = 0; size >= params_size && at <= size - params_size; at += 4) {
    const uint8_t *p = base + at;
    // The loader's working copy has no line yet; the area it hands over
    // does.
    const uint32_t line_at = u32(p + cmd_line_ptr_offset);
    if (std::memcmp(p + header_offset, "HdrS", 4) != 0 || line_at == 0)
      continue;
    // The area is assembled away from its place in low memory and moved
    // there at the jump: the line lies as far behind the parameters, a
    // whole number of pages, as its address is behind the area's.
    for (uint32_t gap = page_size;
         gap <= max_line_gap && at + gap < size && gap <= line_at; gap += page_size) {
      const char *line = reinterpret_cast<const char *>(p + gap);
      const uint32_t room = size - (at + gap);
      if (room < sizeof boot_image ||
          std::memcmp(line, boot_image, sizeof boot_image - 1))
        continue;
      emu_linux_handoff h;
      h.protocol = uint16_t(p[version_offset] | p[version_offset + 1] << 8);
      h.entry = u32(p + code32_offset);
      h.initrd_size = u32(p + ramdisk_size_offset);
      const uint32_t line_max = u32(p + cmdline_size_offset);
      h.command_line.assign(line, strnlen(line, line_max < room ? line_max + 1 : room));
      h.kernel = kernel_of(h.command_line);
      return h;
    }
  }
  return std::nullopt;
}

std::string emu_describe_handoff(const emu_linux_handoff &h) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " (boot protocol %u.%02u, entry 0x%x)",
                unsigned(h.protocol >> 8), unsigned(h.protocol & 0xff),
                unsigned(h.entry));
  std::string text = "the loader left the firmware's boot services to start the Linux "
                     "kernel " +
                     (h.kernel.empty() ? std::string("(unnamed)") : h.kernel) + numbers;
  text += " with the command line \"" + h.command_line + "\"";
  text += h.initrd_size ? " and an initrd of " + std::to_string(h.initrd_size) + " bytes"
                        : " and no initrd";
  return text + "; the emulation ends there";
}
