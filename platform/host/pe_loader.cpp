// Maps a PE32 file as firmware does before it starts an image: headers and
// sections at their RVAs in one zeroed buffer aligned to the section
// alignment, then the base relocations applied for the new address.
#include "fake_firmware.h"

#include <lumo/reader.h>
#include <lumo/safemath.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t pe32_magic = 0x10b;
constexpr uint16_t i386_machine = 0x14c;
constexpr uint32_t base_relocation_directory = 5;
constexpr unsigned reloc_absolute = 0;
constexpr unsigned reloc_highlow = 3;
constexpr uint32_t page_alignment = 4096;

// Returns false so that callers can report and leave in one statement; the error string is
// optional.
bool fail(std::string *error, const char *message) {
  if (error)
    *error = message;
  return false;
}

std::unique_ptr<lumo_host_pe_image> refuse(std::string *error, const char *message) {
  fail(error, message);
  return nullptr;
}

// Adds delta to each 32-bit address the directory names. It returns false at the first bad entry,
// with earlier ones already changed, so the caller has to discard the image.
bool apply_relocations(uint8_t *base, uint32_t size, uint32_t rva, uint32_t length,
                       uint32_t delta, std::string *error) {
  if (rva > size || length > size - rva)
    return fail(error, "relocation directory outside the image");
  lumo::reader relocs(base + rva, length);
  // Each block has an 8-byte header, page RVA and size, and the size includes that header. A block
  // of 12 bytes thus holds two entries. Fewer than 8 bytes at the end are ignored.
  while (relocs.remaining() >= 8) {
    const uint32_t page = relocs.get_u32le();
    const uint32_t block_size = relocs.get_u32le();
    if (block_size < 8)
      return fail(error, "relocation block too small");
    lumo::reader entries = relocs.sub(block_size - 8);
    if (!relocs.ok())
      return fail(error, "relocation block outside the directory");
    while (entries.remaining() >= 2) {
      const uint16_t entry = entries.get_u16le();
      const unsigned type = entry >> 12;
      // The top four bits are the type, the rest the offset in the page: entry 0x3004 in page
      // 0x2000 patches the four bytes at 0x2004.
      const uint32_t target = page + (entry & 0xfff);
      // Absolute entries are padding that fills a block to a 32-bit boundary.
      if (type == reloc_absolute)
        continue;
      if (type != reloc_highlow)
        return fail(error, "unsupported relocation type");
      // All four bytes must fit. For a size below 4 the subtraction wraps to a large number, which
      // is why the second test is needed.
      if (target > size - 4 || size < 4)
        return fail(error, "relocation outside the image");
      uint32_t value;
      // Copied in and out because a target need not be aligned.
      std::memcpy(&value, base + target, 4);
      value += delta;
      std::memcpy(base + target, &value, 4);
    }
  }
  return true;
}

} // namespace

// Releases the posix_memalign block, so base_ must be its start.
lumo_host_pe_image::~lumo_host_pe_image() { std::free(base_); }

