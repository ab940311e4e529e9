// The linux and initrd commands: a bzImage read and placed through the
// relocator, its parameter block prepared, and the boot function registered
// with the loader core.  A new kernel is built apart from the loaded one and
// takes its place only once the loader core has unloaded the old one.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/guard.h>
#include <lumo/initrd.h>
#include <lumo/linux.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/relocator.h>
#include <lumo/safemath.h>
#include <lumo/writer.h>

#include "linux_internal.h"

namespace lumo::bzimage {
// Turns a bzImage into state the loader core can boot. The linux command fills `pending` with a
// relocator chunk, the parameter block and the command line, then moves it into `current`. The
// initrd command adds a chunk to that same relocator and records it in the same parameter block,
// so it has to follow linux and be repeated after each new kernel. Booting goes through
// prepare_boot and the 32-bit relocator. A reference on the module is held for as long as a kernel
// is loaded.
constinit kernel_state current = {};
} // namespace lumo::bzimage

using namespace lumo::bzimage;

namespace {

constexpr char boot_image[] = "BOOT_IMAGE=";
constexpr lumo_size_t boot_image_len = sizeof boot_image - 1;
constexpr uint32_t relocated_kernel_min = 0x1000000;
// Kept free between the end of the ramdisk and its upper limit.
constexpr uint32_t initrd_gap = 0x10000;
constexpr uint16_t ramdisk_root_dev = 0x0100;

constinit kernel_state pending = {};
constinit lumo_dl_t my_mod = nullptr;
constinit lumo_command_t cmd_linux = nullptr;
constinit lumo_command_t cmd_initrd = nullptr;

// An error already raised by the read is kept; the message is only for a file that simply ended.
lumo_err_t premature(const char *name) {
  if (lumo_errno == LUMO_ERR_NONE)
    lumo_error(LUMO_ERR_BAD_OS, "premature end of file %s", name);
  return lumo_errno;
}

// Leaves the relocator in place: the next load_kernel or the module's end releases it. Clearing
// `loaded` makes the initrd command refuse to work.
lumo_err_t unload_kernel() {
  lumo_dl_unref(my_mod);
  current.loaded = 0;
  lumo_free(current.cmdline);
  current.cmdline = nullptr;
  return LUMO_ERR_NONE;
}

lumo_err_t boot_kernel() {
  handoff h;
  lumo_err_t err = prepare_boot(&h);
  if (err != LUMO_ERR_NONE)
    return err;
  return lumo_relocator32_boot(current.rel, h.state, 0);
}

// The kernel's place: exactly where it asks to be, or for a relocatable
// kernel anywhere above 16 MiB at the largest alignment that works.
lumo_err_t place_kernel(kernel_state *k, lumo_relocator_chunk_t *chunk, unsigned *align) {
  const kernel_info &info = k->info;
  auto size = uint32_t(lumo::page_up(uint64_t(info.kernel_size ? info.kernel_size : 1)));
  *align = info.align;
  if (!info.relocatable)
    return lumo_relocator_alloc_chunk_addr(k->rel, chunk, info.pref_address, size);

  lumo_err_t err = lumo_relocator_alloc_chunk_align(k->rel, chunk, info.pref_address,
                                                    info.pref_address, size, 1,
                                                    LUMO_RELOCATOR_PREFERENCE_LOW, 1);
  for (int a = int(info.align); err != LUMO_ERR_NONE && a >= int(info.min_align); a--) {
    lumo_errno = LUMO_ERR_NONE;
    *align = unsigned(a);
    err = lumo_relocator_alloc_chunk_align(k->rel, chunk, relocated_kernel_min, 0U - size,
                                           size, uint32_t(1) << a,
                                           LUMO_RELOCATOR_PREFERENCE_LOW, 1);
  }
  return err;
}

// Starts at 1 because argv[0] is the kernel's file name. Both words are compared as prefixes, and
// the last "mem=" wins.
void scan_arguments(kernel_state *k, int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (lumo_strncmp(argv[i], "mem=", 4) == 0)
      k->mem_limit = parse_mem_limit(argv[i] + 4);
    if (lumo_strncmp(argv[i], "quiet", 5) == 0)
      k->params[LOADFLAGS] |= QUIET_FLAG;
  }
}

