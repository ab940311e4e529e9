// Machine start-up and stop, leaving to the firmware, and where the loader
// image came from.
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/kernel.h>
#include <lumo/lockdown.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/term.h>
#include <lumo/time.h>

struct lumo_module_info_header *lumo_modbase;

namespace {

// The image maker puts the PE signature at 0x80; the COFF header follows.
constexpr size_t section_count_offset = 0x86;
constexpr size_t optional_header_size_offset = 0x94;
constexpr size_t optional_header_offset = 0x98;
constexpr size_t section_entry_size = 40;
constexpr size_t section_name_size = 8;
constexpr char mods_name[section_name_size] = {'m', 'o', 'd', 's'};

} // namespace

// Every read of the PE header stays inside the loaded image.
struct lumo_module_info_header *lumo_efi_find_module_info(void) {
  efi_loaded_image *image = lumo_efi_get_loaded_image(lumo_efi_image_handle);
  if (!image || !image->image_base)
    return nullptr;
  const auto *base = static_cast<const uint8_t *>(image->image_base);
  const size_t image_size =
      image->image_size > UINTPTR_MAX ? UINTPTR_MAX : size_t(image->image_size);
  lumo::reader pe(base, image_size);

  lumo::reader count_field = pe;
  count_field.skip(section_count_offset);
  const unsigned count = count_field.get_u16le();
  lumo::reader optional_size_field = pe;
  optional_size_field.skip(optional_header_size_offset);
  const size_t optional_size = optional_size_field.get_u16le();

  lumo::reader sections = pe;
  sections.skip(optional_header_offset + optional_size);
  unsigned i;
  char name[section_name_size + 1] = {};
  uint32_t virtual_size = 0, virtual_address = 0, raw_size = 0;
  for (i = 0; i < count; i++) {
    lumo::reader entry = sections.sub(section_entry_size);
    entry.bytes(name, section_name_size);
    virtual_size = entry.get_u32le();
    virtual_address = entry.get_u32le();
    raw_size = entry.get_u32le();
    if (!entry.ok()) {
      i = count;
      break;
    }
    if (lumo_memcmp(name, mods_name, section_name_size) == 0)
      break;
  }
  if (i == count) {
    lumo_dprintf("sections", "section %d is last section; invalid.\n", i);
    return nullptr;
  }

  // A section whose loaded size is not given occupies its file data.
  const size_t section_size = virtual_size ? virtual_size : raw_size;
  lumo::reader section = pe;
  section.skip(virtual_address);
  lumo::reader contents = section.sub(section_size);
  lumo::reader header = contents;
  const uint32_t magic = header.get_u32le();
  header.get_u32le();
  const uint32_t block_size = header.get_u32le();
  if (!header.ok() || magic != LUMO_MODINFO_MAGIC) {
    lumo_dprintf("sections", "section %d has bad magic %08x, should be %08x\n", i, magic,
                 LUMO_MODINFO_MAGIC);
    return nullptr;
  }
  if (block_size > contents.size()) {
    lumo_dprintf("sections", "section %d holds %u bytes, its block claims %u\n", i,
                 unsigned(contents.size()), block_size);
    return nullptr;
  }
  lumo_dprintf("sections", "returning section info for section %d: \"%s\"\n", i, name);
  return reinterpret_cast<lumo_module_info_header *>(const_cast<uint8_t *>(base) +
                                                     virtual_address);
}

namespace {

// One step of start-up.  init runs at start, in table order; fini runs when
// the loader leaves for good, in the reverse order, unless the flags of
// the exit hold one of kept_by.  Either may be missing.
struct machine_step {
  const char *name;
  void (*init)(void);
  void (*fini)(void);
  int kept_by;
};

void find_module_info() { lumo_modbase = lumo_efi_find_module_info(); }

void lock_down_under_secure_boot() {
  if (lumo_efi_get_secureboot() == LUMO_SECUREBOOT_ENABLED) {
    lumo_lockdown();
    lumo_shim_lock_register();
  }
}

void stop_watchdog() {
  lumo_efi_system_table->boot_services->set_watchdog_timer(0, 0, 0, nullptr);
}

// The console comes up before the heap, so that a failure to make the heap
// can be read; the pages taken from the firmware go back last, after
// everything that may still use them.
constexpr machine_step steps[] = {
    {"pages", nullptr, lumo_efi_memory_fini, LUMO_LOADER_FLAG_KEEP_MEMORY},
    {"module info", find_module_info, nullptr, 0},
    {"console", lumo_console_init, lumo_console_fini, 0},
    {"heap", lumo_efi_mm_init, nullptr, 0},
    {"secure boot", lock_down_under_secure_boot, nullptr, 0},
    {"watchdog", stop_watchdog, nullptr, 0},
    {"disks", lumo_efidisk_init, lumo_efidisk_fini, 0},
    {"clock", lumo_tsc_init, nullptr, 0},
};

} // namespace

void lumo_machine_init(void) {
  for (const machine_step &step : steps)
    if (step.init)
      step.init();
}

void lumo_machine_fini(int flags) {
  if (!(flags & LUMO_LOADER_FLAG_NORETURN))
    return;
  for (size_t i = LUMO_ARRAY_SIZE(steps); i-- > 0;)
    if (steps[i].fini && !(flags & steps[i].kept_by))
      steps[i].fini();
}

void lumo_exit(void) {
  lumo_machine_fini(LUMO_LOADER_FLAG_NORETURN);
  lumo_efi_system_table->boot_services->exit(lumo_efi_image_handle, EFI_SUCCESS, 0,
                                             nullptr);
  for (;;)
    ;
}

void lumo_reboot(void) {
  lumo_machine_fini(LUMO_LOADER_FLAG_NORETURN | LUMO_LOADER_FLAG_KEEP_MEMORY);
  lumo_efi_system_table->runtime_services->reset_system(EFI_RESET_COLD, EFI_SUCCESS, 0,
                                                        nullptr);
  for (;;)
    ;
}

void lumo_machine_boot_location(char **device, char **path) {
  efi_loaded_image *image = lumo_efi_get_loaded_image(lumo_efi_image_handle);
  if (!image)
    return;
  *device = lumo_efidisk_get_device_name(image->device_handle);
  if (!*device && lumo_efi_net_config) {
    lumo_efi_net_config(image->device_handle, device, path);
    return;
  }
  *path = lumo_efi_get_filename(image->file_path);
  if (*path) {
    char *slash = lumo_strrchr(*path, '/');
    if (slash)
      *slash = 0;
  }
}