std::unique_ptr<lumo_host_pe_image>
lumo_host_load_pe_image(const std::vector<uint8_t> &file, std::string *error) {
  lumo::reader dos(file.data(), file.size());
  if (dos.get_u16le() != 0x5a4d)
    return refuse(error, "no MZ header");
  lumo::reader at_lfanew(file.data(), file.size());
  // Offset 0x3c of the DOS header holds the file offset of the PE signature.
  at_lfanew.skip(0x3c);
  const uint32_t pe_offset = at_lfanew.get_u32le();

  lumo::reader pe(file.data(), file.size());
  pe.skip(pe_offset);
  if (pe.get_u32le() != 0x00004550)
    return refuse(error, "no PE signature");
  const uint16_t machine = pe.get_u16le();
  const uint16_t sections = pe.get_u16le();
  pe.skip(12);
  const uint16_t optional_size = pe.get_u16le();
  pe.skip(2);
  // Taking the optional header as a reader of its own leaves pe at the section table, whatever the
  // header's length; the section loop relies on that.
  lumo::reader opt = pe.sub(optional_size);
  if (!pe.ok() || machine != i386_machine)
    return refuse(error, "not an IA-32 PE image");
  if (opt.get_u16le() != pe32_magic)
    return refuse(error, "not a PE32 optional header");
  // The skips follow the PE32 layout: entry point at offset 16, image base at 28, section
  // alignment at 32, image size at 56, header size at 60, directory count at 92.
  opt.skip(14);
  const uint32_t entry_rva = opt.get_u32le();
  opt.skip(8);
  const uint32_t image_base = opt.get_u32le();
  const uint32_t section_alignment = opt.get_u32le();
  opt.skip(20);
  const uint32_t image_size = opt.get_u32le();
  const uint32_t headers_size = opt.get_u32le();
  opt.skip(28);
  const uint32_t directories = opt.get_u32le();
  uint32_t reloc_rva = 0, reloc_size = 0;
  // Fewer than six directories means there is no relocation entry, and both values stay 0.
  if (directories > base_relocation_directory) {
    opt.skip(8 * base_relocation_directory);
    reloc_rva = opt.get_u32le();
    reloc_size = opt.get_u32le();
  }
  if (!opt.ok() || image_size == 0 || headers_size > image_size)
    return refuse(error, "damaged optional header");

  uint32_t alignment =
      section_alignment < page_alignment ? page_alignment : section_alignment;
  // posix_memalign and the rounding below need a power of two.
  if (alignment & (alignment - 1))
    return refuse(error, "section alignment is not a power of two");
  // An image of 0x5200 bytes with 0x1000 alignment takes 0x6000. Rounding a size near 4 GiB can
  // wrap, which the comparison below catches before anything is allocated.
  const uint32_t mapped_size = lumo::align_up(image_size, alignment);
  void *memory = nullptr;
  if (mapped_size < image_size || posix_memalign(&memory, alignment, mapped_size))
    return refuse(error, "cannot allocate the image");
  // Takes ownership at once, so the error returns below free the memory.
  auto image = std::make_unique<lumo_host_pe_image>(static_cast<uint8_t *>(memory),
                                                    image_size, entry_rva);
  uint8_t *base = image->base();
  // Bytes not copied from the file must read as zero, such as the tail of a section whose virtual
  // size exceeds its raw size.
  std::memset(base, 0, mapped_size);
  std::memcpy(base, file.data(), headers_size < file.size() ? headers_size : file.size());

  for (unsigned i = 0; i < sections; i++) {
    lumo::reader entry = pe.sub(40);
    entry.skip(8);
    uint32_t virtual_size = entry.get_u32le();
    const uint32_t virtual_address = entry.get_u32le();
    const uint32_t raw_size = entry.get_u32le();
    const uint32_t raw_offset = entry.get_u32le();
    if (!entry.ok())
      return refuse(error, "section table outside the file");
    // A virtual size of 0 means the raw size applies.
    if (virtual_size == 0)
      virtual_size = raw_size;
    // With virtual size 0x1800 and raw size 0x200, 0x200 bytes are copied and the rest stays zero.
    // Raw data beyond the virtual size is file padding and is left out.
    const uint32_t copy = raw_size < virtual_size ? raw_size : virtual_size;
    // Written as a subtraction after the first test, so that address plus size cannot overflow.
    if (virtual_address > image_size || virtual_size > image_size - virtual_address)
      return refuse(error, "section outside the image");
    if (raw_offset > file.size() || copy > file.size() - raw_offset)
      return refuse(error, "section data outside the file");
    std::memcpy(base + virtual_address, file.data() + raw_offset, copy);
  }

  // Runs last because it patches section contents already in place. The difference is taken modulo
  // 2^32, so it also works when the image lands below its preferred base. Without a relocation
  // directory the addresses stay as linked.
  if (reloc_size && !apply_relocations(base, image_size, reloc_rva, reloc_size,
                                       uint32_t(uintptr_t(base)) - image_base, error))
    return nullptr;
  return image;
}
