// The parts of the UEFI interface the loader calls, as the UEFI standard
// publishes them, for IA-32 (cdecl, 32-bit pointers, 64-bit
// members naturally aligned).
#ifndef LUMO_EFI_API_H
#define LUMO_EFI_API_H 1

#include <lumo/types.h>

/* Arguments go on the stack and the caller pops them. Keep this on every firmware function
   pointer: a build that passes arguments in registers by default would otherwise hand the firmware
   garbage. */
#define EFIAPI __attribute__((cdecl))

// UEFI aligns 64-bit members to 8 even on IA-32; the System V i386 ABI
// would give 4.  Every 64-bit firmware field uses this type.
typedef uint64_t efi_uint64_t __attribute__((aligned(8)));
typedef int64_t efi_int64_t __attribute__((aligned(8)));

typedef uint32_t efi_uintn_t;
typedef int32_t efi_intn_t;
typedef efi_uintn_t efi_status_t;
typedef void *efi_handle_t;
typedef void *efi_event_t;
typedef efi_uint64_t efi_physical_address_t;
typedef efi_uint64_t efi_virtual_address_t;
typedef uint16_t efi_char16_t;
typedef uint8_t efi_boolean_t;
typedef efi_uintn_t efi_tpl_t;

#define EFI_ERROR_BIT 0x80000000U
#define EFI_ERROR_CODE(n) (EFI_ERROR_BIT | (n))
#define EFI_SUCCESS 0
#define EFI_LOAD_ERROR EFI_ERROR_CODE(1)
#define EFI_INVALID_PARAMETER EFI_ERROR_CODE(2)
#define EFI_UNSUPPORTED EFI_ERROR_CODE(3)
#define EFI_BAD_BUFFER_SIZE EFI_ERROR_CODE(4)
#define EFI_BUFFER_TOO_SMALL EFI_ERROR_CODE(5)
#define EFI_NOT_READY EFI_ERROR_CODE(6)
#define EFI_DEVICE_ERROR EFI_ERROR_CODE(7)
#define EFI_WRITE_PROTECTED EFI_ERROR_CODE(8)
#define EFI_OUT_OF_RESOURCES EFI_ERROR_CODE(9)
#define EFI_NO_MEDIA EFI_ERROR_CODE(12)
#define EFI_MEDIA_CHANGED EFI_ERROR_CODE(13)
#define EFI_NOT_FOUND EFI_ERROR_CODE(14)
#define EFI_ACCESS_DENIED EFI_ERROR_CODE(15)
#define EFI_NOT_STARTED EFI_ERROR_CODE(19)
#define EFI_ALREADY_STARTED EFI_ERROR_CODE(20)
#define EFI_SECURITY_VIOLATION EFI_ERROR_CODE(26)

// Warnings have the top bit clear.
#define EFI_WARN_UNKNOWN_GLYPH 1

/* The first three fields are little-endian integers and data4 is a plain byte sequence, so a data1
   of 0x5b1b31a1 lies in memory as a1 31 1b 5b. The members add up to 16 bytes with no padding, so
   two values can be compared bytewise. */
typedef struct {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} efi_guid_t;

/* Starts the system, boot services and runtime services tables. Its 8 + 4 * 4 = 24 bytes are the
   base for the slot offsets asserted at the end of the header. */
struct efi_table_header {
  efi_uint64_t signature;
  uint32_t revision;
  uint32_t header_size;
  uint32_t crc32;
  uint32_t reserved;
};

// Memory
enum efi_allocate_type {
  /* The address passed in is ignored; the firmware chooses one and stores it. */
  EFI_ALLOCATE_ANY_PAGES,
  /* The address passed in is an upper limit for the block, which is how a 32-bit caller keeps an
     allocation within its reach. */
  EFI_ALLOCATE_MAX_ADDRESS,
  /* The block must start exactly at the address passed in, or the call fails. */
  EFI_ALLOCATE_ADDRESS,
};

/* Values come from position, 0 to 14, and must match what firmware stores in a descriptor's type,
   so nothing may be inserted or reordered. */
