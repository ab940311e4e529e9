#include <gtest/gtest.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <string>
#include <vector>

namespace {

// Little-endian node contents.
struct body {
  std::vector<uint8_t> b;
  body &u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  body &u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
  body &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  body &u64(uint64_t v) { return u32(v & 0xffffffff).u32(v >> 32); }
  body &raw(std::initializer_list<uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  body &str(const char *s) {
    do
      b.push_back(static_cast<uint8_t>(*s));
    while (*s++);
    return *this;
  }
  body &text(const std::u16string &s) {
    for (char16_t c : s)
      u16(c);
    return u16(0);
  }
  body &guid() {
    return u32(0x8be4df61)
        .u16(0x93ca)
        .u16(0x11d2)
        .raw({0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c});
  }
};

class path {
public:
  path &node(uint8_t type, uint8_t subtype, const body &contents = body()) {
    return node_with_length(type, subtype, static_cast<uint16_t>(4 + contents.b.size()),
                            contents);
  }
  // A header whose length need not match what follows.
  path &node_with_length(uint8_t type, uint8_t subtype, uint16_t length,
                         const body &contents = body()) {
    bytes_.push_back(type);
    bytes_.push_back(subtype);
    bytes_.push_back(length & 0xff);
    bytes_.push_back(length >> 8);
    bytes_.insert(bytes_.end(), contents.b.begin(), contents.b.end());
    return *this;
  }
  path &pci(uint8_t function, uint8_t device) {
    return node(1, 1, body().u8(function).u8(device));
  }
  path &file(const std::u16string &text) { return node(4, 4, body().text(text)); }
  path &end() { return node(0x7f, 0xff); }

  efi_device_path_t *dp() { return reinterpret_cast<efi_device_path_t *>(bytes_.data()); }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  size_t offset_of(const efi_device_path_t *node) const {
    return static_cast<size_t>(reinterpret_cast<const uint8_t *>(node) - bytes_.data());
  }

private:
  std::vector<uint8_t> bytes_;
};

class DevicePath : public ::testing::Test {
protected:
  void SetUp() override { lumo_errno = LUMO_ERR_NONE; }
  void TearDown() override { lumo_errno = LUMO_ERR_NONE; }

  // The text lumo_efi_print_device_path writes.
  static std::string printed(efi_device_path_t *dp) {
    // The text lives in a static string because lumo_xputs is a plain function pointer, and only a
    // lambda without captures converts to one. It has to be emptied here, or the text of the
    // previous call would stay in front.
    output().clear();
    void (*saved)(const char *) = lumo_xputs;
    lumo_xputs = [](const char *s) { output() += s; };
    lumo_efi_print_device_path(dp);
    lumo_xputs = saved;
    return output();
  }