// Builds the new kernel in `pending`; *released tells whether the loaded
// kernel's placements are gone.
lumo_err_t load_kernel(lumo_file_t file, int argc, char **argv, bool *released) {
  kernel_state *k = &pending;
  *k = {};

  uint8_t header[header_read_size];
  if (lumo_file_read(file, header, sizeof header) != lumo_ssize_t(sizeof header))
    return premature(argv[0]);
  lumo_err_t err = check_header(header, file->size, argv[0], &k->info);
  if (err != LUMO_ERR_NONE)
    return err;
  const kernel_info &info = k->info;

  if (current.rel) {
    // The new kernel and its ramdisk mostly land where these were.
    lumo_relocator_unload_for_reuse(current.rel);
    current.rel = nullptr;
    current.prot_mode_mem = nullptr;
    current.initrd_mem = nullptr;
    current.real_mode_chunk = nullptr;
    *released = true;
  }
  k->rel = lumo_relocator_new();
  if (!k->rel)
    return lumo_errno;
  lumo_relocator_chunk_t chunk;
  unsigned align;
  err = place_kernel(k, &chunk, &align);
  if (err != LUMO_ERR_NONE)
    return err;
  k->prot_mode_mem = static_cast<uint8_t *>(get_virtual_current_address(chunk));
  k->prot_mode_target = get_physical_target_address(chunk);
  lumo_dprintf("linux", "prot_mode_mem = %p, prot_mode_target = %lx, prot_size = %x\n",
               k->prot_mode_mem, (unsigned long)k->prot_mode_target, info.prot_file_size);

  // The setup header reaches as far as its jump says; what lies beyond the
  // bytes read already comes from the file.
  uint32_t have = info.header_end < header_read_size ? info.header_end : header_read_size;
  lumo_memmove(k->params + SETUP_SECTS, header + SETUP_SECTS, have - SETUP_SECTS);
  if (info.header_end > have &&
      !read_full(file, k->params + have, info.header_end - have))
    return premature(argv[0]);
  fill_params(k->params, info, k->prot_mode_target, align);

  if (lumo_file_seek(file, info.setup_size + 512) == LUMO_UINT64_MAX)
    return lumo_errno;
  lumo_dprintf("linux", "bzImage, setup=0x%x, size=0x%x\n", info.setup_size,
               info.prot_file_size);

  scan_arguments(k, argc, argv);

  k->cmdline = static_cast<char *>(lumo_zalloc(info.cmdline_max + 1));
  if (!k->cmdline)
    return lumo_errno;
  lumo_memmove(k->cmdline, boot_image, boot_image_len);
  err = lumo_create_loader_cmdline(argc, argv, k->cmdline + boot_image_len,
                                   info.cmdline_max - boot_image_len,
                                   LUMO_VERIFY_KERNEL_CMDLINE);
  if (err != LUMO_ERR_NONE)
    return err;

  lumo::load_progress progress(file, k->params[LOADFLAGS] & QUIET_FLAG);
  if (!read_full(file, k->prot_mode_mem, info.prot_file_size))
    return premature(argv[0]);
  return LUMO_ERR_NONE;
}

void drop_pending() {
  lumo_relocator_unload(pending.rel);
  lumo_free(pending.cmdline);
  pending = {};
}

// Opens the kernel file named by argv[0] and builds the new kernel from it.
lumo_err_t load_kernel_file(int argc, char **argv, bool *released) {
  lumo::file_handle file(lumo_file_open(argv[0], LUMO_FILE_TYPE_LINUX_KERNEL));
  if (!file)
    return lumo_errno;
  return load_kernel(file.get(), argc, argv, released);
}

