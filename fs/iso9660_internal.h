// The ISO 9660 driver's own records, shared by its source files.  Logical
// blocks are 2048 bytes, four 512-byte disk sectors.
#ifndef LUMO_FS_ISO9660_INTERNAL_H
#define LUMO_FS_ISO9660_INTERNAL_H 1

#include <lumo/disk.h>
#include <lumo/types.h>

namespace lumo::iso9660 {

constexpr uint32_t BLOCK_SIZE = 2048;
constexpr int BLOCK_SECTOR_SHIFT = 2;
// The part of a volume descriptor kept: up to the modification date.
constexpr lumo_size_t DESCRIPTOR_BYTES = 847;
constexpr lumo_size_t DESCRIPTOR_ROOT = 156;
constexpr lumo_size_t DESCRIPTOR_LABEL = 40;
constexpr lumo_size_t DESCRIPTOR_MODIFIED = 830;
// A directory record: a fixed header, then the name, then system use.
constexpr lumo_size_t RECORD_HEADER = 33;
constexpr lumo_size_t RECORD_MAX = 255;
constexpr uint8_t RECORD_FLAG_DIR = 0x02;
constexpr uint8_t RECORD_FLAG_MULTI_EXTENT = 0x80;

struct node;

struct volume {
  uint8_t descriptor[DESCRIPTOR_BYTES];
  lumo_disk_t disk;
  bool rockridge;
  uint8_t susp_skip; // bytes skipped at the start of every system use area
  bool joliet;
  node *open_node; // the node of the open file, if any
};

struct extent {
  uint32_t block;
  uint32_t size;
};

// One directory entry: this header, `allocated` extents, then the link
// target when has_link is set; one heap block, grown with lumo_realloc.
struct node {
  volume *vol;
  uint32_t used;
  uint32_t allocated;
  uint32_t has_link;
};

// The fields of a directory record header that the driver uses.
struct record {
  uint8_t length;
  uint32_t block;
  uint32_t size;
  uint8_t date[7];
  uint8_t flags;
  uint8_t name_length;
};

// Parses a record header; false when the record cannot hold its name.
bool parse_record(const uint8_t *raw, lumo_size_t len, record *out);
// Where the system use area of a record starts: after the name and the
// pad byte that keeps the header and name of even length.
lumo_size_t system_use_start(uint8_t name_length);

inline extent *extents_of(node *n) { return reinterpret_cast<extent *>(n + 1); }
inline char *link_of(node *n) {
  return reinterpret_cast<char *>(extents_of(n) + n->allocated);
}
uint64_t node_size(node *n);

// A node with one extent; nothing with the error set.
node *make_node(volume *vol, uint32_t block, uint32_t size);
// Appends an extent, doubling the array when full; the node may move.
node *add_extent(node *n, uint32_t block, uint32_t size);
// Stores the link target after the extents; the node may move.
node *set_link(node *n, const char *target);

// Reads the descriptors; a new volume, or nothing with the error set.
volume *mount(lumo_disk_t disk);
// The root directory's node; nothing with the error set.
node *make_root(volume *vol);

// Reads len bytes at offset of the node's data, with the read hook on the
// disk around the reads; the count or -1 with the error set.
lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data,
                       uint64_t offset, lumo_size_t len, char *buf);

// A string that grows on the heap; a failed allocation is remembered.
struct text {
  char *data;
  lumo_size_t length;
  lumo_size_t room;
  bool failed;
};
void text_append(text *t, const char *bytes, lumo_size_t n);
void text_free(text *t);

// What the Rock Ridge entries of one record say.
struct rock_ridge {
  text name; // set when an NM entry was seen
  bool has_name;
  int type; // -1 when no PX entry was seen
  text link;
  bool has_link;
  bool link_slash; // a separator is due before the next link component
};

// Walks the system use entries of area, following continuation areas, and
// calls handle for each entry but ST and CE; an error reading a
// continuation area is returned.
using susp_handler = void (*)(const uint8_t *entry, lumo_size_t len, void *data);
lumo_err_t walk_system_use(volume *vol, const uint8_t *area, lumo_size_t len,
                           susp_handler handle, void *data);
// The handler that gathers NM, PX and SL into a rock_ridge record.
void take_rock_ridge(const uint8_t *entry, lumo_size_t len, void *data);

// One entry of a directory listing; the node is the receiver's.
struct listed {
  const char *name;
  int type; // with LUMO_PATHWALK_CASE_INSENSITIVE for plain names
  node *n;
  const uint8_t *date; // the record's 7-byte recording date
};
// Returns non-zero to stop the listing.
using list_fn = int (*)(const listed &entry, void *data);
// Lists dir until fn returns non-zero, which *stopped keeps (else 0); the
// error of a failed read, or LUMO_ERR_NONE.
lumo_err_t iterate(node *dir, list_fn fn, void *data, int *stopped);

// The listing name of a record's name under the volume's name rules;
// returns the pathwalk case flag when names compare ignoring case.  dest
// holds NAME_BYTES bytes.
constexpr lumo_size_t NAME_BYTES = 3 * RECORD_MAX + 1;
int plain_name(char *dest, const uint8_t *name, lumo_size_t len, bool joliet);
// Converts big-endian UCS-2 (surrogate pairs joined) to UTF-8 with a
// terminator; dest holds 3 bytes a unit plus one.
void ucs2be_to_utf8(char *dest, const uint8_t *src, lumo_size_t units);

// A 7-byte recording date as seconds since 1970; false when not valid.
bool record_date_to_unix(const uint8_t date[7], int64_t *out);
// Checks and converts a date; zone in 15-minute units east of UTC.
bool date_to_unix(int year, int month, int day, int hour, int minute, int second,
                  int zone, int64_t *out);

} // namespace lumo::iso9660

#endif