  // A null name becomes "(none)", so tests can compare strings in both cases. The text is copied
  // before the returned buffer is freed.
  static std::string filename(efi_device_path_t *dp) {
    char *name = lumo_efi_get_filename(dp);
    std::string result = name ? name : "(none)";
    lumo_free(name);
    return result;
  }

private:
  static std::string &output() {
    static std::string text;
    return text;
  }
};

TEST_F(DevicePath, FileNameJoinsFileNodes) {
  // Runs of slashes and backslashes, also across two nodes, become one slash, a missing leading
  // slash is added, and an empty file node gives just "/". UTF-16 turns into UTF-8: the surrogate
  // pair of U+1F600 becomes the four bytes f0 9f 98 80.
  struct {
    std::vector<std::u16string> files;
    const char *name;
  } cases[] = {
      {{u"\\EFI", u"\\BOOT\\x.efi"}, "/EFI/BOOT/x.efi"},
      {{u"\\EFI\\BOOT\\LOADER.EFI"}, "/EFI/BOOT/LOADER.EFI"},
      {{u"\\\\EFI//\\BOOT\\", u"\\x.efi"}, "/EFI/BOOT/x.efi"},
      {{u"EFI", u"BOOT"}, "/EFI/BOOT"},
      {{u"\\caf\u00e9\U0001F600"}, "/caf\xc3\xa9\xf0\x9f\x98\x80"},
      {{u""}, "/"},
  };
  for (const auto &c : cases) {
    path p;
    // Two nodes that hold no file name come first. The second has the same type 4 as a file node
    // and differs only in its subtype, so both fields have to be checked.
    p.pci(0, 0x1f).node(4, 1, body().u32(1).u64(2048).u64(4096));
    for (const auto &f : c.files)
      p.file(f);
    p.end();
    EXPECT_EQ(filename(p.dp()), c.name);
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  }
}

TEST_F(DevicePath, FileNameDropsTrailingNulsAndAnOddByte) {
  path p;
  // The contents are 11 bytes: five whole units and a single byte left over. That byte can't form
  // a unit and is ignored, and the three zero units before it are trimmed, leaving "AB" behind the
  // added slash.
  p.node(4, 4, body().u16('A').u16('B').u16(0).u16(0).u16(0).u8('C')).end();
  EXPECT_EQ(filename(p.dp()), "/AB");
}

TEST_F(DevicePath, NoFileNodeGivesNoNameAndNoError) {
  path p;
  p.pci(0, 2).node(4, 1, body().u32(1).u64(0).u64(0)).end();
  // A null name alone doesn't mean failure. A caller has to look at lumo_errno to tell a path
  // without a file node from a malformed one, and a null path counts as the former.
  EXPECT_EQ(filename(p.dp()), "(none)");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_EQ(filename(nullptr), "(none)");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST_F(DevicePath, ShortFileNodeFails) {
  path p;
  // A length of 2 is less than the four-byte header. Although a good file node came before, no
  // partial name is returned, only the error.
  p.file(u"\\EFI").node_with_length(4, 4, 2).end();
  EXPECT_EQ(filename(p.dp()), "(none)");
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "malformed EFI Device Path node has length=2");
}

TEST_F(DevicePath, ShortNodeOfAnotherKindEndsTheName) {
  path p;
  // A length of 0 would never move the walk forward, so it has to stop here. As this isn't a file
  // node, the name gathered so far is kept without an error, and the file node behind it isn't
  // reached.
  p.file(u"\\EFI").node_with_length(1, 1, 0).file(u"\\never").end();
  EXPECT_EQ(filename(p.dp()), "/EFI");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST_F(DevicePath, FindLastNode) {
  path p;
  p.pci(0, 1).node(4, 1, body().u32(1).u64(0).u64(0)).end();
  EXPECT_EQ(p.offset_of(lumo_efi_find_last_device_path(p.dp())), 6U);

  // An end-of-instance node is an ordinary node.
  path two;
  two.pci(0, 1).node(0x7f, 1).file(u"x").end();
  EXPECT_EQ(two.offset_of(lumo_efi_find_last_device_path(two.dp())), 10U);
  path ends_in_instance;
  ends_in_instance.pci(0, 1).node(0x7f, 1).end();
  EXPECT_EQ(
      ends_in_instance.offset_of(lumo_efi_find_last_device_path(ends_in_instance.dp())),
      6U);

  path empty, starts_short, middle_short;
  empty.end();
  starts_short.node_with_length(1, 1, 3).end();
  middle_short.pci(0, 1).node_with_length(1, 1, 0).end();
  EXPECT_EQ(lumo_efi_find_last_device_path(empty.dp()), nullptr);
  EXPECT_EQ(lumo_efi_find_last_device_path(starts_short.dp()), nullptr);
  EXPECT_EQ(lumo_efi_find_last_device_path(middle_short.dp()), nullptr);
  EXPECT_EQ(lumo_efi_find_last_device_path(nullptr), nullptr);
}

TEST_F(DevicePath, DuplicateCopiesThroughTheEndNode) {
  path p;
  p.pci(2, 3).node(0x7f, 1).file(u"\\EFI").end();
  // Bytes after the end node are not part of the path.
  std::vector<uint8_t> expected = p.bytes();
  p.pci(9, 9);
  efi_device_path_t *copy = lumo_efi_duplicate_device_path(p.dp());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, p.dp());
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(copy),
                                 reinterpret_cast<uint8_t *>(copy) + expected.size()),
            expected);
  EXPECT_EQ(lumo_efi_compare_device_paths(copy, p.dp()), 0);
  lumo_free(copy);
  EXPECT_EQ(lumo_efi_duplicate_device_path(nullptr), nullptr);
}

TEST_F(DevicePath, DuplicateOfShortNodeFails) {
  path p;
  // Length 3 is the largest value that is still too small for the header. The copy fails as a
  // whole, although the node before it is good.
  p.pci(0, 1).node_with_length(3, 5, 3).end();
  EXPECT_EQ(lumo_efi_duplicate_device_path(p.dp()), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "malformed EFI Device Path node has length=3");
}