lumo_err_t cmd_linux_fn(lumo_command *, int argc, char **argv) {
  // A loaded kernel keeps the reference until the loader core unloads it.
  lumo::module_ref ref(my_mod);
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "filename expected");

  bool released = false;
  lumo_err_t err = load_kernel_file(argc, argv, &released);
  if (err != LUMO_ERR_NONE) {
    drop_pending();
    // The loaded kernel lost its placements: it must not be booted.
    if (released && current.loaded)
      lumo_loader_unset();
    return err;
  }

  // The loader core unloads the kernel loaded before, which frees what
  // `current` holds; only then does the new kernel move in.
  lumo_loader_set(boot_kernel, unload_kernel, 0);
  current = pending;
  current.loaded = 1;
  pending = {};
  ref.keep();
  return LUMO_ERR_NONE;
}

lumo_err_t load_initrd(lumo_initrd_context *ctx, char **argv) {
  uint32_t size = lumo_get_initrd_size(ctx);
  uint64_t aligned = lumo::page_up(uint64_t(size ? size : 1));
  uint64_t highest = current.info.initrd_addr_max;
  if (current.mem_limit && current.mem_limit < highest)
    highest = current.mem_limit;
  uint64_t lowest = uint64_t(current.prot_mode_target) + current.info.kernel_space;
  if (aligned + initrd_gap > highest)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "the initrd is too big");
  uint64_t top = (highest - aligned - initrd_gap) & ~uint64_t(lumo::page_size - 1);
  if (lowest > top)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "the initrd is too big");

  lumo_relocator_chunk_t chunk;
  lumo_err_t err = lumo_relocator_alloc_chunk_align(
      current.rel, &chunk, uint32_t(lowest), uint32_t(top), uint32_t(aligned),
      lumo::page_size, LUMO_RELOCATOR_PREFERENCE_HIGH, 1);
  if (err != LUMO_ERR_NONE)
    return err;
  auto *mem = static_cast<uint8_t *>(get_virtual_current_address(chunk));
  uint32_t target = get_physical_target_address(chunk);

  ctx->quiet = current.params[LOADFLAGS] & QUIET_FLAG;
  err = lumo_initrd_load(ctx, argv, mem);
  if (err != LUMO_ERR_NONE)
    return err;
  current.initrd_mem = mem;
  current.initrd_target = target;
  lumo_dprintf("linux", "Initrd, addr=0x%x, size=0x%x\n", target, size);
  lumo::writer params(current.params, params_size);
  params.at(ROOT_DEV).put_u16le(ramdisk_root_dev);
  params.at(RAMDISK_IMAGE).put_u32le(target);
  params.at(RAMDISK_SIZE).put_u32le(size);
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_initrd_fn(lumo_command *, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "filename expected");
  // Also refuses after another loader has taken over, because lumo_loader_set ran unload_kernel
  // then.
  if (!current.loaded)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "you need to load the kernel first");

  lumo_initrd_context ctx = {};
  lumo_err_t err = lumo_initrd_init(argc, argv, &ctx);
  if (err != LUMO_ERR_NONE)
    return err;
  err = load_initrd(&ctx, argv);
  // After a failure in lumo_initrd_load the context is already closed, and this call returns at
  // once.
  lumo_initrd_close(&ctx);
  return err;
}

} // namespace

LUMO_MOD_INIT(linux) {
  my_mod = mod;
  cmd_linux = lumo_register_command_prio("linux", cmd_linux_fn, "FILE [ARG ...]",
                                         "Load Linux.", 0);
  cmd_initrd =
      lumo_register_command_prio("initrd", cmd_initrd_fn, "FILE ...", "Load initrd.", 0);
}

LUMO_MOD_FINI(linux) {
  if (cmd_linux)
    lumo_unregister_command(cmd_linux);
  if (cmd_initrd)
    lumo_unregister_command(cmd_initrd);
  cmd_linux = nullptr;
  cmd_initrd = nullptr;
  // Releases what unload_kernel leaves behind.
  lumo_relocator_unload(current.rel);
  current = {};
  my_mod = nullptr;
}