enum efi_memory_type {
  EFI_RESERVED_MEMORY_TYPE,
  EFI_LOADER_CODE,
  EFI_LOADER_DATA,
  /* Boot services code and data belong to the firmware until exit_boot_services succeeds, after
     which the memory can be reused. */
  EFI_BOOT_SERVICES_CODE,
  EFI_BOOT_SERVICES_DATA,
  /* Runtime code and data must stay intact after exit_boot_services, since the runtime services
     keep running from them. */
  EFI_RUNTIME_SERVICES_CODE,
  EFI_RUNTIME_SERVICES_DATA,
  EFI_CONVENTIONAL_MEMORY,
  EFI_UNUSABLE_MEMORY,
  /* Can be reused once the ACPI tables in it have been consumed, unlike the NVS type that follows,
     which must be preserved. */
  EFI_ACPI_RECLAIM_MEMORY,
  EFI_ACPI_MEMORY_NVS,
  EFI_MEMORY_MAPPED_IO,
  EFI_MEMORY_MAPPED_IO_PORT_SPACE,
  EFI_PAL_CODE,
  EFI_PERSISTENT_MEMORY,
  /* A limit, 15, and not a real type. Firmware may report larger vendor or OS values, so check the
     range before using a type as an array index. */
  EFI_MAX_MEMORY_TYPE,
};

/* Four bytes of padding follow type, giving 8 + 4 * 8 = 40 bytes. Firmware may use larger entries,
   so step through a map by the descriptor_size it returns, not by sizeof: with 48-byte entries the
   third one starts at 96, not 80. */
struct efi_memory_descriptor {
  uint32_t type;
  efi_physical_address_t physical_start;
  efi_virtual_address_t virtual_start;
  /* Counted in 4 KiB pages. Shift it as a 64-bit value: 0x100000 pages is 4 GiB, which no longer
     fits in 32 bits. */
  efi_uint64_t num_pages;
  efi_uint64_t attribute;
};

/* Must stay equal to 1 << EFI_PAGE_SHIFT. To turn bytes into pages, round up first: 5000 bytes
   gives (5000 + 4095) >> 12 = 2 pages. */
#define EFI_PAGE_SIZE 4096U
#define EFI_PAGE_SHIFT 12

// Device paths
struct efi_device_path {
  uint8_t type;
  uint8_t subtype;
  /* Size of the whole node including this 4-byte header, low byte first. Two separate bytes keep
     the header free of alignment needs, as a node can start at any address. */
  uint8_t length[2];
};
typedef struct efi_device_path efi_device_path_t;

#define EFI_END_DEVICE_PATH_TYPE 0x7f
#define EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE 0xff
#define EFI_END_THIS_DEVICE_PATH_SUBTYPE 0x01
#define EFI_HARDWARE_DEVICE_PATH_TYPE 0x01
#define EFI_ACPI_DEVICE_PATH_TYPE 0x02
#define EFI_MESSAGING_DEVICE_PATH_TYPE 0x03
#define EFI_MEDIA_DEVICE_PATH_TYPE 0x04
#define EFI_BIOS_DEVICE_PATH_TYPE 0x05
#define EFI_MEDIA_HARD_DRIVE_SUBTYPE 0x01
#define EFI_MEDIA_CDROM_SUBTYPE 0x02
#define EFI_MEDIA_VENDOR_SUBTYPE 0x03
#define EFI_MEDIA_FILE_PATH_SUBTYPE 0x04
#define EFI_MEDIA_PROTOCOL_SUBTYPE 0x05
#define EFI_HARDWARE_PCI_SUBTYPE 0x01
#define EFI_HARDWARE_PCCARD_SUBTYPE 0x02
#define EFI_HARDWARE_MEMORY_MAPPED_SUBTYPE 0x03
#define EFI_HARDWARE_VENDOR_SUBTYPE 0x04
#define EFI_HARDWARE_CONTROLLER_SUBTYPE 0x05
#define EFI_ACPI_SUBTYPE 0x01
#define EFI_ACPI_EXPANDED_SUBTYPE 0x02
#define EFI_MESSAGING_ATAPI_SUBTYPE 0x01
#define EFI_MESSAGING_SCSI_SUBTYPE 0x02
#define EFI_MESSAGING_FIBRE_CHANNEL_SUBTYPE 0x03
#define EFI_MESSAGING_1394_SUBTYPE 0x04
#define EFI_MESSAGING_USB_SUBTYPE 0x05
#define EFI_MESSAGING_I2O_SUBTYPE 0x06
#define EFI_MESSAGING_INFINIBAND_SUBTYPE 0x09
#define EFI_MESSAGING_VENDOR_SUBTYPE 0x0a
#define EFI_MESSAGING_MAC_ADDRESS_SUBTYPE 0x0b
#define EFI_MESSAGING_IPV4_SUBTYPE 0x0c
#define EFI_MESSAGING_IPV6_SUBTYPE 0x0d
#define EFI_MESSAGING_UART_SUBTYPE 0x0e
#define EFI_MESSAGING_USB_CLASS_SUBTYPE 0x0f
#define EFI_MESSAGING_SATA_SUBTYPE 0x12
#define EFI_BIOS_SUBTYPE 0x01

