// Block I/O over image files and memory, with a child handle for every
// partition, as the firmware's partition driver makes them.
#include "internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fake {
namespace {

// Serves Block I/O calls from in-memory or file-backed storage and discovers partitions on it.
// reset_block_io(state &) opens or copies the storage of each configured device, wraps it in a
// unit with add_unit and lets partition_maker scan it for children. Children share the device's
// block_storage and differ in their first block, media record and path, so a write through one
// handle shows through the others. Calls on the handles go through transfer, which checks the
// request, moves the bytes and logs the outcome. The lumo_host functions at the end look units up
// by config index and change or inspect that shared state.
const efi_guid_t block_io_guid = EFI_BLOCK_IO_GUID;
const efi_guid_t device_path_guid = EFI_DEVICE_PATH_GUID;

constexpr uint8_t mbr_map_type = 1;
constexpr uint8_t gpt_map_type = 2;
constexpr uint8_t mbr_signature_type = 1;
constexpr uint8_t guid_signature_type = 2;
constexpr uint8_t protective_type = 0xee;
constexpr uint8_t extended_dos_type = 0x05;
constexpr uint8_t extended_windows_type = 0x0f;
constexpr size_t mbr_entries_offset = 446;
constexpr size_t mbr_entry_size = 16;
constexpr size_t mbr_disk_signature_offset = 440;
constexpr size_t gpt_entry_size_min = 128;
constexpr size_t gpt_entry_size_max = 4096;
// More entries than any partitioning tool writes; bounds a corrupt header.
constexpr uint32_t gpt_entries_max = 1024;
// An EBR chain this long is a loop.
constexpr unsigned ebr_chain_max = 256;
constexpr uint32_t cd_block_size = 2048;
constexpr uint64_t boot_record_lba = 17;
constexpr size_t catalog_entry_size = 32;
constexpr uint8_t bootable = 0x88;

// Reads a little-endian field of up to 8 bytes: the bytes 55 aa give 0xaa55. A field that runs
// past the end of b gives 0 rather than a partial value, which the table parsers then treat like a
// stored zero.
uint64_t le(const std::vector<uint8_t> &b, size_t at, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes && at + i < b.size(); i++)
    v |= uint64_t(b[at + i]) << (8 * i);
  return at + bytes <= b.size() ? v : 0;
}

// Bytes of the device at offset; past its end zeros.
void read_storage(const block_storage &st, uint64_t offset, uint8_t *out, size_t n) {
  std::fill(out, out + n, 0);
  if (offset >= st.size)
    return;
  const size_t have = size_t(std::min<uint64_t>(n, st.size - offset));
  if (st.fd < 0) {
    std::copy_n(st.memory.begin() + ptrdiff_t(offset), have, out);
    return;
  }
  size_t done = 0;
  while (done < have) {
    ssize_t got = pread64(st.fd, out + done, have - done, off64_t(offset + done));
    if (got <= 0)
      break;
    done += size_t(got);
  }
}

// Writes past the device's end are dropped.
bool write_storage(block_storage &st, uint64_t offset, const uint8_t *in, size_t n) {
  if (offset >= st.size)
    return true;
  const size_t have = size_t(std::min<uint64_t>(n, st.size - offset));
  if (st.fd < 0) {
    std::copy_n(in, have, st.memory.begin() + ptrdiff_t(offset));
    return true;
  }
  size_t done = 0;
  while (done < have) {
    ssize_t put = pwrite64(st.fd, in + done, have - done, off64_t(offset + done));
    if (put <= 0)
      return false;
    done += size_t(put);
  }
  return true;
}

// Counts whole blocks, so a trailing partial block is left out: 1300 bytes of 512-byte blocks give
// 2 blocks and a last block of 1. Zero blocks also give 0, as does a block size of 0.
uint64_t last_block_of(const block_storage &st) {
  const uint64_t blocks = st.block_size ? st.size / st.block_size : 0;
  return blocks ? blocks - 1 : 0;
}