TEST_F(DevicePath, CompareNodeByNode) {
  auto disk = [](uint8_t device) {
    path p;
    p.node(2, 1, body().u32(0x0a0341d0).u32(0)).pci(0, device).file(u"\\EFI").end();
    return p;
  };
  path a = disk(2), b = disk(5), same = disk(2);
  EXPECT_EQ(lumo_efi_compare_device_paths(a.dp(), same.dp()), 0);
  EXPECT_EQ(lumo_efi_compare_device_paths(a.dp(), b.dp()), 2 - 5);
  EXPECT_EQ(lumo_efi_compare_device_paths(b.dp(), a.dp()), 5 - 2);
  EXPECT_EQ(lumo_efi_compare_device_paths(a.dp(), a.dp()), 0);
  EXPECT_EQ(lumo_efi_compare_device_paths(a.dp(), nullptr), 1);
  EXPECT_EQ(lumo_efi_compare_device_paths(nullptr, a.dp()), 1);

  path hw, acpi, vendor_short, vendor_long;
  hw.pci(0, 1).end();
  acpi.node(2, 1, body().u32(0).u32(0)).end();
  vendor_short.node(1, 4, body().guid()).end();
  vendor_long.node(1, 4, body().guid().u8(1).u8(2)).end();
  EXPECT_EQ(lumo_efi_compare_device_paths(hw.dp(), acpi.dp()), 1 - 2);
  EXPECT_EQ(lumo_efi_compare_device_paths(vendor_short.dp(), hw.dp()), 4 - 1);
  EXPECT_EQ(lumo_efi_compare_device_paths(vendor_short.dp(), vendor_long.dp()), 20 - 22);
}

TEST_F(DevicePath, CompareLooksAtTheLowSevenBitsOfTheType) {
  path a, b;
  a.pci(0, 1).end();
  // Without the top bit 0x81 is type 1 and 0xff is 0x7f, so this path has the same PCI node and a
  // proper end node.
  b.node(0x81, 1, body().u8(0).u8(1)).node(0xff, 0xff);
  EXPECT_EQ(lumo_efi_compare_device_paths(a.dp(), b.dp()), 0);
}

TEST_F(DevicePath, CompareWithShortNodes) {
  path good, short_a, short_b;
  good.pci(0, 1).pci(0, 2).end();
  short_a.pci(0, 1).node_with_length(1, 1, 0).end();
  short_b.pci(0, 1).node_with_length(1, 1, 2).end();
  // A node too short for its header sorts before a good one at the same place. Two such nodes
  // compare equal even though their lengths, 0 and 2, differ, because the walk ends there on both
  // sides.
  EXPECT_EQ(lumo_efi_compare_device_paths(short_a.dp(), good.dp()), -1);
  EXPECT_EQ(lumo_efi_compare_device_paths(good.dp(), short_a.dp()), 1);
  EXPECT_EQ(lumo_efi_compare_device_paths(short_a.dp(), short_b.dp()), 0);
}

