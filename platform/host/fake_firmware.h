// A fake UEFI firmware for the 32-bit host build: a system table with boot
// and runtime services, console protocols over a screen model and a key
// queue, a handle database, memory backed by a host buffer, firmware
// variables, a clock, ACPI tables and a simulated port space.  The kernel's
// firmware-facing code runs against it unchanged: on IA-32 the firmware
// calling convention is plain cdecl.
//
// Lifetime.  lumo_host_firmware_reset() builds a fresh firmware from a
// config and points lumo_efi_system_table and lumo_efi_image_handle at it.
// The tables and protocol interfaces keep their addresses across resets, so
// a pointer the kernel cached stays usable; handles do not survive a reset
// (a stale one is refused as invalid).  Pool memory survives resets too and
// can be freed after one.
//
// Memory.  "Physical" addresses are host addresses.  The firmware's memory
// is one host buffer mapped at LUMO_HOST_MEMORY_BASE (above 1 MiB, below
// the sanitizer's shadow) so that addresses are the same in every run.  A
// range of the map is backed when it lies inside that buffer, or inside the
// low memory of config.low_memory; other ranges
// (say, below 1 MiB or above 4 GiB) can be described and allocated but must
// not be touched.  Pool allocations come from the host heap.
//
// Misuse.  Calling a boot service after ExitBootServices succeeded is a
// violation: it is counted and handed to config.on_violation (default: a
// message on stderr and abort()).  The call then fails with EFI_UNSUPPORTED.
// Boot services the loader does not use are null.
//
// Variables.  They live in memory, from the reset on; the firmware's own
// (OsIndicationsSupported) are there from the start and refuse writes with
// EFI_WRITE_PROTECTED.
//
// Ending a run.  Boot services' Exit and runtime services' ResetSystem end
// the emulated run.  They first call config.on_end when set.  Then, inside
// lumo_host_run(), they longjmp back out of it; outside of one they end the
// process with _exit(LUMO_HOST_EXIT_OUTSIDE_RUN), whatever the status, so
// that an unplanned stop never looks like success.  A test can end
// a run from a callback (the idle hook, say) with lumo_host_stop_run().
// Because the way out is longjmp, the body given to lumo_host_run() must not
// keep objects with destructors alive across the call that ends the run.
//
// Disks.  Each of config.block_devices gets a handle with a device path
// and Block I/O over an image file or over memory.  As the firmware's
// partition driver does, the fake gives every partition of a device a child
// handle of its own: its path is the device's with a hard-drive node
// appended, its Block I/O covers the partition, LBA 0 being the
// partition's first block.  GPT entries and MBR primaries get one each (a
// protective MBR gets none); the logical partitions of an extended MBR
// partition hang below the extended partition's handle, a hard-drive node
// under a hard-drive node, with starts counted from the start of the disk.
// On a device of 2048-byte blocks without a GPT, each boot image of an El
// Torito catalog gets a child with a CD-ROM node instead of the MBR's
// partitions.  The tables are read once, at reset, without checksums.  Transfers behave
// as the UEFI specification says: a MediaId other than the medium's
// current one fails with EFI_MEDIA_CHANGED, a missing medium with
// EFI_NO_MEDIA, a buffer that is not a whole number of blocks with
// EFI_BAD_BUFFER_SIZE, blocks past LastBlock or a buffer not aligned to
// IoAlign with EFI_INVALID_PARAMETER, a write to read-only media with
// EFI_WRITE_PROTECTED.  Block I/O interfaces live until the next reset.
//
// Keys.  The console input reads a queue of keys.  When it is empty, a read
// first calls config.idle (when set); the hook may push keys, stop the run,
// or do nothing, in which case the read reports no key (EFI_NOT_READY).
//
// Ports.  lumo_inb() and friends reach a simulated port space.  Time there
// is counted in accesses, so that runs are deterministic: each read of port
// 0x61 while the channel-2 gate is open advances PIT channel 2 by one input
// tick (its output, bit 5, rises when the programmed count has run down),
// and each read of the PM timer port advances that 24-bit counter by
// config.pm_ticks_per_read.  PCI configuration mechanism 1 (0xcf8/0xcfc)
// reaches the functions of config.pci; the UARTs of fake_serial.h sit where
// tests put them.  Other ports read as all ones and
// ignore writes; writes to every port are logged.
#ifndef LUMO_PLATFORM_HOST_FAKE_FIRMWARE_H
#define LUMO_PLATFORM_HOST_FAKE_FIRMWARE_H