#define EFI_DEVICE_PATH_TYPE(dp) ((dp)->type & 0x7f)
#define EFI_DEVICE_PATH_SUBTYPE(dp) ((dp)->subtype)
#define EFI_DEVICE_PATH_LENGTH(dp) ((uint16_t)((dp)->length[0] | ((dp)->length[1] << 8)))
#define EFI_NEXT_DEVICE_PATH(dp)                                                         \
  ((efi_device_path_t *)((uint8_t *)(dp) + EFI_DEVICE_PATH_LENGTH(dp)))
#define EFI_END_ENTIRE_DEVICE_PATH(dp)                                                   \
  (EFI_DEVICE_PATH_TYPE(dp) == EFI_END_DEVICE_PATH_TYPE &&                               \
   EFI_DEVICE_PATH_SUBTYPE(dp) == EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE)

// Device path nodes.  Nodes are byte-packed and little-endian; each starts
// with the header above.  Variable parts (vendor data, strings, the path
// text of a file node) follow the fixed fields.
struct efi_pci_device_path {
  efi_device_path_t header;
  /* Function comes before device, the reverse of the usual device.function notation. */
  uint8_t function;
  uint8_t device;
} LUMO_PACKED;

struct efi_pccard_device_path {
  efi_device_path_t header;
  uint8_t function;
} LUMO_PACKED;

/* Packed nodes use plain uint64_t, not the 8-aligned type, because fields lie wherever the
   preceding bytes end: 4 + 4 + 8 + 8 = 24. */
struct efi_memory_mapped_device_path {
  efi_device_path_t header;
  uint32_t memory_type;
  uint64_t start_address;
  uint64_t end_address;
} LUMO_PACKED;

// Hardware, messaging and media vendor nodes; vendor data follows.
struct efi_vendor_device_path {
  efi_device_path_t header;
  efi_guid_t vendor_guid;
} LUMO_PACKED;

struct efi_controller_device_path {
  efi_device_path_t header;
  uint32_t controller_number;
} LUMO_PACKED;

struct efi_acpi_device_path {
  efi_device_path_t header;
  /* A compressed EISA identifier: the PCI root bridge PNP0A03 is stored as 0x0a0341d0, with the
     product number in the upper half. */
  uint32_t hid;
  uint32_t uid;
} LUMO_PACKED;

// Followed by the NUL-terminated HID, UID and CID strings.
struct efi_expanded_acpi_device_path {
  efi_device_path_t header;
  uint32_t hid;
  uint32_t uid;
  uint32_t cid;
} LUMO_PACKED;

struct efi_atapi_device_path {
  efi_device_path_t header;
  /* 0 is the primary channel and 1 the secondary; in the next field 0 is the master and 1 the
     slave. */
  uint8_t primary_secondary;
  uint8_t slave_master;
  uint16_t lun;
} LUMO_PACKED;

struct efi_scsi_device_path {
  efi_device_path_t header;
  uint16_t target;
  uint16_t lun;
} LUMO_PACKED;

struct efi_fibre_channel_device_path {
  efi_device_path_t header;
  /* Takes up 4 bytes so that wwn starts at offset 8, as the firmware lays it out. */
  uint32_t reserved;
  uint64_t wwn;
  uint64_t lun;
} LUMO_PACKED;

struct efi_1394_device_path {
  efi_device_path_t header;
  uint32_t reserved;
  uint64_t guid;
} LUMO_PACKED;

struct efi_usb_device_path {
  efi_device_path_t header;
  uint8_t parent_port;
  uint8_t interface;
} LUMO_PACKED;

struct efi_i2o_device_path {
  efi_device_path_t header;
  uint32_t tid;
} LUMO_PACKED;

struct efi_infiniband_device_path {
  efi_device_path_t header;
  uint32_t resource_flags;
  uint8_t port_gid[16];
  uint64_t service_id;
  uint64_t target_port_id;
  uint64_t device_id;
} LUMO_PACKED;

struct efi_mac_address_device_path {
  efi_device_path_t header;
  /* Fixed at 32 bytes for every interface type; an Ethernet address fills the first 6. The
     resulting 37-byte node shows why a following node may start at an odd address. */
  uint8_t mac_address[32];
  uint8_t if_type;
} LUMO_PACKED;

struct efi_ipv4_device_path {
  efi_device_path_t header;
  uint8_t local_ip[4];
  uint8_t remote_ip[4];
  uint16_t local_port;
  uint16_t remote_port;
  uint16_t protocol;
  uint8_t static_ip;
  /* Older firmware ends the node before this field, at 19 bytes instead of 27, so check the node
     length before reading the gateway or the mask. */
  uint8_t gateway_ip[4];
  uint8_t subnet_mask[4];
} LUMO_PACKED;

