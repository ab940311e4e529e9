// A copy of the firmware's memory map with its sizes checked.  The
// firmware steps descriptors by its own descriptor size, which must hold at
// least the record read here; the count is what fits in the bytes the
// firmware wrote, and every read goes through a bounds-checked reader.
#ifndef LUMO_EFI_MEMORY_MAP_H
#define LUMO_EFI_MEMORY_MAP_H 1

#include <lumo/efi/efi.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

namespace lumo {

struct efi_memory_map_entry {
  uint32_t type;
  uint64_t start;
  uint64_t end; // exclusive
};

class efi_memory_map {
public:
  efi_memory_map() = default;
  ~efi_memory_map() { lumo_free(buffer_); }
  efi_memory_map(const efi_memory_map &) = delete;
  efi_memory_map &operator=(const efi_memory_map &) = delete;

  // The size the firmware asks for and its descriptor size, or false.
  static bool query(efi_uintn_t *size, efi_uintn_t *descriptor_size) {
    *size = 0;
    *descriptor_size = 0;
    return lumo_efi_get_memory_map(size, nullptr, nullptr, descriptor_size, nullptr) >=
               0 &&
           *descriptor_size >= sizeof(struct efi_memory_descriptor);
  }

  // False when the firmware gives no usable map or memory runs out.
  bool read() {
    efi_uintn_t size, descriptor_size;
    if (!query(&size, &descriptor_size) || size == 0)
      return false;
    buffer_ = lumo_malloc(size);
    if (!buffer_)
      return false;
    efi_uintn_t got = size;
    if (lumo_efi_get_memory_map(&got, static_cast<efi_memory_descriptor *>(buffer_),
                                nullptr, &descriptor_size, nullptr) < 1 ||
        got > size || descriptor_size < sizeof(struct efi_memory_descriptor))
      return false;
    size_ = got;
    descriptor_size_ = descriptor_size;
    return true;
  }

  size_t count() const { return descriptor_size_ ? size_ / descriptor_size_ : 0; }

  // Descriptor i; false when its range does not fit in 64 bits.
  bool entry(size_t i, efi_memory_map_entry *out) const {
    reader r(buffer_, size_);
    r.skip(i * descriptor_size_);
    out->type = r.get_u32le();
    r.skip(4);
    out->start = r.get_u64le();
    r.skip(8);
    uint64_t pages = r.get_u64le();
    if (!r.ok() || pages > (LUMO_UINT64_MAX - out->start) >> EFI_PAGE_SHIFT)
      return false;
    out->end = out->start + (pages << EFI_PAGE_SHIFT);
    return true;
  }

private:
  void *buffer_ = nullptr;
  size_t size_ = 0;
  size_t descriptor_size_ = 0;
};

} // namespace lumo

#endif