#include <lumo/efi/api.h>
#include <lumo/efi/graphics.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define LUMO_HOST_EXIT_OUTSIDE_RUN 86
#define LUMO_HOST_MEMORY_BASE 0x01000000U
#define LUMO_HOST_MEMORY_LIMIT 0x20000000U
// The lowest address Linux lets a process map by default (vm.mmap_min_addr).
#define LUMO_HOST_LOW_MEMORY_BASE 0x10000U
#define LUMO_HOST_LOW_MEMORY_END 0xA0000U

struct lumo_host_memory_range {
  uint32_t type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
};

struct lumo_host_text_mode {
  uint32_t columns;
  uint32_t rows;
};

struct lumo_host_key {
  uint16_t scan_code;
  efi_char16_t unicode_char;
  uint32_t shift_state; // EFI_SHIFT_STATE_VALID | ..., or 0 for none
  uint8_t toggle_state;
};

// One PCI function and its 256-byte configuration space.
struct lumo_host_pci_function {
  uint8_t bus;
  uint8_t device;
  uint8_t function;
  uint8_t config[256];
};

// A PE32 image mapped as firmware maps it: sections at their RVAs in one
// zeroed, section-aligned buffer, base relocations applied.
class lumo_host_pe_image {
public:
  lumo_host_pe_image(uint8_t *base, uint32_t size, uint32_t entry_rva)
      : base_(base), size_(size), entry_rva_(entry_rva) {}
  ~lumo_host_pe_image();
  lumo_host_pe_image(const lumo_host_pe_image &) = delete;
  lumo_host_pe_image &operator=(const lumo_host_pe_image &) = delete;

  uint8_t *base() const { return base_; }
  uint32_t size() const { return size_; }
  uint32_t entry_rva() const { return entry_rva_; }

private:
  uint8_t *base_;
  uint32_t size_;
  uint32_t entry_rva_;
};

// Maps a PE32 file.  Returns none with a message in *error when the file is
// not a PE32 image this loader can map.
std::unique_ptr<lumo_host_pe_image>
lumo_host_load_pe_image(const std::vector<uint8_t> &file, std::string *error);

enum class lumo_host_end_kind { exit, reset, stopped };

struct lumo_host_end {
  lumo_host_end_kind kind;
  efi_status_t status; // Exit's or ResetSystem's status
  uint32_t reset_type; // for a reset
  // A reset after which the firmware starts into its setup: OsIndications
  // asks for it and OsIndicationsSupported offers it.
  bool into_setup = false;
};

// Device path bytes (end node included) of file-path nodes, one per text,
// e.g. lumo_host_file_path({"\\EFI\\BOOT\\BOOTIA32.EFI"}).
std::vector<uint8_t> lumo_host_file_path(std::initializer_list<std::string_view> nodes);

// Device path nodes, each without an end node, and a path of them with its
// end node, e.g. the second SATA port of a Q35 machine:
//   lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2),
//                          lumo_host_sata_node(1)})
using lumo_host_node = std::vector<uint8_t>;
std::vector<uint8_t> lumo_host_device_path(std::initializer_list<lumo_host_node> nodes);
lumo_host_node lumo_host_acpi_node(uint32_t hid, uint32_t uid);
lumo_host_node lumo_host_pci_root_node(); // Acpi(PNP0A03,0)
lumo_host_node lumo_host_pci_node(uint8_t device, uint8_t function);
lumo_host_node lumo_host_sata_node(uint16_t port);
// map_type 1 (MBR) with signature_type 1 (32-bit disk signature) or 2 (GUID)
lumo_host_node lumo_host_hard_drive_node(uint32_t number, uint64_t start, uint64_t size,
                                         const uint8_t (&signature)[16], uint8_t map_type,
                                         uint8_t signature_type);
lumo_host_node lumo_host_cdrom_node(uint32_t boot_entry, uint64_t start, uint64_t size);
lumo_host_node lumo_host_mac_node(const uint8_t (&mac)[6]);
lumo_host_node lumo_host_vendor_media_node(const efi_guid_t &guid,
                                           const std::vector<uint8_t> &data);
