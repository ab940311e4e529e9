// Directory iteration: 32-byte entries, long names gathered from their
// pieces and checked against the short entry that follows them.
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

#include "fat_internal.h"

namespace lumo::fat {

namespace {

constexpr uint8_t LAST_PIECE = 0x40;
constexpr uint8_t PIECE_NUMBER = 0x3F;
constexpr unsigned UNITS_PER_PIECE = 13;
constexpr uint8_t DELETED = 0xE5;
// A first name byte of 0x05 stands for a real 0xE5.
constexpr uint8_t ESCAPED_E5 = 0x05;

void drop_long_name(dir_iter *it) { it->checksum = -1; }

// Takes one long-name piece into the iterator's name state.
void take_piece(dir_iter *it, reader r) {
  uint8_t sequence = r.get_u8();
  reader units1 = r.sub(10);
  r.skip(2); // attribute, type
  uint8_t checksum = r.get_u8();
  reader units2 = r.sub(12);
  r.skip(2); // first cluster, always 0
  reader units3 = r.sub(4);

  if (sequence & LAST_PIECE) {
    it->checksum = checksum;
    it->expected = it->pieces = sequence & PIECE_NUMBER;
    if (!it->expected) {
      drop_long_name(it);
      return;
    }
    sequence = uint8_t(it->expected);
  }
  if (it->checksum < 0 || it->expected == 0 || sequence != it->expected ||
      checksum != it->checksum) {
    drop_long_name(it);
    return;
  }
  it->expected--;
  uint16_t *out = it->units + UNITS_PER_PIECE * it->expected;
  reader *parts[] = {&units1, &units2, &units3};
  for (reader *part : parts)
    while (part->remaining())
      *out++ = part->get_u16le();
}

void fill_entry(dir_iter *it, const uint8_t *raw) {
  entry *e = &it->current;
  reader r(raw, ENTRY_SIZE);
  uint8_t name[11];
  r.bytes(name, sizeof name);
  e->attr = r.get_u8();
  r.skip(8); // case flags, creation time and date, access date
  uint16_t high = r.get_u16le();
  e->time = r.get_u16le();
  e->date = r.get_u16le();
  uint16_t low = r.get_u16le();
  e->size = r.get_u32le();
  e->first_cluster = uint32_t(high) << 16 | low;

  if (name[0] == ESCAPED_E5)
    name[0] = DELETED;
  if (it->checksum >= 0 && it->expected == 0 && short_name_checksum(name) == it->checksum)
    utf16_to_utf8(e->name, it->units, UNITS_PER_PIECE * it->pieces);
  else
    short_name(e->name, name, e->attr & ATTR_VOLUME_ID);
  drop_long_name(it);
}

} // namespace

dir_iter *dir_open(node *dir) {
  auto *it = static_cast<dir_iter *>(lumo_zalloc(sizeof(dir_iter)));
  if (!it)
    return nullptr;
  it->dir = dir;
  it->offset = -int64_t(ENTRY_SIZE);
  it->checksum = -1;
  return it;
}

int dir_next(dir_iter *it) {
  for (;;) {
    it->offset += ENTRY_SIZE;
    uint8_t raw[ENTRY_SIZE];
    lumo_ssize_t got = read_data(it->dir, nullptr, nullptr, uint64_t(it->offset),
                                 ENTRY_SIZE, reinterpret_cast<char *>(raw));
    if (got < 0)
      return -1;
    if (got < lumo_ssize_t(ENTRY_SIZE) || raw[0] == 0)
      return 0;
    uint8_t attr = raw[11];
    if (attr == ATTR_LONG_NAME) {
      take_piece(it, reader(raw, sizeof raw));
      continue;
    }
    if (raw[0] == DELETED || (attr & 0xC0))
      continue;
    fill_entry(it, raw);
    return 1;
  }
}

} // namespace lumo::fat
