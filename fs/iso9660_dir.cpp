// Directory iteration: records in 2048-byte blocks, their names under the
// volume's rules, multi-extent files gathered into one node, and link
// targets from Rock Ridge.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

// Large buffers of one listing, kept off the stack.
struct dir_state {
  uint8_t raw[RECORD_MAX];
  char name[NAME_BYTES];
};

uint64_t next_block(uint64_t offset) { return (offset | (BLOCK_SIZE - 1)) + 1; }

// Reads the record at *offset or the first one after a gap; 1 with the
// record in raw, 0 at the end of the directory, -1 on a read error.  A
// record too short for its header or its name ends its block like a gap.
int read_record(node *dir, uint64_t size, uint64_t *offset, uint8_t *raw, record *rec) {
  while (*offset < size) {
    uint8_t len = 0;
    if (read_data(dir, nullptr, nullptr, *offset, 1, reinterpret_cast<char *>(&len)) < 0)
      return -1;
    if (len < RECORD_HEADER) {
      *offset = next_block(*offset);
      continue;
    }
    // A record cut off by the end of the directory ends it.
    if (size - *offset < len)
      return 0;
    if (read_data(dir, nullptr, nullptr, *offset, len, reinterpret_cast<char *>(raw)) < 0)
      return -1;
    if (parse_record(raw, len, rec))
      return 1;
    *offset = next_block(*offset);
  }
  return 0;
}

void free_rock_ridge(rock_ridge *rr) {
  text_free(&rr->name);
  text_free(&rr->link);
}

// The entry at *offset as a node with its name in st->name; the offset
// moves past the last record of the entry.
int read_entry(node *dir, uint64_t size, uint64_t *offset, dir_state *st, listed *out,
               uint8_t date[7]) {
  volume *vol = dir->vol;
  record rec = {};
  int got = read_record(dir, size, offset, st->raw, &rec);
  if (got <= 0)
    return got;

  rock_ridge rr = {};
  rr.type = -1;
  scope_guard free_rr([&rr] { free_rock_ridge(&rr); });
  if (vol->rockridge) {
    lumo_size_t start = system_use_start(rec.name_length) + vol->susp_skip;
    if (start < rec.length && walk_system_use(vol, st->raw + start, rec.length - start,
                                              take_rock_ridge, &rr) != LUMO_ERR_NONE)
      return -1;
    if (rr.name.failed || rr.link.failed) {
      lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
      return -1;
    }
  }

  const uint8_t *name = st->raw + RECORD_HEADER;
  int type = rr.type >= 0                  ? rr.type
             : rec.flags & RECORD_FLAG_DIR ? LUMO_PATHWALK_DIR
                                           : LUMO_PATHWALK_REG;
  if (rr.has_name) {
    lumo_size_t n = rr.name.length < NAME_BYTES - 1 ? rr.name.length : NAME_BYTES - 1;
    lumo_memmove(st->name, rr.name.data, n);
    st->name[n] = 0;
  } else if (rec.name_length == 1 && (name[0] == 0 || name[0] == 1)) {
    lumo_strcpy(st->name, name[0] == 0 ? "." : "..");
  } else {
    type |= plain_name(st->name, name, rec.name_length, vol->joliet);
  }
  lumo_memmove(date, rec.date, sizeof rec.date);

  node *n = make_node(vol, rec.block, rec.size);
  // Further extents follow as records of their own; the directory's end
  // ends the chain.
  while (n && rec.flags & RECORD_FLAG_MULTI_EXTENT) {
    *offset += rec.length;
    got = read_record(dir, size, offset, st->raw, &rec);
    if (got < 0) {
      lumo_free(n);
      n = nullptr;
    }
    if (got <= 0)
      break;
    node *grown = add_extent(n, rec.block, rec.size);
    if (!grown)
      lumo_free(n);
    n = grown;
  }
  if (got > 0)
    *offset += rec.length;
  else if (*offset < size)
    *offset = size;
  if (n && rr.has_link) {
    node *linked = set_link(n, rr.link.data);
    if (!linked)
      lumo_free(n);
    n = linked;
  }
  if (!n)
    return -1;
  out->name = st->name;
  out->type = type;
  out->n = n;
  out->date = date;
  return 1;
}

} // namespace

lumo_err_t iterate(node *dir, list_fn fn, void *data, int *stopped) {
  *stopped = 0;
  auto *st = static_cast<dir_state *>(lumo_malloc(sizeof(dir_state)));
  if (!st)
    return lumo_errno;
  uint64_t size = node_size(dir);
  uint64_t offset = 0;
  uint8_t date[7];
  listed entry = {};
  int got = 0;
  while (!*stopped && (got = read_entry(dir, size, &offset, st, &entry, date)) > 0)
    *stopped = fn(entry, data);
  lumo_free(st);
  return got < 0 ? lumo_errno : LUMO_ERR_NONE;
}

} // namespace lumo::iso9660