struct efi_ipv6_device_path {
  efi_device_path_t header;
  uint8_t local_ip[16];
  uint8_t remote_ip[16];
  uint16_t local_port;
  uint16_t remote_port;
  uint16_t protocol;
  uint8_t ip_address_origin;
  uint8_t prefix_length;
  uint8_t gateway_ip[16];
} LUMO_PACKED;

struct efi_uart_device_path {
  efi_device_path_t header;
  uint32_t reserved;
  uint64_t baud_rate;
  uint8_t data_bits;
  uint8_t parity;
  uint8_t stop_bits;
} LUMO_PACKED;

struct efi_usb_class_device_path {
  efi_device_path_t header;
  /* In this node 0xffff matches any vendor or product, and 0xff matches any class, subclass or
     protocol. */
  uint16_t vendor_id;
  uint16_t product_id;
  uint8_t device_class;
  uint8_t device_subclass;
  uint8_t device_protocol;
} LUMO_PACKED;

struct efi_sata_device_path {
  efi_device_path_t header;
  uint16_t hba_port;
  /* 0xffff means the disk is attached directly, without a port multiplier. */
  uint16_t multiplier_port;
  uint16_t lun;
} LUMO_PACKED;

struct efi_hard_drive_device_path {
  efi_device_path_t header;
  /* Partitions are numbered from 1; 0 stands for the whole device. */
  uint32_t partition_number;
  /* Start and size count logical blocks of the disk, not bytes. */
  uint64_t partition_start;
  uint64_t partition_size;
  /* How much of this is used depends on signature_type: an MBR signature fills the first 4 bytes,
     a GPT partition GUID all 16. */
  uint8_t partition_signature[16];
  uint8_t partmap_type;
  uint8_t signature_type;
} LUMO_PACKED;

struct efi_cdrom_device_path {
  efi_device_path_t header;
  uint32_t boot_entry;
  uint64_t partition_start;
  uint64_t partition_size;
} LUMO_PACKED;

// Followed by the NUL-terminated UTF-16 path text.
struct efi_file_path_device_path {
  /* The text starts at offset 4 and takes length - 4 bytes: a node of length 18 holds 7 UTF-16
     units, terminator included. A long path may be split over several such nodes. */
  efi_device_path_t header;
} LUMO_PACKED;

struct efi_protocol_device_path {
  efi_device_path_t header;
  efi_guid_t guid;
} LUMO_PACKED;

// Followed by the NUL-terminated description.
struct efi_bios_device_path {
  efi_device_path_t header;
  uint16_t device_type;
  uint16_t status_flags;
} LUMO_PACKED;

// Protocol handles
enum efi_locate_search_type {
  /* Selects which arguments of locate_handle count: this value ignores both the protocol and the
     search key, the next uses the key, and the last uses the protocol. */
  EFI_ALL_HANDLES,
  EFI_BY_REGISTER_NOTIFY,
  EFI_BY_PROTOCOL,
};

/* Bits for the attributes argument of open_protocol. The first three query a handle without
   claiming it, while BY_DRIVER and EXCLUSIVE register use of it and can be refused with
   EFI_ACCESS_DENIED. */
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x01
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x02
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x04
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x08
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x10
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x20

// Time
struct efi_time {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t pad1;
  uint32_t nanosecond;
  /* Minutes, with local time = UTC - time_zone, so -60 is one hour ahead of UTC. The value 2047
     means that no zone is set. */
  int16_t time_zone;
  uint8_t daylight;
  uint8_t pad2;
};

struct efi_time_capabilities {
  uint32_t resolution;
  uint32_t accuracy;
  efi_boolean_t sets_to_zero;
};

enum efi_reset_type {
  EFI_RESET_COLD,
  EFI_RESET_WARM,
  EFI_RESET_SHUTDOWN,
};

#define EFI_VARIABLE_NON_VOLATILE 0x1
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x2
#define EFI_VARIABLE_RUNTIME_ACCESS 0x4

// Bits of the global variables OsIndicationsSupported and OsIndications.
#define EFI_OS_INDICATIONS_BOOT_TO_FW_UI 0x0000000000000001ULL

