// Shared by the parts of the Linux loader; not offered to other plug-ins.
// Offsets are those of the Linux x86 boot protocol's boot parameter block
// ("zero page"), all fields little-endian.
#ifndef LUMO_LOADER_I386_LINUX_INTERNAL_H
#define LUMO_LOADER_I386_LINUX_INTERNAL_H 1

#include <lumo/file.h>
#include <lumo/ramlayout.h>
#include <lumo/relocator.h>
#include <lumo/types.h>

namespace lumo::bzimage {

// The part of the parameter block this loader builds; the e820 table
// beyond it is written straight into the real-mode area at boot.
constexpr uint32_t params_size = 0x3FC;
// The header bytes read first: up to and including handover_offset.
constexpr uint32_t header_read_size = 0x268;

enum offset : uint32_t {
  EXT_MEM_K = 0x002,
  ORIG_VIDEO_PAGE = 0x004,
  ORIG_VIDEO_MODE = 0x006,
  ORIG_VIDEO_COLS = 0x007,
  ORIG_VIDEO_EGA_BX = 0x00A,
  ORIG_VIDEO_LINES = 0x00E,
  ORIG_VIDEO_IS_VGA = 0x00F,
  ORIG_VIDEO_POINTS = 0x010,
  LFB_WIDTH = 0x012,
  LFB_HEIGHT = 0x014,
  LFB_DEPTH = 0x016,
  LFB_BASE = 0x018,
  LFB_SIZE = 0x01C,
  LFB_LINELENGTH = 0x024,
  RED_SIZE = 0x026,
  RED_POS = 0x027,
  GREEN_SIZE = 0x028,
  GREEN_POS = 0x029,
  BLUE_SIZE = 0x02A,
  BLUE_POS = 0x02B,
  RSVD_SIZE = 0x02C,
  RSVD_POS = 0x02D,
  CL_MAGIC = 0x020,
  CL_OFFSET = 0x022,
  EFI_SYSTAB_OLD = 0x1B8,
  EFI_LOADER_SIGNATURE = 0x1C0,
  EFI_INFO_1 = 0x1C4,
  EFI_INFO_2 = 0x1C8,
  EFI_INFO_3 = 0x1CC,
  EFI_INFO_4 = 0x1D0,
  EFI_INFO_5 = 0x1D4,
  ALT_MEM_K = 0x1E0,
  E820_ENTRIES = 0x1E8,
  SECURE_BOOT = 0x1EC,
  SETUP_SECTS = 0x1F1,
  ROOT_DEV = 0x1FC,
  BOOT_FLAG = 0x1FE,
  JUMP = 0x200,
  HEADER = 0x202,
  VERSION = 0x206,
  TYPE_OF_LOADER = 0x210,
  LOADFLAGS = 0x211,
  CODE32_START = 0x214,
  RAMDISK_IMAGE = 0x218,
  RAMDISK_SIZE = 0x21C,
  HEAP_END_PTR = 0x224,
  CMD_LINE_PTR = 0x228,
  INITRD_ADDR_MAX = 0x22C,
  KERNEL_ALIGNMENT = 0x230,
  RELOCATABLE_KERNEL = 0x234,
  MIN_ALIGNMENT = 0x235,
  CMDLINE_SIZE = 0x238,
  PREF_ADDRESS = 0x258,
  INIT_SIZE = 0x260,
  E820_TABLE = 0x2D0,
};

constexpr uint32_t e820_entry_size = 20;
constexpr uint32_t e820_max_entries = 128;
// A page that takes the e820 table holds at least this many bytes.
constexpr uint32_t e820_table_end = E820_TABLE + e820_max_entries * e820_entry_size;

constexpr uint8_t LOADED_HIGH = 0x01;
constexpr uint8_t QUIET_FLAG = 0x20;
constexpr uint8_t CAN_USE_HEAP = 0x80;

// What the checks of a kernel header found and the placement it asks for.
struct kernel_info {
  uint16_t version;
  uint32_t setup_sects;    // 0 in the header is taken as 4
  uint32_t setup_size;     // setup_sects * 512
  uint32_t prot_file_size; // the protected-mode part in the file
  uint32_t header_end;     // the header's extent, from the byte at 0x201
  uint32_t cmdline_max;    // the longest command line, terminator included
  unsigned align;          // bit number of the kernel's alignment
  unsigned min_align;
  bool relocatable;
  uint32_t kernel_size;  // what the placed kernel needs
  uint32_t kernel_space; // reserved above the target, page-aligned
  uint32_t pref_address;
  uint32_t code32_start;
  uint32_t initrd_addr_max; // highest ramdisk byte, at most 0x37FFFFFF
};

// Checks the first header_read_size bytes of a file of file_size bytes
// and derives the kernel's layout.
lumo_err_t check_header(const uint8_t *header, uint64_t file_size, const char *filename,
                        kernel_info *info);

// Fills the fields this loader sets in a parameter block that holds the
// copied setup header: kernel_target is where the protected-mode part
// goes, align the alignment it was placed with.
void fill_params(uint8_t *params, const kernel_info &info, uint32_t kernel_target,
                 unsigned align);

// The video fields for a kernel that takes over no framebuffer.
void set_no_video(uint8_t *params);
// Sets the mode `gfxpayload' asks for and hands the framebuffer to the
// kernel, or boots it blind.
void set_video(uint8_t *params);

// The memory limit of a "mem=" argument's value in bytes; 0 for none.
uint32_t parse_mem_limit(const char *value);

// Appends a memory range to the e820 table of a parameter block page
// (e820_table_end bytes at least), extending the last entry when the range
// continues it with the same type; ranges beyond the table's capacity are
// dropped.
void e820_add(uint8_t *page, uint64_t addr, uint64_t size, lumo_memory_type_t type);

// The firmware map's place in the parameter block, by header version.
void set_efi_memory_map(uint8_t *params, uint16_t version, uint32_t map_addr,
                        uint32_t map_size, uint32_t desc_size, uint32_t desc_version);

// Reads size bytes from the file's offset into buf, in as few requests as
// the file layer allows; false when fewer came.
bool read_full(lumo_file_t file, void *buf, uint64_t size);

// The loaded kernel.
struct kernel_state {
  int loaded;
  kernel_info info;
  uint8_t params[params_size]; // the working copy of the parameter block
  struct lumo_relocator *rel;  // every placement of this kernel
  uint8_t *prot_mode_mem;      // where the protected-mode part is now
  uint32_t prot_mode_target;   // and where it will run
  uint8_t *initrd_mem;
  uint32_t initrd_target;
  uint32_t real_mode_need; // the real-mode chunk, once placed at boot
  lumo_relocator_chunk_t real_mode_chunk;
  char *cmdline;      // info.cmdline_max + 1 bytes
  uint32_t mem_limit; // from "mem=", 0 for none
};

extern kernel_state current;

// The real-mode area of a prepared boot and the registers for the jump.
struct handoff {
  uint8_t *area;      // writable; the parameter block at offset 0
  uint32_t target;    // where the area will be
  uint32_t real_size; // the firmware map follows at this offset
  uint32_t cmdline_offset;
  lumo_relocator32_state state;
};

// Everything of a boot up to the jump: the real-mode area is placed and
// filled and the firmware's boot services have ended.
lumo_err_t prepare_boot(handoff *out);

} // namespace lumo::bzimage

#endif
