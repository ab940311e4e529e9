// The catalogs of the lingua plug-in: the MO header and table entries
// checked against the file, and the catalogs read from them.
#ifndef LUMO_LINGUA_INTERNAL_H
#define LUMO_LINGUA_INTERNAL_H 1

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/reader.h>

namespace lumo::lingua {

constexpr uint32_t mo_magic = 0x950412de;
constexpr lumo_size_t mo_header_size = 28;
constexpr lumo_size_t mo_entry_size = 8;

struct mo_header {
  uint32_t count;
  uint32_t originals;    // offset of the table of original strings
  uint32_t translations; // offset of the table of translations
};

// The header, with both tables inside a file of file_size bytes; the
// failure names the file.
lumo_err_t parse_header(reader r, uint64_t file_size, const char *name, mo_header *out);

struct mo_entry {
  uint32_t length;
  uint32_t offset;
};

// One table entry; false when the string it describes does not lie inside
// the file.
bool parse_entry(reader r, uint64_t file_size, mo_entry *out);

struct pair {
  char *original;
  char *translation; // none for an original that is no format but holds '%'
};

// A catalog read whole: count pairs, by ascending original.
struct catalog {
  mo_header header;
  unsigned bits; // the smallest b with count >> b == 0
  pair *cache;   // none while no catalog is open
};

void close(catalog *c);
// Opens the catalog of language lang in dir, or else under prefix/locale.
// Files that do not open or fail a check are passed over; what remains
// an error is a lack of memory.
lumo_err_t load(catalog *c, const char *lang, const char *dir, const char *prefix);
// The translation of message, or nullptr.
const char *lookup(const catalog *c, const char *message);

} // namespace lumo::lingua

#endif
