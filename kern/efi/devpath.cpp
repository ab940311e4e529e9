// Device paths: the file name they carry, copies, comparison and the text
// form.  A path has no overall size: the walk trusts each node's length to
// lead to the next 4-byte header, and everything inside a node is read
// through a reader bounded by that length.  Fields that a node is too
// short to hold read as zero, strings end at the node's end.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

namespace {

constexpr uint16_t HEADER_SIZE = sizeof(efi_device_path_t);

struct node {
  const uint8_t *base;
  uint8_t type; // low 7 bits only
  uint8_t subtype;
  uint16_t length;

  // The length counts the header too, so less than 4 is impossible in a proper node. Each walk has
  // to test this before next(): a length of 0 would lead back to the same node for ever.
  bool malformed() const { return length < HEADER_SIZE; }
  bool is(uint8_t t, uint8_t s) const { return type == t && subtype == s; }
  // Matches only the end of the whole path. The end of a single instance is an ordinary node here,
  // and the walks go on past it.
  bool is_end() const {
    return is(EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
  bool is_file() const {
    return is(EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_FILE_PATH_SUBTYPE);
  }
  // Only for well-formed nodes.
  lumo::reader body() const {
    // For a malformed node the subtraction would fall below zero, hence the precondition.
    return lumo::reader(base + HEADER_SIZE, length - HEADER_SIZE);
  }
  node next() const;
};

node read_node(const void *at) {
  lumo::reader header(at, HEADER_SIZE);
  node n;
  n.base = static_cast<const uint8_t *>(at);
  // Dropping the top bit makes 0xFF and 0x7F the same type, so an end node is recognised in either
  // spelling.
  n.type = header.get_u8() & 0x7f;
  n.subtype = header.get_u8();
  n.length = header.get_u16le();
  return n;
}

// Nodes are packed without padding, so the next header may lie at an odd address; it is read
// through a reader for that reason as well.
node node::next() const { return read_node(base + length); }

// UTF-16 units of a file node's text before its first NUL; an odd last
// byte is no unit.
lumo_size_t text_units(lumo::reader text) {
  // The reader is passed by value, so counting leaves the caller's position alone. The bytes 41 00
  // 42 00 43 give 2 units.
  lumo_size_t units = 0;
  while (text.remaining() >= 2 && text.get_u16le())
    units++;
  return units;
}

// Writes the UTF-8 form of a file node's text to dest, which has room for
// text_units * LUMO_MAX_UTF8_PER_UTF16 bytes; scratch holds text_units
// units.  Returns the bytes written.
lumo_size_t text_to_utf8(uint8_t *dest, lumo::reader text, uint16_t *scratch) {
  // text_units works on its own copy of the reader, so the loop below starts again from the first
  // unit.
  lumo_size_t units = text_units(text);
  for (lumo_size_t i = 0; i < units; i++)
    scratch[i] = text.get_u16le();
  // The conversion takes an array of uint16_t, which the node's bytes may not be aligned for; this
  // is why the units go through scratch.
  return lumo_utf16_to_utf8(dest, scratch, units);
}

// Replaces every run of '/' and '\' by one '/'.
void collapse_separators(char *name) {
  // Works in place, as out never overtakes in. A name such as "/\EFI\BOOT//x" becomes
  // "/EFI/BOOT/x".
  char *out = name;
  for (const char *in = name; *in; in++) {
    if (*in != '/' && *in != '\\') {
      *out++ = *in;
    } else if (out == name || out[-1] != '/') {
      *out++ = '/';
    }
  }
  *out = '\0';
}

lumo_err_t too_large() { return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory"); }

// Text form.

void print_guid(lumo::reader &r) {
  uint32_t data1 = r.get_u32le();
  uint16_t data2 = r.get_u16le();
  uint16_t data3 = r.get_u16le();
  uint8_t d[8];
  r.bytes(d, sizeof(d));
  lumo_printf("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3,
              d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

void print_vendor(const char *kind, lumo::reader r) {
  lumo_printf("/%sVendor(", kind);
  print_guid(r);
  // What follows the GUID is vendor data, shown as a hexadecimal byte count and the bytes. A body
  // of 20 bytes ends in "[4: " and four values; one that holds no more than the GUID shows a count
  // of 0.
  lumo_printf(")[%x: ", static_cast<unsigned>(r.remaining()));
  while (r.remaining())
    lumo_printf("%02x ", r.get_u8());
  lumo_printf("]");
}

// The bytes of the NUL-terminated string at r, which steps over it and its
// NUL; without a NUL the string runs to the node's end.
lumo::reader take_string(lumo::reader &r) {
  // The length is found on a copy, so r is still at the start of the string when sub cuts it out.
  // From the bytes 'A' 'B' 0 'C' the result is "AB" and r is left at 'C'.
  lumo::reader scan = r;
  size_t length = 0;
  while (scan.remaining() && scan.get_u8())
    length++;
  lumo::reader text = r.sub(length);
  // Nothing remains when the string ran to the node's end without a NUL, and then there is nothing
  // to step over.
  if (r.remaining())
    r.skip(1);
  return text;
}

void print_string(lumo::reader text) {
  char chunk[64];
  while (text.remaining()) {
    size_t n =
        text.remaining() < sizeof(chunk) - 1 ? text.remaining() : sizeof(chunk) - 1;
    text.bytes(chunk, n);
    chunk[n] = '\0';
    lumo_printf("%s", chunk);
  }
}

// An expanded ACPI identifier: its string when that is not empty.
void print_acpi_id(uint32_t value, lumo::reader text, const char *after) {
  // The number is printed only when the node carries no string for this identifier; after is the
  // separator or closing bracket that follows either form.
  if (text.remaining())
    print_string(text);
  else
    lumo_printf("%x", value);
  lumo_printf("%s", after);
}

void print_file(lumo::reader text) {
  lumo_size_t units = text_units(text);
  // The UTF-16 scratch first, keeping it aligned, then the UTF-8 text.
  lumo_size_t scratch_size = units * sizeof(uint16_t);
  // One block holds both forms. The final 1 is for the terminator and also keeps the size above
  // zero when the node has no text.
  uint8_t *buffer = static_cast<uint8_t *>(
      lumo_malloc(scratch_size + units * LUMO_MAX_UTF8_PER_UTF16 + 1));
  // Without memory the name is lost but not the rest of the path, as the caller goes on with the
  // next node.
  if (!buffer) {
    lumo_printf("/File(%s)", static_cast<const char *>(nullptr));
    return;
  }
  uint8_t *utf8 = buffer + scratch_size;
  // The converter's byte count is the index of the terminator, which it does not write itself.
  utf8[text_to_utf8(utf8, text, reinterpret_cast<uint16_t *>(buffer))] = '\0';
  lumo_printf("/File(%s)", reinterpret_cast<const char *>(utf8));
  lumo_free(buffer);
}

void print_hardware(uint8_t subtype, lumo::reader r) {
  switch (subtype) {
  case EFI_HARDWARE_PCI_SUBTYPE: {
    // Fields are read into locals one statement at a time, here and in the other printers. The
    // order in which call arguments are evaluated is unspecified, so reads placed inside the
    // printf call could swap fields. The function number is stored before the device number.
    uint8_t function = r.get_u8();
    uint8_t device = r.get_u8();
    lumo_printf("/PCI(%x,%x)", function, device);
    break;
  }
  case EFI_HARDWARE_PCCARD_SUBTYPE: {
    uint8_t function = r.get_u8();
    lumo_printf("/PCCARD(%x)", function);
    break;
  }
  case EFI_HARDWARE_MEMORY_MAPPED_SUBTYPE: {
    uint32_t memory_type = r.get_u32le();
    uint64_t start = r.get_u64le();
    uint64_t end = r.get_u64le();
    lumo_printf("/RamLayout(%x,%llx,%llx)", memory_type, start, end);
    break;
  }
  case EFI_HARDWARE_VENDOR_SUBTYPE:
    print_vendor("Hardware", r);
    break;
  case EFI_HARDWARE_CONTROLLER_SUBTYPE: {
    uint32_t controller = r.get_u32le();
    lumo_printf("/Ctrl(%x)", controller);
    break;
  }
  // An unknown subtype does not end the output: the header's length still leads to the next node.
  default:
    lumo_printf("/UnknownHW(%x)", subtype);
  }
}

void print_acpi(uint8_t subtype, lumo::reader r) {
  switch (subtype) {
  case EFI_ACPI_SUBTYPE: {
    uint32_t hid = r.get_u32le();
    uint32_t uid = r.get_u32le();
    lumo_printf("/ACPI(%x,%x)", hid, uid);
    break;
  }
  case EFI_ACPI_EXPANDED_SUBTYPE: {
    uint32_t hid = r.get_u32le();
    uint32_t uid = r.get_u32le();
    uint32_t cid = r.get_u32le();
    // The three strings lie one after the other behind the numbers, and each call moves r to the
    // next one. They must be taken in this order, even if a string is empty and its number is
    // printed instead.
    lumo::reader hid_text = take_string(r);
    lumo::reader uid_text = take_string(r);
    lumo::reader cid_text = take_string(r);
    lumo_printf("/ACPI(");
    print_acpi_id(hid, hid_text, ",");
    print_acpi_id(uid, uid_text, ",");
    print_acpi_id(cid, cid_text, ")");
    break;
  }
  default:
    lumo_printf("/UnknownACPI(%x)", subtype);
  }
}

void print_ip_groups(const uint8_t *address) {
  // Each group is two bytes with the high byte first, so 0x20 0x01 prints as 2001. Leading zeros
  // are dropped, but runs of zero groups are not shortened to "::".
  for (unsigned i = 0; i < 16; i += 2)
    lumo_printf(i ? ":%x" : "%x", address[i] << 8 | address[i + 1]);
}

void print_messaging(uint8_t subtype, lumo::reader r) {
  switch (subtype) {
  case EFI_MESSAGING_ATAPI_SUBTYPE: {
    uint8_t primary = r.get_u8();
    uint8_t slave = r.get_u8();
    uint16_t lun = r.get_u16le();
    lumo_printf("/ATAPI(%x,%x,%x)", primary, slave, lun);
    break;
  }
  case EFI_MESSAGING_SCSI_SUBTYPE: {
    uint16_t target = r.get_u16le();
    uint16_t lun = r.get_u16le();
    lumo_printf("/SCSI(%x,%x)", target, lun);
    break;
  }
  case EFI_MESSAGING_FIBRE_CHANNEL_SUBTYPE: {
    r.skip(4);
    uint64_t wwn = r.get_u64le();
    uint64_t lun = r.get_u64le();
    lumo_printf("/FibreChannel(%llx,%llx)", wwn, lun);
    break;
  }
  case EFI_MESSAGING_1394_SUBTYPE: {
    r.skip(4);
    uint64_t guid = r.get_u64le();
    lumo_printf("/1394(%llx)", guid);
    break;
  }
  case EFI_MESSAGING_USB_SUBTYPE: {
    uint8_t port = r.get_u8();
    uint8_t interface = r.get_u8();
    lumo_printf("/USB(%x,%x)", port, interface);
    break;
  }
  case EFI_MESSAGING_I2O_SUBTYPE: {
    uint32_t tid = r.get_u32le();
    lumo_printf("/I2O(%x)", tid);
    break;
  }
  case EFI_MESSAGING_INFINIBAND_SUBTYPE: {
    uint32_t flags = r.get_u32le();
    uint64_t gid_low = r.get_u64le();
    r.skip(8);
    uint64_t service = r.get_u64le();
    uint64_t target_port = r.get_u64le();
    lumo_printf("/InfiniBand(%x,%llx,%llx,%llx)", flags, gid_low, service, target_port);
    break;
  }
  case EFI_MESSAGING_VENDOR_SUBTYPE:
    print_vendor("Messaging", r);
    break;
  case EFI_MESSAGING_MAC_ADDRESS_SUBTYPE: {
    uint8_t mac[32];
    r.bytes(mac, sizeof(mac));
    uint8_t if_type = r.get_u8();
    lumo_printf("/MacAddr(%02x:%02x:%02x:%02x:%02x:%02x,%x)", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5], if_type);
    break;
  }
  case EFI_MESSAGING_IPV4_SUBTYPE: {
    uint8_t local[4], remote[4];
    r.bytes(local, sizeof(local));
    r.bytes(remote, sizeof(remote));
    uint16_t local_port = r.get_u16le();
    uint16_t remote_port = r.get_u16le();
    uint16_t protocol = r.get_u16le();
    uint8_t is_static = r.get_u8();
    lumo_printf("/IPv4(%u.%u.%u.%u,%u.%u.%u.%u,%u,%u,%x,%x)", local[0], local[1],
                local[2], local[3], remote[0], remote[1], remote[2], remote[3],
                local_port, remote_port, protocol, is_static);
    break;
  }
  case EFI_MESSAGING_IPV6_SUBTYPE: {
    uint8_t local[16], remote[16];
    r.bytes(local, sizeof(local));
    r.bytes(remote, sizeof(remote));
    uint16_t local_port = r.get_u16le();
    uint16_t remote_port = r.get_u16le();
    uint16_t protocol = r.get_u16le();
    uint8_t is_static = r.get_u8();
    lumo_printf("/IPv6(");
    print_ip_groups(local);
    lumo_printf(",");
    print_ip_groups(remote);
    lumo_printf(",%u,%u,%x,%x)", local_port, remote_port, protocol, is_static);
    break;
  }
  case EFI_MESSAGING_UART_SUBTYPE: {
    r.skip(4);
    uint64_t baud = r.get_u64le();
    uint8_t data_bits = r.get_u8();
    uint8_t parity = r.get_u8();
    uint8_t stop_bits = r.get_u8();
    lumo_printf("/UART(%llu,%u,%x,%x)", baud, data_bits, parity, stop_bits);
    break;
  }
  case EFI_MESSAGING_USB_CLASS_SUBTYPE: {
    uint16_t vendor = r.get_u16le();
    uint16_t product = r.get_u16le();
    uint8_t device_class = r.get_u8();
    uint8_t subclass = r.get_u8();
    uint8_t protocol = r.get_u8();
    lumo_printf("/USBClass(%x,%x,%x,%x,%x)", vendor, product, device_class, subclass,
                protocol);
    break;
  }
  case EFI_MESSAGING_SATA_SUBTYPE: {
    uint16_t hba_port = r.get_u16le();
    uint16_t multiplier_port = r.get_u16le();
    uint16_t lun = r.get_u16le();
    lumo_printf("/Sata(%x,%x,%x)", hba_port, multiplier_port, lun);
    break;
  }
  default:
    lumo_printf("/UnknownMessaging(%x)", subtype);
  }
}

void print_media(uint8_t subtype, lumo::reader r) {
  switch (subtype) {
  case EFI_MEDIA_HARD_DRIVE_SUBTYPE: {
    uint32_t number = r.get_u32le();
    uint64_t start = r.get_u64le();
    uint64_t size = r.get_u64le();
    uint8_t sig[16];
    r.bytes(sig, sizeof(sig));
    uint8_t format = r.get_u8();
    uint8_t sig_type = r.get_u8();
    lumo_printf("/HD(%u,%llx,%llx,%02x%02x%02x%02x%02x%02x%02x%02x,%x,%x)", number, start,
                size, sig[0], sig[1], sig[2], sig[3], sig[4], sig[5], sig[6], sig[7],
                format, sig_type);
    break;
  }
  case EFI_MEDIA_CDROM_SUBTYPE: {
    uint32_t entry = r.get_u32le();
    uint64_t start = r.get_u64le();
    uint64_t size = r.get_u64le();
    lumo_printf("/CD(%u,%llx,%llx)", entry, start, size);
    break;
  }
  case EFI_MEDIA_VENDOR_SUBTYPE:
    print_vendor("Media", r);
    break;
  case EFI_MEDIA_FILE_PATH_SUBTYPE:
    print_file(r);
    break;
  case EFI_MEDIA_PROTOCOL_SUBTYPE:
    lumo_printf("/Protocol(");
    print_guid(r);
    lumo_printf(")");
    break;
  default:
    lumo_printf("/UnknownMedia(%x)", subtype);
  }
}

void print_bios(uint8_t subtype, lumo::reader r) {
  if (subtype != EFI_BIOS_SUBTYPE) {
    lumo_printf("/UnknownBIOS(%x)", subtype);
    return;
  }
  uint16_t device_type = r.get_u16le();
  uint16_t status = r.get_u16le();
  lumo_printf("/BIOS(%x,%x,", device_type, status);
  // Stops at the NUL or at the node's end, so a description without a terminator is still printed
  // in full.
  print_string(take_string(r));
  lumo_printf(")");
}

// Prints one node; false when printing stops after it.
bool print_node(const node &n) {
  // The caller must have ruled out malformed nodes, since most cases call body().
  switch (n.type) {
  case EFI_END_DEVICE_PATH_TYPE:
    if (n.subtype == EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      lumo_printf("/EndEntire\n");
      return false;
    }
    // The end of one instance only breaks the line; the nodes of the next instance follow and are
    // printed too.
    if (n.subtype == EFI_END_THIS_DEVICE_PATH_SUBTYPE)
      lumo_printf("/EndThis\n");
    else
      lumo_printf("/EndUnknown(%x)\n", n.subtype);
    return true;
  case EFI_HARDWARE_DEVICE_PATH_TYPE:
    print_hardware(n.subtype, n.body());
    return true;
  case EFI_ACPI_DEVICE_PATH_TYPE:
    print_acpi(n.subtype, n.body());
    return true;
  case EFI_MESSAGING_DEVICE_PATH_TYPE:
    print_messaging(n.subtype, n.body());
    return true;
  case EFI_MEDIA_DEVICE_PATH_TYPE:
    print_media(n.subtype, n.body());
    return true;
  case EFI_BIOS_DEVICE_PATH_TYPE:
    print_bios(n.subtype, n.body());
    return true;
  // Unlike an unknown subtype, an unknown type ends the output.
  default:
    lumo_printf("/UnknownType(%x,%x)\n", n.type, n.subtype);
    return false;
  }
}

} // namespace

char *lumo_efi_get_filename(efi_device_path_t *dp) {
  if (!dp)
    return nullptr;

  // First pass: the size of the name and of the largest text.
  lumo_size_t size = 1;
  lumo_size_t longest = 0;
  bool found = false;
  for (node n = read_node(dp); !n.is_end(); n = n.next()) {
    if (n.malformed()) {
      if (n.is_file()) {
        lumo_error(LUMO_ERR_OUT_OF_RANGE, "malformed EFI Device Path node has length=%d",
                   n.length);
        return nullptr;
      }
      break;
    }
    if (!n.is_file())
      continue;
    lumo_size_t units = text_units(n.body());
    if (lumo::add_overflow(size, 1 + units * LUMO_MAX_UTF8_PER_UTF16, &size)) {
      too_large();
      return nullptr;
    }
    if (units > longest)
      longest = units;
    found = true;
  }
  if (!found)
    return nullptr;

  char *name = static_cast<char *>(lumo_malloc(size));
  if (!name)
    return nullptr;
  uint16_t *scratch = nullptr;
  if (longest) {
    scratch = static_cast<uint16_t *>(lumo_malloc(longest * sizeof(uint16_t)));
    if (!scratch) {
      lumo_free(name);
      return nullptr;
    }
  }

  // Second pass over the same nodes: the first stopped at the end node or
  // at a short node that is not a file node.
  lumo_size_t pos = 0;
  for (node n = read_node(dp); !n.is_end() && !n.malformed(); n = n.next()) {
    if (!n.is_file())
      continue;
    name[pos++] = '/';
    pos += text_to_utf8(reinterpret_cast<uint8_t *>(name + pos), n.body(), scratch);
  }
  name[pos] = '\0';
  lumo_free(scratch);
  collapse_separators(name);
  return name;
}

// Returns a pointer into the caller's path, not a copy. For nodes A, B and the end node the result
// is B; a path with only an end node gives null.
efi_device_path_t *lumo_efi_find_last_device_path(const efi_device_path_t *dp) {
  if (!dp)
    return nullptr;
  node n = read_node(dp);
  if (n.is_end() || n.malformed())
    return nullptr;
  for (node next = n.next(); !next.is_end(); next = n.next()) {
    // A short node anywhere before the end makes the whole search fail, as the true last node
    // cannot be reached.
    if (next.malformed())
      return nullptr;
    n = next;
  }
  return reinterpret_cast<efi_device_path_t *>(const_cast<uint8_t *>(n.base));
}

efi_device_path_t *lumo_efi_duplicate_device_path(const efi_device_path_t *dp) {
  if (!dp)
    return nullptr;
  lumo_size_t size = 0;
  for (node n = read_node(dp);; n = n.next()) {
    if (n.malformed()) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "malformed EFI Device Path node has length=%u",
                 n.length);
      return nullptr;
    }
    if (lumo::add_overflow(size, n.length, &size)) {
      too_large();
      return nullptr;
    }
    if (n.is_end())
      break;
  }
  void *copy = lumo_malloc(size);
  if (!copy)
    return nullptr;
  lumo_memmove(copy, dp, size);
  return static_cast<efi_device_path_t *>(copy);
}

int lumo_efi_compare_device_paths(const efi_device_path_t *dp1,
                                  const efi_device_path_t *dp2) {
  if (!dp1 || !dp2)
    return 1;
  if (dp1 == dp2)
    return 0;
  for (node a = read_node(dp1), b = read_node(dp2);; a = a.next(), b = b.next()) {
    if (a.malformed())
      return b.malformed() ? 0 : -1;
    if (b.malformed())
      return 1;
    if (a.type != b.type)
      return a.type - b.type;
    if (a.subtype != b.subtype)
      return a.subtype - b.subtype;
    if (a.length != b.length)
      return a.length - b.length;
    // The headers agree (the type in its low 7 bits); compare the rest.
    lumo::reader ra = a.body(), rb = b.body();
    while (ra.remaining()) {
      int diff = ra.get_u8() - rb.get_u8();
      if (diff)
        return diff;
    }
    if (a.is_end())
      return 0;
  }
}

void lumo_efi_print_device_path(efi_device_path_t *dp) {
  if (!dp)
    return;
  // The malformed test stands before print_node, which reads the body, and before next(), which
  // relies on the length.
  for (node n = read_node(dp); !n.malformed() && print_node(n); n = n.next())
    ;
}