// Any node: the header and then the bytes of body.
lumo_host_node lumo_host_node_of(uint8_t type, uint8_t subtype,
                                 const std::vector<uint8_t> &body);
// The path up to the end node; node lists and paths concatenate as vectors.
lumo_host_node lumo_host_path_nodes(const std::vector<uint8_t> &path);

// A disk behind a Block I/O handle.  Its blocks come from an image file
// (read with pread, written with pwrite unless read_only) or, when file is
// empty, from memory, which the firmware copies and may write.
struct lumo_host_block_device {
  std::vector<uint8_t> device_path; // end node included
  std::string file;
  std::vector<uint8_t> memory;
  uint32_t block_size = 512;
  uint32_t io_align = 0; // 0 or 1: none
  uint32_t media_id = 1;
  bool removable = false;
  bool present = true;
  bool read_only = false;
  bool logical_partition = false; // what the media record says
  // LastBlock as reported; by default the last whole block of the
  // contents.  Blocks past the contents read as zeros; writes there are
  // dropped.
  bool last_block_given = false;
  uint64_t last_block = 0;
  bool partition_handles = true;    // child handles for the partitions
  std::vector<uint64_t> bad_blocks; // transfers touching one fail with EFI_DEVICE_ERROR
};

// A mode of the Graphics Output Protocol.
struct lumo_host_video_mode {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format = EFI_GOT_BGRA8;
  efi_gop_pixel_bitmask masks = {}; // for EFI_GOT_BITMASK
  uint32_t pixels_per_scanline = 0; // 0: the width
};

// A network interface behind a Simple Network handle.  Frames go to and
// come from a tap device when tap names one (opened inside the network
// namespace netns when that is given), else to a list the test reads and
// from a queue the test fills.  Transmit, Receive and GetStatus behave as
// UEFI defines them: a frame larger than the receive buffer
// stays queued and Receive reports EFI_BUFFER_TOO_SMALL with the size
// needed; a transmitted buffer comes back through GetStatus after
// recycle_after further calls (UINT32_MAX: never), and one still in
// flight is refused by Transmit as a driver's fault.
struct lumo_host_network_card {
  // End node included; a firmware's ends in the MAC node (lumo_host_mac_node).
  std::vector<uint8_t> device_path;
  uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
  uint32_t max_packet_size = 1500;
  uint32_t state = 0; // Stopped, Started or Initialized
  uint32_t receive_filter_mask = 0x1f;
  std::string tap;
  std::string netns;
  // Children with the interface's path and an IPv4 or an IPv6 node, each with a Simple
  // Network of its own, as the firmware's network stack makes them.
  bool protocol_children = false;
  uint32_t recycle_after = 0;
  // PXE Base Code on the IPv4 child (made when pxe is set): the mode's
  // acknowledgement and proxy offer.
  bool pxe = false;
  bool pxe_ipv6 = false;
  bool pxe_ack_received = true;
  std::vector<uint8_t> dhcp_ack;
  std::vector<uint8_t> proxy_offer;
};

struct lumo_host_firmware_config {
  // Memory.  An empty map gets the default layout over the buffer: boot
  // services data, conventional memory, ACPI reclaim and runtime data.
  uint32_t memory_size = 64U << 20;
  std::vector<lumo_host_memory_range> memory_map;
  // Conventional memory from LUMO_HOST_LOW_MEMORY_BASE to 640 KiB, as a PC
  // has below its adapter area, added to either layout and backed by a
  // host mapping at those very addresses (where real-mode code and data of
  // a booted kernel go).
  bool low_memory = false;
  uint32_t descriptor_size = 48; // what the firmware reports; 0 is allowed
  // AllocateAnyPages and AllocateMaxAddress take the lowest fitting range
  // instead of the highest.
  bool lowest_first = false;
  // ExitBootServices finds the map changed (a firmware event allocated
  // memory) this many times before it accepts a key.
  unsigned map_changes_before_exit = 0;
  // Called when ExitBootServices has succeeded; it may end the run.
  std::function<void()> on_exit_boot_services;

  std::u16string vendor = u"LUMO host firmware";
  uint32_t firmware_revision = 0x10000;

