// System use entries of directory records: the walk over an area and its
// continuation areas, and the Rock Ridge entries NM, PX and SL.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>
#include <lumo/reader.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

// Every entry starts with a signature, its length and a version byte.
constexpr lumo_size_t ENTRY_HEADER = 4;
// Continuation areas followed for one record: a long name or link target
// needs a few, and a chain that points back at itself would run forever.
constexpr unsigned MAX_CONTINUATIONS = 32;

constexpr uint8_t NM_CURRENT = 0x02;
constexpr uint8_t NM_PARENT = 0x04;
constexpr uint8_t SL_CONTINUE = 0x01;
constexpr uint8_t SL_CURRENT = 0x02;
constexpr uint8_t SL_PARENT = 0x04;
constexpr uint8_t SL_ROOT = 0x08;

constexpr uint32_t MODE_TYPE = 0xF000;
constexpr uint32_t MODE_REGULAR = 0x8000;
constexpr uint32_t MODE_LINK = 0xA000;
constexpr uint32_t MODE_DIR = 0x4000;

bool is(const uint8_t *entry, char a, char b) { return entry[0] == a && entry[1] == b; }

void set_name(rock_ridge *rr, const char *name) {
  text_free(&rr->name);
  text_append(&rr->name, name, lumo_strlen(name));
  rr->has_name = true;
}

void take_name(rock_ridge *rr, reader r) {
  uint8_t flags = r.get_u8();
  if (flags & NM_CURRENT) {
    set_name(rr, ".");
  } else if (flags & NM_PARENT) {
    set_name(rr, "..");
  } else {
    lumo_size_t n = r.remaining();
    uint8_t bytes[256];
    r.bytes(bytes, n);
    text_append(&rr->name, reinterpret_cast<const char *>(bytes), n);
    rr->has_name = true;
  }
}

int type_of_mode(uint32_t mode) {
  switch (mode & MODE_TYPE) {
  case MODE_REGULAR:
    return LUMO_PATHWALK_REG;
  case MODE_LINK:
    return LUMO_PATHWALK_SYMLINK;
  case MODE_DIR:
    return LUMO_PATHWALK_DIR;
  default:
    return LUMO_PATHWALK_UNKNOWN;
  }
}

void take_link(rock_ridge *rr, reader r) {
  r.skip(1); // the entry's flags: the target goes on in the next SL entry
  rr->has_link = true;
  while (r.remaining() >= 2) {
    uint8_t flags = r.get_u8();
    uint8_t len = r.get_u8();
    reader content = r.sub(len);
    if (!content.ok())
      break;
    const char *fixed = flags & SL_CURRENT  ? "./"
                        : flags & SL_PARENT ? "../"
                        : flags & SL_ROOT   ? "/"
                                            : nullptr;
    if (rr->link_slash)
      text_append(&rr->link, "/", 1);
    if (fixed) {
      text_append(&rr->link, fixed, lumo_strlen(fixed));
      rr->link_slash = false;
    } else {
      uint8_t bytes[256];
      content.bytes(bytes, len);
      text_append(&rr->link, reinterpret_cast<const char *>(bytes), len);
      rr->link_slash = !(flags & SL_CONTINUE);
    }
  }
  if (!rr->link.data)
    text_append(&rr->link, "", 0);
}

} // namespace

lumo_err_t walk_system_use(volume *vol, const uint8_t *area, lumo_size_t len,
                           susp_handler handle, void *data) {
  heap_ptr<uint8_t> owned; // the continuation area being walked
  reader r(area, len);
  unsigned continuations = 0;
  while (r.remaining() >= ENTRY_HEADER) {
    reader peek = r;
    peek.skip(2);
    uint8_t entry_len = peek.get_u8();
    // A length that cannot hold the header or runs past the area ends the
    // walk, as a length of 0 does.
    if (entry_len < ENTRY_HEADER || entry_len > r.remaining())
      break;
    const uint8_t *entry = area + r.position();
    r.skip(entry_len);
    if (is(entry, 'S', 'T'))
      break;
    if (!is(entry, 'C', 'E')) {
      handle(entry, entry_len, data);
      continue;
    }
    reader ce(entry, entry_len);
    ce.skip(ENTRY_HEADER);
    uint32_t block = ce.get_u32le();
    ce.skip(4);
    uint32_t offset = ce.get_u32le();
    ce.skip(4);
    uint32_t size = ce.get_u32le();
    // A continuation area lies inside one logical block.
    if (!ce.ok() || ++continuations > MAX_CONTINUATIONS || offset >= BLOCK_SIZE ||
        size > BLOCK_SIZE - offset)
      break;
    heap_ptr<uint8_t> next(static_cast<uint8_t *>(lumo_malloc(size ? size : 1)));
    if (!next)
      return lumo_errno;
    lumo_err_t err = lumo_disk_read(vol->disk, uint64_t(block) << BLOCK_SECTOR_SHIFT,
                                    offset, size, next.get());
    if (err != LUMO_ERR_NONE)
      return err;
    area = next.get();
    r = reader(area, size);
    owned.reset(next.release());
  }
  return LUMO_ERR_NONE;
}

void take_rock_ridge(const uint8_t *entry, lumo_size_t len, void *data) {
  auto *rr = static_cast<rock_ridge *>(data);
  reader r(entry, len);
  r.skip(ENTRY_HEADER);
  if (is(entry, 'N', 'M'))
    take_name(rr, r);
  else if (is(entry, 'P', 'X'))
    rr->type = type_of_mode(r.get_u32le());
  else if (is(entry, 'S', 'L'))
    take_link(rr, r);
}

} // namespace lumo::iso9660