TEST_F(DevicePath, PrintNodeKinds) {
  struct {
    uint8_t type, subtype;
    body contents;
    const char *text;
  } cases[] = {
      {1, 1, body().u8(2).u8(0x1f), "/PCI(2,1f)"},
      {1, 2, body().u8(3), "/PCCARD(3)"},
      {1, 3, body().u32(11).u64(0x100000).u64(0x1fffff), "/RamLayout(b,100000,1fffff)"},
      {1, 4, body().guid().raw({0xde, 0xad, 0x01}),
       "/HardwareVendor(8be4df61-93ca-11d2-aa0d-00e098032b8c)[3: de ad 01 ]"},
      {1, 5, body().u32(0x10), "/Ctrl(10)"},
      {1, 9, body(), "/UnknownHW(9)"},
      {2, 1, body().u32(0x0a0341d0).u32(1), "/ACPI(a0341d0,1)"},
      {2, 2, body().u32(0x0a0341d0).u32(7).u32(0x030ad041).str("").str("uid").str(""),
       "/ACPI(a0341d0,uid,30ad041)"},
      {2, 2, body().u32(1).u32(2).u32(3).str("HID0001").str("").str("CID"),
       "/ACPI(HID0001,2,CID)"},
      {2, 3, body().u32(0), "/UnknownACPI(3)"},
      {3, 1, body().u8(1).u8(0).u16(0x12), "/ATAPI(1,0,12)"},
      {3, 2, body().u16(6).u16(2), "/SCSI(6,2)"},
      {3, 3, body().u32(0).u64(0x500a0b0c0d0e0f10ULL).u64(3),
       "/FibreChannel(500a0b0c0d0e0f10,3)"},
      {3, 4, body().u32(0).u64(0x0123456789abcdefULL), "/1394(123456789abcdef)"},
      {3, 5, body().u8(4).u8(1), "/USB(4,1)"},
      {3, 6, body().u32(0x42), "/I2O(42)"},
      {3, 9, body().u32(5).u64(0x1111).u64(0x2222).u64(0x3333).u64(0x4444).u64(0x5555),
       "/InfiniBand(5,1111,3333,4444)"},
      {3, 10, body().guid(),
       "/MessagingVendor(8be4df61-93ca-11d2-aa0d-00e098032b8c)[0: ]"},
      {3, 11, body().raw({0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0x99, 0x99, 0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 1}),
       "/MacAddr(52:54:00:12:34:56,1)"},
      {3, 12,
       body()
           .raw({10, 0, 2, 15, 192, 168, 1, 1})
           .u16(1024)
           .u16(69)
           .u16(17)
           .u8(1)
           .raw({10, 0, 2, 2, 255, 255, 255, 0}),
       "/IPv4(10.0.2.15,192.168.1.1,1024,69,11,1)"},
      {3, 13,
       body()
           .raw({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44,
                 0x55})
           .raw({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
           .u16(546)
           .u16(547)
           .u16(17)
           .u8(0)
           .u8(64)
           .raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       "/IPv6(fe80:0:0:0:211:22ff:fe33:4455,2001:db8:0:0:0:0:0:1,546,547,11,0)"},
      {3, 14, body().u32(0).u64(115200).u8(8).u8(1).u8(1), "/UART(115200,8,1,1)"},
      {3, 15, body().u16(0x8086).u16(0x1234).u8(3).u8(1).u8(2),
       "/USBClass(8086,1234,3,1,2)"},
      {3, 18, body().u16(1).u16(0xffff).u16(0), "/Sata(1,ffff,0)"},
      {3, 7, body(), "/UnknownMessaging(7)"},
      {4, 1,
       body()
           .u32(1)
           .u64(0x800)
           .u64(0x100000)
           .raw({0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11, 0xba, 0x4b, 0, 0xa0,
                 0xc9, 0x3e, 0xc9, 0x3b})
           .u8(2)
           .u8(2),
       "/HD(1,800,100000,28732ac11ff8d211,2,2)"},
      {4, 2, body().u32(0).u64(0x1a).u64(0x800), "/CD(0,1a,800)"},
      {4, 3, body().guid().u8(7),
       "/MediaVendor(8be4df61-93ca-11d2-aa0d-00e098032b8c)[1: 07 ]"},
      {4, 4, body().text(u"\\EFI\\BOOT\\caf\u00e9.efi"),
       "/File(\\EFI\\BOOT\\caf\xc3\xa9.efi)"},
      {4, 5, body().guid(), "/Protocol(8be4df61-93ca-11d2-aa0d-00e098032b8c)"},
      {4, 6, body(), "/UnknownMedia(6)"},
      {5, 1, body().u16(2).u16(0x100).str("USB stick"), "/BIOS(2,100,USB stick)"},
      {5, 2, body(), "/UnknownBIOS(2)"},
      {0x7f, 1, body(), "/EndThis\n"},
      {0x7f, 2, body(), "/EndUnknown(2)\n"},
      // Fields a node is too short to hold read as zero.
      {1, 1, body().u8(7), "/PCI(7,0)"},
      {1, 4,
       body().u32(0x8be4df61).u16(0x93ca).u16(0x11d2).raw({0xaa, 0x0d, 0x00, 0xe0, 0x98}),
       "/HardwareVendor(8be4df61-93ca-11d2-0000-000000000000)[0: ]"},
      {2, 2, body().u32(1).u32(2).u32(3).raw({'a', 'b'}), "/ACPI(ab,2,3)"},
  };
  for (const auto &c : cases) {
    path p;
    p.node(c.type, c.subtype, c.contents).end();
    EXPECT_EQ(printed(p.dp()), std::string(c.text) + "/EndEntire\n");
  }
}

TEST_F(DevicePath, PrintWalksInstancesAndStops) {
  path p;
  // An instance end breaks the line and the walk goes on, while the end of the entire path stops
  // it, so the last PCI node must not show.
  p.pci(0, 1).node(0x7f, 1).pci(1, 2).node(0x7f, 0xff).pci(3, 3);
  EXPECT_EQ(printed(p.dp()), "/PCI(0,1)/EndThis\n/PCI(1,2)/EndEntire\n");

  path unknown;
  // An unknown type is named in hex and ends the walk, although its length is valid and a good
  // node follows.
  unknown.pci(0, 1).node(0x33, 4, body().u8(1)).pci(2, 2).end();
  EXPECT_EQ(printed(unknown.dp()), "/PCI(0,1)/UnknownType(33,4)\n");

  path truncated;
  // A node shorter than its header prints nothing at all, not even a line end, and the walk stops
  // there.
  truncated.pci(0, 1).node_with_length(4, 4, 1).pci(2, 2).end();
  EXPECT_EQ(printed(truncated.dp()), "/PCI(0,1)");
}

TEST_F(DevicePath, PrintFileWithoutMemory) {
  path p;
  p.file(u"\\EFI").end();
  struct lumo_mm_region *saved = lumo_mm_base;
  // Without a region list lumo's allocator has nothing to give, so the UTF-8 buffer for the name
  // can't be made and "(null)" stands in for it. The walk goes on to the end node all the same.
  // The list is put back before the check.
  lumo_mm_base = nullptr;
  std::string text = printed(p.dp());
  lumo_mm_base = saved;
  EXPECT_EQ(text, "/File((null))/EndEntire\n");
}

} // namespace