  // The loader image: its file path (device path bytes, empty for none),
  // the device path of its device handle (empty: no device handle) and the
  // mapped image (none: a zeroed page).
  std::vector<uint8_t> image_file_path =
      lumo_host_file_path({"\\EFI\\BOOT\\BOOTIA32.EFI"});
  std::vector<uint8_t> image_device_path;
  const lumo_host_pe_image *image = nullptr;
  // When image_disk is a block device's index, the image's device handle
  // is that device's handle, or with image_partition > 0 the handle of
  // that partition (the firmware's 1-based number), and image_device_path
  // is not used.
  int image_disk = -1;
  unsigned image_partition = 0;

  std::vector<lumo_host_block_device> block_devices;

  std::vector<lumo_host_network_card> network_cards;
  // When image_network is a card's index, the image's device handle is
  // that card's IPv4 child (as after a PXE boot).
  int image_network = -1;

  // Console.
  std::vector<lumo_host_text_mode> text_modes = {{80, 25}};
  std::u16string unsupported_chars;            // TestString refuses these
  bool text_input_ex = true;                   // install Simple Text Input Ex
  bool console_control = false;                // install the console-control protocol
  uint32_t console_mode = EFI_SCREEN_GRAPHICS; // its initial screen mode
  std::function<void()> idle;
  // Called after each console output call that may change what the screen
  // shows: text, clearing, mode, attribute, cursor place or visibility.
  std::function<void()> console_changed;

  // Graphics.  With modes, a handle offers the Graphics Output Protocol
  // over a screen model in host memory (mode video_mode at start), and the
  // EDID Active and Discovered protocols when their bytes are given.
  std::vector<lumo_host_video_mode> video_modes;
  uint32_t video_mode = 0;
  std::vector<uint8_t> edid_active;
  std::vector<uint8_t> edid_discovered;
  bool video_to_video_fails = false; // Blt refuses to move pixels on the screen

  // Published as the read-only global variable OsIndicationsSupported
  // (boot-service and runtime access); 0 publishes none.
  uint64_t os_indications_supported = EFI_OS_INDICATIONS_BOOT_TO_FW_UI;

  // Time.  Stall advances the clock and returns stall_status.
  efi_time time = {2024, 1, 1, 0, 0, 0, 0, 0, 0x7ff, 0, 0};
  efi_status_t stall_status = EFI_SUCCESS;

  // ACPI: root pointers of version 1 and/or 2, an RSDT (v1 and v2) and an
  // XSDT (v2) listing a FADT whose PM timer field is pm_timer_port.
  bool acpi_v1 = false;
  bool acpi_v2 = false;
  bool acpi_v2_without_rsdt = false; // the v2 pointer names only the XSDT
  uint16_t pm_timer_port = 0x608;

  // Port space.
  bool pit = true;                // without one, port 0x61 reads 0xff
  uint32_t pm_ticks_per_read = 1; // 0: a stuck timer
  uint32_t pm_timer_start = 0;
  std::vector<lumo_host_pci_function> pci;

  std::function<void(const std::string &)> on_violation;
  std::function<void(const lumo_host_end &)> on_end;
};

void lumo_host_firmware_reset(const lumo_host_firmware_config *config);

// Runs body; returns the way the run ended, or none when body returned.
std::unique_ptr<lumo_host_end> lumo_host_run(const std::function<void()> &body);
[[noreturn]] void lumo_host_stop_run();

unsigned lumo_host_violations();
bool lumo_host_boot_services_exited();

// Handles.
efi_handle_t lumo_host_new_handle();
void lumo_host_install_protocol(efi_handle_t handle, const efi_guid_t &guid,
                                void *interface);
efi_loaded_image *lumo_host_loaded_image();

// Memory.
uint8_t *lumo_host_memory_base();
std::vector<lumo_host_memory_range> lumo_host_memory_ranges();
uint64_t lumo_host_allocated_pages(); // handed out by AllocatePages, not freed
efi_uintn_t lumo_host_map_key();
size_t lumo_host_pool_blocks(); // pool blocks not freed, all resets

// Variables.  A planted variable may be empty, which SetVariable cannot do.
void lumo_host_plant_variable(const char *name, const efi_guid_t &guid,
                              uint32_t attributes, const std::vector<uint8_t> &data);
bool lumo_host_read_variable(const char *name, const efi_guid_t &guid,
                             std::vector<uint8_t> *data, uint32_t *attributes);