struct efi_boot_services {
  struct efi_table_header hdr;
  efi_tpl_t(EFIAPI *raise_tpl)(efi_tpl_t new_tpl);
  void(EFIAPI *restore_tpl)(efi_tpl_t old_tpl);
  efi_status_t(EFIAPI *allocate_pages)(uint32_t type, uint32_t memory_type,
                                       efi_uintn_t pages, efi_physical_address_t *memory);
  efi_status_t(EFIAPI *free_pages)(efi_physical_address_t memory, efi_uintn_t pages);
  efi_status_t(EFIAPI *get_memory_map)(efi_uintn_t *memory_map_size,
                                       struct efi_memory_descriptor *memory_map,
                                       efi_uintn_t *map_key, efi_uintn_t *descriptor_size,
                                       uint32_t *descriptor_version);
  efi_status_t(EFIAPI *allocate_pool)(uint32_t pool_type, efi_uintn_t size,
                                      void **buffer);
  efi_status_t(EFIAPI *free_pool)(void *buffer);
  efi_status_t(EFIAPI *create_event)(uint32_t type, efi_tpl_t notify_tpl,
                                     void (*notify_function)(efi_event_t, void *),
                                     void *notify_context, efi_event_t *event);
  efi_status_t(EFIAPI *set_timer)(efi_event_t event, uint32_t type,
                                  efi_uint64_t trigger_time);
  efi_status_t(EFIAPI *wait_for_event)(efi_uintn_t number_of_events, efi_event_t *event,
                                       efi_uintn_t *index);
  efi_status_t(EFIAPI *signal_event)(efi_event_t event);
  efi_status_t(EFIAPI *close_event)(efi_event_t event);
  efi_status_t(EFIAPI *check_event)(efi_event_t event);
  efi_status_t(EFIAPI *install_protocol_interface)(efi_handle_t *handle,
                                                   efi_guid_t *protocol,
                                                   uint32_t interface_type,
                                                   void *interface);
  efi_status_t(EFIAPI *reinstall_protocol_interface)(efi_handle_t handle,
                                                     efi_guid_t *protocol,
                                                     void *old_interface,
                                                     void *new_interface);
  efi_status_t(EFIAPI *uninstall_protocol_interface)(efi_handle_t handle,
                                                     efi_guid_t *protocol,
                                                     void *interface);
  efi_status_t(EFIAPI *handle_protocol)(efi_handle_t handle, efi_guid_t *protocol,
                                        void **interface);
  void *reserved;
  efi_status_t(EFIAPI *register_protocol_notify)(efi_guid_t *protocol, efi_event_t event,
                                                 void **registration);
  efi_status_t(EFIAPI *locate_handle)(uint32_t search_type, efi_guid_t *protocol,
                                      void *search_key, efi_uintn_t *buffer_size,
                                      efi_handle_t *buffer);
  efi_status_t(EFIAPI *locate_device_path)(efi_guid_t *protocol,
                                           efi_device_path_t **device_path,
                                           efi_handle_t *device);
  efi_status_t(EFIAPI *install_configuration_table)(efi_guid_t *guid, void *table);
  efi_status_t(EFIAPI *load_image)(efi_boolean_t boot_policy,
                                   efi_handle_t parent_image_handle,
                                   efi_device_path_t *file_path, void *source_buffer,
                                   efi_uintn_t source_size, efi_handle_t *image_handle);
  efi_status_t(EFIAPI *start_image)(efi_handle_t image_handle,
                                    efi_uintn_t *exit_data_size,
                                    efi_char16_t **exit_data);
  efi_status_t(EFIAPI *exit)(efi_handle_t image_handle, efi_status_t exit_status,
                             efi_uintn_t exit_data_size, efi_char16_t *exit_data);
  efi_status_t(EFIAPI *unload_image)(efi_handle_t image_handle);
  efi_status_t(EFIAPI *exit_boot_services)(efi_handle_t image_handle,
                                           efi_uintn_t map_key);
  efi_status_t(EFIAPI *get_next_monotonic_count)(efi_uint64_t *count);
  efi_status_t(EFIAPI *stall)(efi_uintn_t microseconds);
  efi_status_t(EFIAPI *set_watchdog_timer)(efi_uintn_t timeout,
                                           efi_uint64_t watchdog_code,
                                           efi_uintn_t data_size,
                                           efi_char16_t *watchdog_data);
  efi_status_t(EFIAPI *connect_controller)(efi_handle_t controller_handle,
                                           efi_handle_t *driver_image_handle,
                                           efi_device_path_t *remaining_device_path,
                                           efi_boolean_t recursive);
  efi_status_t(EFIAPI *disconnect_controller)(efi_handle_t controller_handle,
                                              efi_handle_t driver_image_handle,
                                              efi_handle_t child_handle);
  efi_status_t(EFIAPI *open_protocol)(efi_handle_t handle, efi_guid_t *protocol,
                                      void **interface, efi_handle_t agent_handle,
                                      efi_handle_t controller_handle,
                                      uint32_t attributes);
  efi_status_t(EFIAPI *close_protocol)(efi_handle_t handle, efi_guid_t *protocol,
                                       efi_handle_t agent_handle,
                                       efi_handle_t controller_handle);
  void *open_protocol_information;
  efi_status_t(EFIAPI *protocols_per_handle)(efi_handle_t handle,
                                             efi_guid_t ***protocol_buffer,
                                             efi_uintn_t *protocol_buffer_count);
  efi_status_t(EFIAPI *locate_handle_buffer)(uint32_t search_type, efi_guid_t *protocol,
                                             void *search_key, efi_uintn_t *no_handles,
                                             efi_handle_t **buffer);
  efi_status_t(EFIAPI *locate_protocol)(efi_guid_t *protocol, void *registration,
                                        void **interface);
  void *install_multiple_protocol_interfaces;
  void *uninstall_multiple_protocol_interfaces;
  efi_status_t(EFIAPI *calculate_crc32)(void *data, efi_uintn_t data_size,
                                        uint32_t *crc32);
  void(EFIAPI *copy_mem)(void *destination, void *source, efi_uintn_t length);
  void(EFIAPI *set_mem)(void *buffer, efi_uintn_t size, uint8_t value);
  void *create_event_ex;
};

