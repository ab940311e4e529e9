// State shared by the parts of the fake firmware.
#ifndef LUMO_PLATFORM_HOST_INTERNAL_H
#define LUMO_PLATFORM_HOST_INTERNAL_H

#include "fake_firmware.h"

#include <lumo/efi/disk.h>

#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace fake {

struct memory_entry {
  uint64_t start;
  uint64_t pages;
  uint32_t type;
  uint64_t attribute;
  bool allocated;
};

struct handle_record {
  std::vector<std::pair<efi_guid_t, void *>> protocols;
};

struct cell {
  efi_char16_t ch;
  uint8_t attribute;
};

struct variable_key {
  efi_guid_t guid;
  std::u16string name;
  bool operator<(const variable_key &o) const {
    int c = std::memcmp(&guid, &o.guid, sizeof(guid));
    return c != 0 ? c < 0 : name < o.name;
  }
};

struct variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
  bool read_only = false; // the firmware's own
};

// The blocks of one configured device.
struct block_storage {
  block_storage() = default;
  block_storage(const block_storage &) = delete;
  block_storage &operator=(const block_storage &) = delete;
  ~block_storage();

  int fd = -1; // the image file, or -1 for memory
  std::vector<uint8_t> memory;
  uint64_t size = 0; // bytes
  uint32_t block_size = 512;
  std::vector<uint64_t> bad_blocks;
  bool change_pending = false;
  std::vector<uint8_t> next_medium;
};

// One Block I/O handle: a whole device or a partition of one.  The
// interface is the first member, so that the `self' pointer leads here.
struct block_unit {
  efi_block_io block_io;
  efi_block_io_media media;
  efi_handle_t handle;
  std::vector<uint8_t> device_path;
  block_storage *storage;
  uint64_t first_block; // of the partition on the device
  bool whole_device;
  uint32_t number; // of the partition or boot image, 1-based; 0 for the device
};

struct state {
  lumo_host_firmware_config config;
  unsigned violations = 0;
  bool exited = false;

  std::vector<memory_entry> memory; // sorted by start, merged
  efi_uintn_t map_key = 1;
  unsigned map_changes_left = 0;

  std::deque<handle_record> handles;
  efi_handle_t image_handle = nullptr;
  std::vector<uint8_t> image_file_path;
  std::vector<uint8_t> image_device_path;
  std::vector<uint8_t> blank_image;

  std::map<variable_key, variable> variables;
  int64_t clock_seconds = 0; // since 1970-01-01
  uint32_t clock_nanoseconds = 0;
  int16_t time_zone = 0;
  uint8_t daylight = 0;
  std::vector<efi_uintn_t> stalls;
  lumo_host_watchdog watchdog = {};
  bool virtual_map_set = false;

  std::vector<cell> screen;
  std::string console_log;
  uint32_t console_mode = 0;
  std::deque<lumo_host_key> keys;

  std::vector<std::vector<uint8_t>> acpi_tables;

  std::deque<block_storage> block_storages;
  std::deque<block_unit> block_units;
  std::vector<block_unit *> block_devices;           // by config index
  std::vector<std::vector<block_unit *>> partitions; // by config index
  std::vector<lumo_host_block_transfer> block_transfers;
};

state &current();
efi_boot_services *current_boot_services();

// Counts a boot-services call after the exit; returns true when the call
// must be refused.
bool boot_services_gone(const char *service);
void violation(const std::string &message);
[[noreturn]] void end_run(const lumo_host_end &end);

std::string utf16_to_utf8(const efi_char16_t *s, size_t n);
std::u16string utf8_to_utf16(std::string_view s);
bool same_guid(const efi_guid_t &a, const efi_guid_t &b);

// Builders run by lumo_host_firmware_reset, in this order.
void reset_memory(state &s);
void reset_handles(state &s, efi_system_table *st);
void reset_runtime(state &s);
void reset_console(state &s, efi_system_table *st);
void reset_text_input(state &s, efi_system_table *st);
void reset_acpi(state &s, std::vector<efi_configuration_table> *tables);
void reset_ports(const lumo_host_firmware_config &config);
// After reset_handles: the block devices, their partitions and the image's
// device handle when that is one of them.
void reset_block_io(state &s);
void reset_graphics(state &s);

void install_handle_services(efi_boot_services *bs);
void install_memory_services(efi_boot_services *bs);
// The clock, variables and the end of a run, including Stall,
// SetWatchdogTimer and Exit of the boot services.
void install_runtime_services(efi_runtime_services *rs, efi_boot_services *bs);

efi_handle_t new_handle(state &s);
void install(efi_handle_t handle, const efi_guid_t &guid, void *interface);

} // namespace fake

#endif