// Clock, stalls and the watchdog.
efi_time lumo_host_time();
const std::vector<efi_uintn_t> &lumo_host_stalls();
struct lumo_host_watchdog {
  bool set;
  efi_uintn_t timeout;
  uint64_t code;
};
lumo_host_watchdog lumo_host_watchdog_state();

// Console output: the screen as UTF-8 lines without trailing blanks, one
// cell's attribute, and everything OutputString was given, as UTF-8.
std::vector<std::string> lumo_host_screen_lines();
uint8_t lumo_host_screen_attribute(unsigned column, unsigned row);
lumo_host_text_mode lumo_host_screen_size(); // of the current mode
struct lumo_host_cursor {
  unsigned column;
  unsigned row;
  bool visible;
};
lumo_host_cursor lumo_host_screen_cursor();
const std::string &lumo_host_console_log();
uint32_t lumo_host_console_mode(); // the console-control screen mode

// Graphics: the current mode's number, the SetMode calls since the
// reset, the rows block transfers wrote, and a pixel of the screen as 0xRRGGBB.
uint32_t lumo_host_video_mode_number();
unsigned lumo_host_video_set_mode_calls();
unsigned lumo_host_video_blt_rows(); // rows Blt wrote to the screen since the reset
uint32_t lumo_host_video_pixel(unsigned x, unsigned y);
// The framebuffer of the current mode (none for a block-transfer-only one).
uint8_t *lumo_host_video_framebuffer();

// Console input.
void lumo_host_push_key(const lumo_host_key &key);
void lumo_host_type(std::string_view utf8); // '\n' types Enter
void lumo_host_press_enter();
size_t lumo_host_pending_keys();

// Block devices by config index.  Partition handles in the order made;
// the logical partitions of an extended one follow it.  A partition's
// number is the firmware's (the extended partition's logical ones number
// on from its own), a boot image's its entry's, from 1.
efi_handle_t lumo_host_block_handle(size_t device);
std::vector<efi_handle_t> lumo_host_partition_handles(size_t device);
efi_handle_t lumo_host_partition_handle(size_t device, unsigned number);
// The blocks of a memory-backed device as they are now.
const std::vector<uint8_t> &lumo_host_block_contents(size_t device);
// A new medium: the next transfer on the device finds it, fails with
// EFI_MEDIA_CHANGED and gives the medium a new MediaId and LastBlock.
void lumo_host_change_media(size_t device, const std::vector<uint8_t> &contents);
void lumo_host_remove_media(size_t device); // no medium from now on
struct lumo_host_block_transfer {
  efi_handle_t handle;
  bool write;
  uint64_t lba;
  efi_uintn_t size;
  uintptr_t buffer;
  efi_status_t status;
};
// Every ReadBlocks and WriteBlocks call since the reset.
const std::vector<lumo_host_block_transfer> &lumo_host_block_transfers();

// Network cards by config index.
efi_handle_t lumo_host_network_handle(size_t card);
void lumo_host_network_push_frame(size_t card, const std::vector<uint8_t> &frame);
// Frames transmitted through a card without a tap device, in order.
const std::vector<std::vector<uint8_t>> &lumo_host_network_sent(size_t card);
uint32_t lumo_host_network_state(size_t card);
uint32_t lumo_host_network_filters(size_t card);
// The multicast addresses the card receives, 6 bytes each.
std::vector<std::vector<uint8_t>> lumo_host_network_multicast(size_t card);
// Whether the card's Simple Network is held by an exclusive opening now.
bool lumo_host_network_exclusive(size_t card);
// Every ConnectController call since the reset: the handle and whether
// it was recursive.
const std::vector<std::pair<efi_handle_t, bool>> &lumo_host_connects();

// ACPI tables by signature ("RSDT", "XSDT", "FACP"), none when absent.
const void *lumo_host_acpi_table(const char *signature);

// Port space.
struct lumo_host_port_write {
  uint16_t port;
  uint8_t width;
  uint32_t value;
};
const std::vector<lumo_host_port_write> &lumo_host_port_writes();
uint64_t lumo_host_port_reads(uint16_t port);
uint8_t *lumo_host_pci_config(uint8_t bus, uint8_t device, uint8_t function);

#endif