struct efi_runtime_services {
  struct efi_table_header hdr;
  efi_status_t(EFIAPI *get_time)(struct efi_time *time,
                                 struct efi_time_capabilities *capabilities);
  efi_status_t(EFIAPI *set_time)(struct efi_time *time);
  efi_status_t(EFIAPI *get_wakeup_time)(efi_boolean_t *enabled, efi_boolean_t *pending,
                                        struct efi_time *time);
  efi_status_t(EFIAPI *set_wakeup_time)(efi_boolean_t enabled, struct efi_time *time);
  efi_status_t(EFIAPI *set_virtual_address_map)(
      efi_uintn_t memory_map_size, efi_uintn_t descriptor_size,
      uint32_t descriptor_version, struct efi_memory_descriptor *virtual_map);
  efi_status_t(EFIAPI *convert_pointer)(efi_uintn_t debug_disposition, void **address);
  efi_status_t(EFIAPI *get_variable)(efi_char16_t *variable_name,
                                     const efi_guid_t *vendor_guid, uint32_t *attributes,
                                     efi_uintn_t *data_size, void *data);
  efi_status_t(EFIAPI *get_next_variable_name)(efi_uintn_t *variable_name_size,
                                               efi_char16_t *variable_name,
                                               efi_guid_t *vendor_guid);
  efi_status_t(EFIAPI *set_variable)(efi_char16_t *variable_name,
                                     const efi_guid_t *vendor_guid, uint32_t attributes,
                                     efi_uintn_t data_size, void *data);
  efi_status_t(EFIAPI *get_next_high_monotonic_count)(uint32_t *high_count);
  void(EFIAPI *reset_system)(uint32_t reset_type, efi_status_t reset_status,
                             efi_uintn_t data_size, efi_char16_t *reset_data);
  void *update_capsule;
  void *query_capsule_capabilities;
  void *query_variable_info;
};

// Console
struct efi_input_key {
  /* Set for keys without a character, such as arrows and function keys; unicode_char is then 0.
     Check both fields. */
  uint16_t scan_code;
  efi_char16_t unicode_char;
};

struct efi_simple_input_interface {
  efi_status_t(EFIAPI *reset)(struct efi_simple_input_interface *self,
                              efi_boolean_t extended_verification);
  efi_status_t(EFIAPI *read_key_stroke)(struct efi_simple_input_interface *self,
                                        struct efi_input_key *key);
  efi_event_t wait_for_key;
};

/* The modifier bits below mean something only when this bit is set in key_shift_state. */
#define EFI_SHIFT_STATE_VALID 0x80000000U
#define EFI_RIGHT_SHIFT_PRESSED 0x00000001U
#define EFI_LEFT_SHIFT_PRESSED 0x00000002U
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004U
#define EFI_LEFT_CONTROL_PRESSED 0x00000008U
#define EFI_RIGHT_ALT_PRESSED 0x00000010U
#define EFI_LEFT_ALT_PRESSED 0x00000020U

struct efi_key_state {
  uint32_t key_shift_state;
  uint8_t key_toggle_state;
};

/* 4 bytes of key, then 5 bytes of state padded to 8, make 12. */
struct efi_key_data {
  struct efi_input_key key;
  struct efi_key_state key_state;
};

struct efi_simple_text_input_ex_interface {
  efi_status_t(EFIAPI *reset)(struct efi_simple_text_input_ex_interface *self,
                              efi_boolean_t extended_verification);
  efi_status_t(EFIAPI *read_key_stroke)(struct efi_simple_text_input_ex_interface *self,
                                        struct efi_key_data *key_data);
  efi_event_t wait_for_key;
  void *set_state;
  void *register_key_notify;
  void *unregister_key_notify;
};

