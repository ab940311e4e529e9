// The chainloader command: another EFI application read from a file,
// handed to the firmware's image loader under a path on the firmware handle
// of the file's own device, and started by the boot function.  A new image is built
// apart from the loaded one and takes its place only after the loader core
// has unloaded the old one.
#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fwnic.h>
#include <lumo/guard.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>

#include "chain_internal.h"

using namespace lumo::chain;

namespace {

constexpr uint32_t page_shift = 12;
constexpr uint64_t page_mask = (1U << page_shift) - 1;
// A file must fit, rounded up to whole pages, in the 32-bit address space.
constexpr uint64_t largest_file = 0xffffffffULL - page_mask;

struct image_state {
  uint64_t pages_address;
  efi_uintn_t pages;
  efi_device_path_t *file_path;
  uint16_t *cmdline;
  efi_handle_t image_handle;
};

constinit image_state current = {};
constinit image_state pending = {};
constinit lumo_dl_t my_mod = nullptr;
constinit lumo_command_t cmd_chainloader = nullptr;

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

void release(image_state *s) {
  if (s->image_handle)
    boot_services()->unload_image(s->image_handle);
  if (s->pages_address)
    lumo_efi_free_pages(s->pages_address, s->pages);
  lumo_free(s->file_path);
  lumo_free(s->cmdline);
  *s = {};
}

lumo_err_t unload_image() {
  release(&current);
  lumo_dl_unref(my_mod);
  return LUMO_ERR_NONE;
}

lumo_err_t boot_image() {
  efi_uintn_t exit_data_size = 0;
  efi_char16_t *exit_data = nullptr;
  efi_status_t status =
      boot_services()->start_image(current.image_handle, &exit_data_size, &exit_data);
  lumo_err_t err = LUMO_ERR_NONE;
  if (status & EFI_ERROR_BIT)
    err = exit_data ? raise_exit_data(exit_data, exit_data_size)
                    : lumo_error(LUMO_ERR_BAD_OS, "unknown error");
  if (exit_data)
    boot_services()->free_pool(exit_data);
  lumo_loader_unset();
  return err;
}

lumo_err_t premature(const char *name) {
  if (lumo_errno == LUMO_ERR_NONE)
    lumo_error(LUMO_ERR_BAD_OS, "premature end of file %s", name);
  return lumo_errno;
}

// A network device's handle is the firmware card the server is reached
// through.
efi_handle_t net_handle(lumo_net *net) {
  lumo_net_network_level_address server{}, gateway{};
  lumo_net_network_level_interface *inf = nullptr;
  if (lumo_net_resolve_address(net->server, &server) != LUMO_ERR_NONE ||
      lumo_net_route_address(server, &gateway, &inf) != LUMO_ERR_NONE)
    return nullptr;
  efi_handle_t handle = lumo_fwnic_get_device_handle(inf->card);
  if (!handle)
    lumo_error(LUMO_ERR_BAD_DEVICE, "not a valid root device");
  return handle;
}

efi_handle_t root_handle(lumo_device_t dev) {
  if (dev->net && dev->net->server)
    return net_handle(dev->net);
  efi_handle_t handle = dev->disk ? lumo_efidisk_get_device_handle(dev->disk) : nullptr;
  if (!handle)
    lumo_error(LUMO_ERR_BAD_DEVICE, "not a valid root device");
  return handle;
}

// Reads the whole file into pages of its own in `pending`.
lumo_err_t read_file(lumo_file_t file, const char *name) {
  // A network file whose size the server did not tell cannot be placed.
  const uint64_t size = file->size;
  if (size == 0 || size == LUMO_FILE_SIZE_UNKNOWN)
    return premature(name);
  const uint64_t pages = size <= largest_file ? (size + page_mask) >> page_shift : 0;
  void *mem = pages ? lumo_efi_allocate_pages_real(
                          0, efi_uintn_t(pages), EFI_ALLOCATE_ANY_PAGES, EFI_LOADER_CODE)
                    : nullptr;
  if (!mem) {
    lumo_dprintf("chain", "Failed to allocate %u pages\n", unsigned(pages));
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  }
  pending.pages_address = uintptr_t(mem);
  pending.pages = efi_uintn_t(pages);
  lumo::load_progress progress(file, 0);
  if (lumo_file_read(file, mem, lumo_size_t(size)) != lumo_ssize_t(size))
    return premature(name);
  return LUMO_ERR_NONE;
}

// Hands the image inside the file to the firmware and gives it its device
// and load options.
lumo_err_t load_image(const uint8_t *file, uint32_t size, efi_handle_t device, int argc,
                      char **argv) {
  stretch image;
  lumo_err_t err = select_image(file, size, argv[0], &image);
  if (err != LUMO_ERR_NONE)
    return err;

  efi_status_t status = boot_services()->load_image(
      0, lumo_efi_image_handle, pending.file_path,
      const_cast<uint8_t *>(file + image.offset), image.size, &pending.image_handle);
  if (status != EFI_SUCCESS) {
    pending.image_handle = nullptr;
    if (status == EFI_OUT_OF_RESOURCES)
      return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of resources");
    return lumo_error(LUMO_ERR_BAD_OS, "cannot load image");
  }

  efi_loaded_image *loaded = lumo_efi_get_loaded_image(pending.image_handle);
  if (!loaded)
    return lumo_error(LUMO_ERR_BAD_OS, "no loaded image available");
  loaded->device_handle = device;

  if (argc > 1) {
    uint32_t bytes;
    pending.cmdline = make_load_options(argc - 1, argv + 1, &bytes);
    if (!pending.cmdline)
      return lumo_errno;
    loaded->load_options = pending.cmdline;
    loaded->load_options_size = bytes;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t load(lumo_file_t file, lumo_device_t dev, int argc, char **argv) {
  efi_handle_t device = root_handle(dev);
  if (!device)
    return lumo_errno;
  efi_device_path_t *device_path = lumo_efi_get_device_path(device);
  if (!device_path)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "not a valid root device");

  pending.file_path = build_file_path(device_path, argv[0]);
  if (!pending.file_path)
    return lumo_errno;
  lumo_printf("file path: ");
  lumo_efi_print_device_path(pending.file_path);

  lumo_err_t err = read_file(file, argv[0]);
  if (err != LUMO_ERR_NONE)
    return err;
  return load_image(reinterpret_cast<const uint8_t *>(uintptr_t(pending.pages_address)),
                    uint32_t(file->size), device, argc, argv);
}

// Opens the file named by argv[0] and loads the image.  The image's device
// is the one the file was read from (root when the name gives none), so
// that a chained loader looks for its own files there.
lumo_err_t load_file(int argc, char **argv) {
  lumo::file_handle file(lumo_file_open(argv[0], LUMO_FILE_TYPE_EFI_IMAGE));
  if (!file)
    return lumo_errno;
  return load(file.get(), file->device, argc, argv);
}

lumo_err_t cmd_chainloader_fn(lumo_command *, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "filename expected");
  // A loaded image keeps the reference until the loader core unloads it.
  lumo::module_ref ref(my_mod);
  pending = {};

  lumo_err_t err = load_file(argc, argv);
  if (err != LUMO_ERR_NONE) {
    release(&pending);
    return err;
  }

  // The loader core unloads the image loaded before, which releases what
  // `current` holds; only then does the new image move in.
  lumo_loader_set(boot_image, unload_image, 0);
  current = pending;
  pending = {};
  ref.keep();
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(chain) {
  my_mod = mod;
  cmd_chainloader =
      lumo_register_command_prio("chainloader", cmd_chainloader_fn, "FILE [ARG ...]",
                                 "Load another boot loader.", 0);
}

LUMO_MOD_FINI(chain) {
  if (cmd_chainloader)
    lumo_unregister_command(cmd_chainloader);
  cmd_chainloader = nullptr;
  my_mod = nullptr;
}