// A pending new medium arrives: new contents, MediaId and LastBlock.
void take_new_medium(block_unit &u) {
  block_storage &st = *u.storage;
  st.change_pending = false;
  // The moved-from vector is cleared so that it is certainly empty before the next change. A
  // descriptor of -1 is what sends read_storage and write_storage to memory, so a file-backed
  // device becomes memory-backed here and its image file is left alone.
  st.memory = std::move(st.next_medium);
  st.next_medium.clear();
  if (st.fd >= 0) {
    close(st.fd);
    st.fd = -1;
  }
  st.size = st.memory.size();
  // The protocol's media pointer refers to u.media, so callers see these values without a new
  // interface. last_block comes after st.size because it is computed from it, and it replaces a
  // configured last_block too.
  u.media.media_id++;
  u.media.media_present = 1;
  u.media.last_block = last_block_of(st);
}

// The order of the checks decides which status a request with several problems gets. The medium
// comes first, then write protection, then the buffer and the range, and the simulated bad blocks
// last.
efi_status_t check_transfer(block_unit &u, uint32_t media_id, uint64_t lba,
                            efi_uintn_t size, const void *buffer, bool write) {
  // Only a transfer on the device's own handle takes the pending medium, whatever MediaId it
  // carries. This precedes the presence check so that a medium put into an empty device can
  // arrive.
  if (u.whole_device && u.storage->change_pending) {
    take_new_medium(u);
    return EFI_MEDIA_CHANGED;
  }
  if (!u.media.media_present)
    return EFI_NO_MEDIA;
  if (media_id != u.media.media_id)
    return EFI_MEDIA_CHANGED;
  if (write && u.media.read_only)
    return EFI_WRITE_PROTECTED;
  if (!buffer)
    return EFI_INVALID_PARAMETER;
  if (u.media.block_size == 0)
    return EFI_DEVICE_ERROR;
  // An empty transfer succeeds whatever its lba, but it still needs a current MediaId and a
  // non-null buffer. Past this point blocks is at least 1, so blocks - 1 below cannot wrap.
  if (size == 0)
    return EFI_SUCCESS;
  if (size % u.media.block_size)
    return EFI_BAD_BUFFER_SIZE;
  const uint64_t blocks = size / u.media.block_size;
  // Comparing distances avoids overflow in lba + blocks. With last_block 9 and lba 8, two blocks
  // pass (1 > 1 is false) and three fail (2 > 1).
  if (lba > u.media.last_block || blocks - 1 > u.media.last_block - lba)
    return EFI_INVALID_PARAMETER;
  if (u.media.io_align > 1 && reinterpret_cast<uintptr_t>(buffer) % u.media.io_align)
    return EFI_INVALID_PARAMETER;
  // Bad blocks are numbered from the start of the disk, so lba is shifted by the unit's first
  // block. Four blocks at lba 2 of a partition starting at 2048 cover 2050 to 2053. Testing bad >=
  // first keeps the subtraction from wrapping.
  const uint64_t first = u.first_block + lba;
  for (uint64_t bad : u.storage->bad_blocks)
    if (bad >= first && bad - first < blocks)
      return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

efi_status_t transfer(efi_block_io *self, uint32_t media_id, uint64_t lba,
                      efi_uintn_t size, void *buffer, bool write) {
  if (boot_services_gone(write ? "WriteBlocks" : "ReadBlocks"))
    return EFI_UNSUPPORTED;
  // self is the address of a unit's block_io member, so this cast works only while block_io sits
  // at the very start of block_unit.
  auto &u = *reinterpret_cast<block_unit *>(self);
  efi_status_t status = check_transfer(u, media_id, lba, size, buffer, write);
  if (status == EFI_SUCCESS && size) {
    const uint64_t offset = (u.first_block + lba) * u.media.block_size;
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (!write)
      read_storage(*u.storage, offset, bytes, size);
    else if (!write_storage(*u.storage, offset, bytes, size))
      status = EFI_DEVICE_ERROR;
  }
  // Refused and empty transfers are logged as well, with their status. A call after boot services
  // have ended returns earlier and leaves no entry. lba is relative to the handle, not to the
  // disk.
  current().block_transfers.push_back(
      {u.handle, write, lba, size, reinterpret_cast<uintptr_t>(buffer), status});
  return status;
}

efi_status_t EFIAPI read_blocks(efi_block_io *self, uint32_t media_id, efi_uint64_t lba,
                                efi_uintn_t size, void *buffer) {
  return transfer(self, media_id, lba, size, buffer, false);
}

efi_status_t EFIAPI write_blocks(efi_block_io *self, uint32_t media_id, efi_uint64_t lba,
                                 efi_uintn_t size, void *buffer) {
  return transfer(self, media_id, lba, size, buffer, true);
}

// The protocol's Reset entry, an overload of the state-building function further down. It leaves
// the medium, its contents and the transfer log as they are.
efi_status_t EFIAPI reset_block_io(efi_block_io *, efi_boolean_t) {
  return boot_services_gone("BlockIo.Reset") ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

efi_status_t EFIAPI flush_blocks(efi_block_io *) {
  return boot_services_gone("FlushBlocks") ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// Creates a unit and publishes it on a new handle. Pointers to its media, path bytes and block_io
// are handed out, so block_units must keep its elements in place as it grows, and device_path must
// not be reallocated afterwards.
block_unit &add_unit(state &s, block_storage *storage, std::vector<uint8_t> path,
                     const efi_block_io_media &media, uint64_t first_block,
                     bool whole_device) {
  s.block_units.emplace_back();
  block_unit &u = s.block_units.back();
  u.block_io = {};
  u.block_io.revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  u.block_io.reset = reset_block_io;
  u.block_io.read_blocks = read_blocks;
  u.block_io.write_blocks = write_blocks;
  u.block_io.flush_blocks = flush_blocks;
  u.media = media;
  u.block_io.media = &u.media;
  u.device_path = std::move(path);
  u.storage = storage;
  u.first_block = first_block;
  u.whole_device = whole_device;
  u.number = 0;
  u.handle = new_handle(s);
  install(u.handle, device_path_guid, u.device_path.data());
  install(u.handle, block_io_guid, &u.block_io);
  return u;
}

std::vector<uint8_t> read_block(const block_unit &u, uint64_t lba) {
  std::vector<uint8_t> b(u.media.block_size);
  read_storage(*u.storage, (u.first_block + lba) * u.media.block_size, b.data(),
               b.size());
  return b;
}

struct partition_maker {
  state &s;
  size_t device;

  // A child of parent covering blocks [start, start + size) of the disk,
  // its path the parent's and node.
  block_unit *child(const block_unit &parent, uint32_t number, uint64_t start,
                    uint64_t size, const lumo_host_node &node) {
    const uint64_t disk_blocks = last_block_of(*parent.storage) + 1;
    if (size == 0 || start >= disk_blocks || size > disk_blocks - start)
      return nullptr;
    std::vector<uint8_t> path = lumo_host_path_nodes(parent.device_path);
    path.insert(path.end(), node.begin(), node.end());
    path.insert(path.end(),
                {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    efi_block_io_media media = parent.media;
    media.logical_partition = 1;
    media.last_block = size - 1;
    block_unit &u = add_unit(s, parent.storage, std::move(path), media, start, false);
    u.number = number;
    s.partitions[device].push_back(&u);
    return &u;
  }

  block_unit *partition(const block_unit &parent, uint32_t number, uint64_t start,
                        uint64_t size, const uint8_t (&signature)[16], uint8_t map_type,
                        uint8_t signature_type) {
    return child(parent, number, start, size,
                 lumo_host_hard_drive_node(number, start, size, signature, map_type,
                                           signature_type));
  }

  // The boot images of an El Torito catalog, each with a CD-ROM node; sizes
  // come from the entries' counts of 512-byte sectors.
  bool el_torito(const block_unit &disc) {
    // The boot system identifier of an El Torito boot record.
    static const std::string boot_system_id = /* ISO 9660 */ "EL TORITO SPECIFICATION";
    if (disc.media.block_size != cd_block_size)
      return false;
    std::vector<uint8_t> record = read_block(disc, boot_record_lba);
    if (record[0] != 0 ||
        std::string(record.begin() + 1, record.begin() + 6) != "CD001" ||
        std::string(record.begin() + 7, record.begin() + 30) != boot_system_id)
      return false;
    std::vector<uint8_t> catalog = read_block(disc, le(record, 0x47, 4));
    if (catalog[0] != 1 || catalog[30] != 0x55 || catalog[31] != 0xaa)
      return false;
    uint32_t entry = 0;
    for (size_t at = catalog_entry_size; at + catalog_entry_size <= catalog.size();
         at += catalog_entry_size) {
      const uint64_t lba = le(catalog, at + 8, 4);
      if (catalog[at] != bootable || lba == 0)
        continue;
      const uint64_t bytes = le(catalog, at + 6, 2) * 512;
      const uint64_t size = (bytes + cd_block_size - 1) / cd_block_size;
      entry++;
      child(disc, entry, lba, size, lumo_host_cdrom_node(entry, lba, size));
    }
    return entry > 0;
  }

  bool gpt(const block_unit &disk) {
    std::vector<uint8_t> header = read_block(disk, 1);
    if (std::string(header.begin(), header.begin() + 8) != "EFI PART")
      return false;
    const uint64_t entries_lba = le(header, 72, 8);
    const uint32_t count =
        std::min<uint32_t>(uint32_t(le(header, 80, 4)), gpt_entries_max);
    const uint32_t entry_size = uint32_t(le(header, 84, 4));
    if (entry_size < gpt_entry_size_min || entry_size > gpt_entry_size_max ||
        entry_size % 8)
      return false;
    std::vector<uint8_t> table(size_t(count) * entry_size);
    read_storage(*disk.storage, entries_lba * disk.media.block_size, table.data(),
                 table.size());
    for (uint32_t i = 0; i < count; i++) {
      const size_t e = size_t(i) * entry_size;
      if (std::all_of(table.begin() + ptrdiff_t(e), table.begin() + ptrdiff_t(e + 16),
                      [](uint8_t b) { return b == 0; }))
        continue;
      uint8_t signature[16];
      std::copy_n(table.begin() + ptrdiff_t(e + 16), 16, signature);
      const uint64_t first = le(table, e + 32, 8), last = le(table, e + 40, 8);
      if (last >= first)
        partition(disk, i + 1, first, last - first + 1, signature, gpt_map_type,
                  guid_signature_type);
    }
    return true;
  }

  static bool is_extended(uint8_t type) {
    return type == extended_dos_type || type == extended_windows_type;
  }

  // The logical partitions below the extended partition's handle, numbered
  // on from the extended partition's number.
  void logical(const block_unit &extended, uint32_t number, uint64_t ext_start,
               uint64_t ext_size) {
    uint64_t ebr = 0;
    for (unsigned n = 0; n < ebr_chain_max && ebr < ext_size; n++) {
      std::vector<uint8_t> b = read_block(extended, ebr);
      const size_t e0 = mbr_entries_offset, e1 = e0 + mbr_entry_size;
      const uint64_t size = le(b, e0 + 12, 4);
      if (size == 0)
        break;
      if (is_extended(b[e0 + 4])) {
        ebr = le(b, e0 + 8, 4);
        continue;
      }
      const uint64_t start = le(b, e0 + 8, 4) + ebr + ext_start;
      if (start <= ext_start || start + size > ext_start + ext_size)
        break;
      static constexpr uint8_t no_signature[16] = {};
      partition(extended, ++number, start, size, no_signature, mbr_map_type,
                mbr_signature_type);
      if (!is_extended(b[e1 + 4]))
        break;
      ebr = le(b, e1 + 8, 4);
      if (ebr == 0)
        break;
    }
  }

  // As the firmware tries them: a GPT behind a protective MBR, then an El
  // Torito catalog, then the MBR itself.
  void scan(const block_unit &disk) {
    std::vector<uint8_t> b = read_block(disk, 0);
    const bool has_mbr = b.size() >= 512 && b[510] == 0x55 && b[511] == 0xaa;
    for (unsigned i = 0; has_mbr && i < 4; i++)
      if (b[mbr_entries_offset + i * mbr_entry_size + 4] == protective_type) {
        // A protective entry in any of the four slots settles the matter. Even if gpt rejects the
        // header, neither the El Torito catalog nor the MBR entries are tried.
        gpt(disk);
        return;
      }
    if (!el_torito(disk) && has_mbr)
      mbr(disk, b);
  }

  void mbr(const block_unit &disk, const std::vector<uint8_t> &b) {
    uint8_t signature[16] = {};
    std::copy_n(b.begin() + mbr_disk_signature_offset, 4, signature);
    uint32_t number = 0;
    for (unsigned i = 0; i < 4; i++) {
      const size_t e = mbr_entries_offset + i * mbr_entry_size;
      const uint8_t type = b[e + 4];
      const uint64_t start = le(b, e + 8, 4), size = le(b, e + 12, 4);
      if (type == 0 || size == 0)
        continue;
      block_unit *u = partition(disk, ++number, start, size, signature, mbr_map_type,
                                mbr_signature_type);
      if (u && is_extended(type))
        logical(*u, number, start, size);
    }
  }
};

} // namespace

// The storage owns its descriptor. take_new_medium sets it to -1 after closing, so it is not
// closed twice.
block_storage::~block_storage() {
  if (fd >= 0)
    close(fd);
}

void reset_block_io(state &s) {
  const auto &devices = s.config.block_devices;
  s.partitions.assign(devices.size(), {});
  for (size_t i = 0; i < devices.size(); i++) {
    const lumo_host_block_device &d = devices[i];
    s.block_storages.emplace_back();
    block_storage &st = s.block_storages.back();
    st.block_size = d.block_size;
    st.bad_blocks = d.bad_blocks;
    if (d.file.empty()) {
      st.memory = d.memory;
      st.size = st.memory.size();
    } else {
      // Images of any size: offsets are 64-bit in this 32-bit process.
      st.fd = open64(d.file.c_str(), d.read_only ? O_RDONLY : O_RDWR);
      if (st.fd < 0) {
        std::perror(d.file.c_str());
        std::abort();
      }
      const off64_t end = lseek64(st.fd, 0, SEEK_END);
      st.size = end > 0 ? uint64_t(end) : 0;
    }
    efi_block_io_media media = {};
    media.media_id = d.media_id;
    media.removable_media = d.removable;
    media.media_present = d.present;
    media.logical_partition = d.logical_partition;
    media.read_only = d.read_only;
    media.block_size = d.block_size;
    media.io_align = d.io_align;
    media.last_block = d.last_block_given ? d.last_block : last_block_of(st);
    media.logical_blocks_per_physical_block = 1;
    block_unit &u = add_unit(s, &st, d.device_path, media, 0, true);
    s.block_devices.push_back(&u);
    if (d.partition_handles && d.present)
      partition_maker{s, i}.scan(u);
  }

  if (s.config.image_disk < 0)
    return;
  const size_t disk = size_t(s.config.image_disk);
  lumo_host_loaded_image()->device_handle =
      s.config.image_partition
          ? lumo_host_partition_handle(disk, s.config.image_partition)
          : lumo_host_block_handle(disk);
}

} // namespace fake

using namespace fake;

namespace {

block_unit &device_unit(size_t device) {
  state &s = current();
  if (device >= s.block_devices.size()) {
    std::fprintf(stderr, "fake firmware: no block device %zu\n", device);
    std::abort();
  }
  return *s.block_devices[device];
}

} // namespace

efi_handle_t lumo_host_block_handle(size_t device) { return device_unit(device).handle; }

std::vector<efi_handle_t> lumo_host_partition_handles(size_t device) {
  // Called for its range check alone, so that a bad index aborts with a message before partitions
  // is indexed.
  device_unit(device);
  std::vector<efi_handle_t> handles;
  for (block_unit *u : current().partitions[device])
    handles.push_back(u->handle);
  return handles;
}

efi_handle_t lumo_host_partition_handle(size_t device, unsigned number) {
  device_unit(device);
  // Returns the first match in the order the partitions were made.
  for (block_unit *u : current().partitions[device])
    if (u->number == number)
      return u->handle;
  std::fprintf(stderr, "fake firmware: block device %zu has no partition %u\n", device,
               number);
  std::abort();
}

// Empty for a file-backed device until a new medium replaces the file. A pending medium shows only
// once a transfer has taken it.
const std::vector<uint8_t> &lumo_host_block_contents(size_t device) {
  return device_unit(device).storage->memory;
}

// Stores the contents without touching the current medium. A second call before the next transfer
// replaces the first.
void lumo_host_change_media(size_t device, const std::vector<uint8_t> &contents) {
  block_storage &st = *device_unit(device).storage;
  st.change_pending = true;
  st.next_medium = contents;
}

void lumo_host_remove_media(size_t device) {
  block_unit &u = device_unit(device);
  u.media.media_present = 0;
  // Dropping a pending change keeps the next transfer from bringing a medium back; it gets
  // EFI_NO_MEDIA instead.
  u.storage->change_pending = false;
}

const std::vector<lumo_host_block_transfer> &lumo_host_block_transfers() {
  return current().block_transfers;
}