struct efi_simple_text_output_mode {
  /* A count, so valid mode numbers run from 0 to max_mode - 1. */
  int32_t max_mode;
  int32_t mode;
  int32_t attribute;
  int32_t cursor_column;
  int32_t cursor_row;
  efi_boolean_t cursor_visible;
};

struct efi_simple_text_output_interface {
  efi_status_t(EFIAPI *reset)(struct efi_simple_text_output_interface *self,
                              efi_boolean_t extended_verification);
  efi_status_t(EFIAPI *output_string)(struct efi_simple_text_output_interface *self,
                                      efi_char16_t *string);
  efi_status_t(EFIAPI *test_string)(struct efi_simple_text_output_interface *self,
                                    efi_char16_t *string);
  efi_status_t(EFIAPI *query_mode)(struct efi_simple_text_output_interface *self,
                                   efi_uintn_t mode_number, efi_uintn_t *columns,
                                   efi_uintn_t *rows);
  efi_status_t(EFIAPI *set_mode)(struct efi_simple_text_output_interface *self,
                                 efi_uintn_t mode_number);
  efi_status_t(EFIAPI *set_attribute)(struct efi_simple_text_output_interface *self,
                                      efi_uintn_t attribute);
  efi_status_t(EFIAPI *clear_screen)(struct efi_simple_text_output_interface *self);
  efi_status_t(EFIAPI *set_cursor_position)(struct efi_simple_text_output_interface *self,
                                            efi_uintn_t column, efi_uintn_t row);
  efi_status_t(EFIAPI *enable_cursor)(struct efi_simple_text_output_interface *self,
                                      efi_boolean_t visible);
  struct efi_simple_text_output_mode *mode;
};

// Legacy console-control protocol: switches the screen between text and
// graphics on firmware that has both.
enum efi_screen_mode {
  EFI_SCREEN_TEXT,
  EFI_SCREEN_GRAPHICS,
  EFI_SCREEN_TEXT_MAX_VALUE,
};

struct efi_console_control_protocol {
  efi_status_t(EFIAPI *get_mode)(struct efi_console_control_protocol *self,
                                 uint32_t *mode, efi_boolean_t *uga_exists,
                                 efi_boolean_t *std_in_locked);
  efi_status_t(EFIAPI *set_mode)(struct efi_console_control_protocol *self,
                                 uint32_t mode);
  void *lock_std_in;
};

/* An array element with no terminator; num_table_entries in the system table bounds the search,
   which compares GUIDs. */
struct efi_configuration_table {
  efi_guid_t vendor_guid;
  void *vendor_table;
};

/* The root from which the consoles and both service tables are reached. After the header every
   member takes 4 bytes, which puts boot_services at 24 + 9 * 4 = 60. */
struct efi_system_table {
  struct efi_table_header hdr;
  efi_char16_t *firmware_vendor;
  uint32_t firmware_revision;
  efi_handle_t console_in_handler;
  struct efi_simple_input_interface *con_in;
  efi_handle_t console_out_handler;
  struct efi_simple_text_output_interface *con_out;
  efi_handle_t standard_error_handle;
  struct efi_simple_text_output_interface *std_err;
  struct efi_runtime_services *runtime_services;
  struct efi_boot_services *boot_services;
  efi_uintn_t num_table_entries;
  struct efi_configuration_table *configuration_table;
};

struct efi_loaded_image {
  uint32_t revision;
  efi_handle_t parent_handle;
  struct efi_system_table *system_table;
  efi_handle_t device_handle;
  efi_device_path_t *file_path;
  void *reserved;
  /* In bytes, not characters; UTF-16 options of 10 units give 20. */
  uint32_t load_options_size;
  void *load_options;
  void *image_base;
  /* The members before it end at 36, and the 8-byte alignment moves it to 40. With the System V
     alignment of 4, this and every later member would be read from the wrong place. */
  efi_uint64_t image_size;
  uint32_t image_code_type;
  uint32_t image_data_type;
  efi_status_t(EFIAPI *unload)(efi_handle_t image_handle);
};

#define EFI_LOADED_IMAGE_GUID                                                            \
  {                                                                                      \
    0x5b1b31a1, 0x9562, 0x11d2, { 0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }       \
  }
#define EFI_DEVICE_PATH_GUID                                                             \
  {                                                                                      \
    0x09576e91, 0x6d3f, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }       \
  }
