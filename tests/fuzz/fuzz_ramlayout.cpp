// Firmware memory maps from arbitrary bytes, the merged map over them, and
// the commands that hide memory.  The input: a descriptor size choice, up to
// eight descriptors (type, start page, page count: overlapping, touching,
// unknown types and places above 4 GiB all occur), then one cutmem range
// and address/mask pairs for badram.
//
// The merged map must be sorted, free of overlaps, empty entries and
// unjoined neighbours of one type, and lie inside the firmware's entries.
// When a command reports success, no usable memory is left in what it was
// asked to hide.  Commands run only on maps without overlaps, which the
// fake firmware's page bookkeeping assumes.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/api.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/ramlayout.h>
#include <lumo/term.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/fake_firmware.h"
#include "support/fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_ramlayout(lumo_dl_t mod);

namespace {

constexpr uint64_t page = 4096;

struct input {
  const uint8_t *p;
  size_t left;
  uint64_t take(unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++) {
      v |= uint64_t(left ? *p : 0) << (8 * i);
      if (left) {
        p++;
        left--;
      }
    }
    return v;
  }
};

struct region {
  uint64_t start;
  uint64_t size;
  int type;
};

int collect(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  static_cast<std::vector<region> *>(data)->push_back({addr, size, int(type)});
  return 0;
}

std::vector<region> merged() {
  std::vector<region> out;
  lumo_ramlayout_iterate(collect, &out);
  return out;
}

bool inside_firmware(const std::vector<lumo_host_memory_range> &map, uint64_t at) {
  for (const lumo_host_memory_range &r : map)
    if (at >= r.start && at - r.start < r.pages * page)
      return true;
  return false;
}

void check_merged(const std::vector<lumo_host_memory_range> &map) {
  std::vector<region> m = merged();
  for (size_t i = 0; i < m.size(); i++) {
    const region &r = m[i];
    if (r.size == 0 || r.type == LUMO_MEMORY_HOLE || r.type == 0)
      abort();
    if (i > 0) {
      const region &prev = m[i - 1];
      uint64_t prev_end = prev.start + prev.size;
      if (r.start < prev_end || (r.start == prev_end && r.type == prev.type))
        abort();
    }
    if (!inside_firmware(map, r.start) || !inside_firmware(map, r.start + r.size - 1))
      abort();
  }
}

bool overlaps(const std::vector<lumo_host_memory_range> &map) {
  for (size_t i = 0; i < map.size(); i++)
    for (size_t j = i + 1; j < map.size(); j++) {
      const lumo_host_memory_range &a = map[i], &b = map[j];
      if (a.start < b.start + b.pages * page && b.start < a.start + a.pages * page)
        return true;
    }
  return false;
}

// No usable byte of the merged map at any of a few points of each entry
// for which bad() holds.
template <typename Bad> void check_hidden(Bad bad) {
  for (const region &r : merged()) {
    if (r.type != LUMO_MEMORY_AVAILABLE)
      continue;
    for (uint64_t k = 0; k <= 8; k++) {
      uint64_t at = r.start + (r.size - 1) / 8 * k;
      if (bad(at))
        abort();
    }
  }
}

lumo_err_t run(const char *name, std::vector<std::string> words) {
  lumo_command_t cmd = lumo_command_find(name);
  if (!cmd)
    abort();
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  lumo_errno = LUMO_ERR_NONE;
  lumo_err_t err = cmd->func(cmd, int(words.size()), argv.data());
  lumo_errno = LUMO_ERR_NONE;
  return err;
}

std::string hex(uint64_t v) {
  char text[32];
  snprintf(text, sizeof text, "%llx", (unsigned long long)v);
  return text;
}

void discard(const char *) {}

// Handles count up from 1 and only successful registrations take one.
int released_up_to;

void release_registrations() {
  while (lumo_ramlayout_unregister(released_up_to + 1) == LUMO_ERR_NONE)
    released_up_to++;
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool done;
  if (!done) {
    done = true;
    lumo_fuzz_heap_init();
    lumo_xputs = discard;
    lumo_mod_init_ramlayout(nullptr);
  }
  input in = {data, size};
  static const uint32_t descriptor_sizes[] = {48, 40, 0, 56};
  lumo_host_firmware_config config;
  config.memory_size = 1U << 20;
  config.descriptor_size = descriptor_sizes[in.take(1) % 4];
  const unsigned count = unsigned(in.take(1) % 9);
  for (unsigned i = 0; i < count; i++) {
    uint32_t type = uint32_t(in.take(1) % 18);
    // Page numbers of up to 36 bits: places up to 256 TiB.
    uint64_t start = in.take(4) | (in.take(1) & 0xf) << 32;
    uint64_t pages = in.take(1) + 1;
    config.memory_map.push_back({type, start * page, pages, 0xf});
  }
  // An empty map would get the default layout.
  if (config.memory_map.empty())
    return 0;
  lumo_host_firmware_reset(&config);
  const std::vector<lumo_host_memory_range> map = config.memory_map;

  check_merged(map);
  if (!overlaps(map)) {
    // cutmem reads 32-bit numbers: both ends stay below 2 GiB.
    uint64_t from = in.take(2) * page, to = from + in.take(3) * 64;
    if (run("cutmem", {"0x" + hex(from), "0x" + hex(to)}) == LUMO_ERR_NONE)
      check_hidden([&](uint64_t at) { return at >= from && at < to; });
    check_merged(lumo_host_memory_ranges());

    std::string list;
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    while (in.left >= 2 && pairs.size() < 3) {
      uint64_t addr = in.take(8), mask = in.take(8);
      // Masks without most of the low bits: the blocks stay few.
      mask |= 0xffffff0000000000ULL;
      pairs.push_back({addr, mask & ~0x3ffULL});
      list += (list.empty() ? "" : ",") + hex(addr) + "," + hex(mask);
    }
    if (run("badram", {list}) == LUMO_ERR_NONE)
      check_hidden([&](uint64_t at) {
        for (auto [addr, mask] : pairs)
          if ((at & mask) == (addr & mask))
            return true;
        return false;
      });
    check_merged(lumo_host_memory_ranges());
  }
  release_registrations();
  return 0;
}