#define EFI_BLOCK_IO_GUID                                                                \
  {                                                                                      \
    0x964e5b21, 0x6459, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }       \
  }
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID                                              \
  {                                                                                      \
    0x387477c1, 0x69c7, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }       \
  }
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID                                             \
  {                                                                                      \
    0x387477c2, 0x69c7, 0x11d2, { 0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b }       \
  }
#define EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID                                           \
  {                                                                                      \
    0xdd9e7534, 0x7762, 0x4698, { 0x8c, 0x14, 0xf5, 0x85, 0x17, 0xa6, 0x25, 0xaa }       \
  }
#define EFI_CONSOLE_CONTROL_GUID                                                         \
  {                                                                                      \
    0xf42f7782, 0x012e, 0x4c12, { 0x99, 0x56, 0x49, 0xf9, 0x43, 0x04, 0xf7, 0x21 }       \
  }
#define EFI_GLOBAL_VARIABLE_GUID                                                         \
  {                                                                                      \
    0x8be4df61, 0x93ca, 0x11d2, { 0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c }       \
  }
#define EFI_SHIM_LOCK_GUID                                                               \
  {                                                                                      \
    0x605dab50, 0xe046, 0x4300, { 0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23 }       \
  }
#define EFI_ACPI_TABLE_GUID                                                              \
  {                                                                                      \
    0xeb9d2d30, 0x2d88, 0x11d3, { 0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }       \
  }
#define EFI_ACPI_20_TABLE_GUID                                                           \
  {                                                                                      \
    0x8868e871, 0xe4f1, 0x11d3, { 0xbc, 0x22, 0x00, 0x80, 0xc7, 0x3c, 0x88, 0x81 }       \
  }

#ifdef __cplusplus
static_assert(sizeof(struct efi_table_header) == 24);
static_assert(sizeof(struct efi_memory_descriptor) == 40);
static_assert(__builtin_offsetof(struct efi_memory_descriptor, physical_start) == 8);
static_assert(__builtin_offsetof(struct efi_system_table, boot_services) == 60);
static_assert(__builtin_offsetof(struct efi_system_table, configuration_table) == 68);
static_assert(__builtin_offsetof(struct efi_boot_services, allocate_pages) == 32);
static_assert(__builtin_offsetof(struct efi_boot_services, exit_boot_services) ==
              24 + 26 * 4);
static_assert(__builtin_offsetof(struct efi_boot_services, locate_protocol) ==
              24 + 37 * 4);
static_assert(__builtin_offsetof(struct efi_runtime_services, get_variable) ==
              24 + 6 * 4);
static_assert(__builtin_offsetof(struct efi_runtime_services, reset_system) ==
              24 + 10 * 4);
static_assert(__builtin_offsetof(struct efi_loaded_image, image_size) == 40);
static_assert(__builtin_offsetof(struct efi_loaded_image, unload) == 56);
static_assert(sizeof(struct efi_key_data) == 12);
static_assert(sizeof(struct efi_pci_device_path) == 6);
static_assert(sizeof(struct efi_pccard_device_path) == 5);
static_assert(sizeof(struct efi_memory_mapped_device_path) == 24);
static_assert(sizeof(struct efi_vendor_device_path) == 20);
static_assert(sizeof(struct efi_controller_device_path) == 8);
static_assert(sizeof(struct efi_acpi_device_path) == 12);
static_assert(sizeof(struct efi_expanded_acpi_device_path) == 16);
static_assert(sizeof(struct efi_atapi_device_path) == 8);
static_assert(sizeof(struct efi_scsi_device_path) == 8);
static_assert(sizeof(struct efi_fibre_channel_device_path) == 24);
static_assert(sizeof(struct efi_1394_device_path) == 16);
static_assert(sizeof(struct efi_usb_device_path) == 6);
static_assert(sizeof(struct efi_i2o_device_path) == 8);
static_assert(sizeof(struct efi_infiniband_device_path) == 48);
static_assert(sizeof(struct efi_mac_address_device_path) == 37);
static_assert(sizeof(struct efi_ipv4_device_path) == 27);
static_assert(sizeof(struct efi_ipv6_device_path) == 60);
static_assert(sizeof(struct efi_uart_device_path) == 19);
static_assert(sizeof(struct efi_usb_class_device_path) == 11);
static_assert(sizeof(struct efi_sata_device_path) == 10);
static_assert(sizeof(struct efi_hard_drive_device_path) == 42);
static_assert(sizeof(struct efi_cdrom_device_path) == 24);
static_assert(sizeof(struct efi_file_path_device_path) == 4);
static_assert(sizeof(struct efi_protocol_device_path) == 20);
static_assert(sizeof(struct efi_bios_device_path) == 8);
#endif

#endif
