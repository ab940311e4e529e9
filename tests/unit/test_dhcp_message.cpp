// BOOTP/DHCP message bytes: the option search over the overloaded areas,
// the fields of a reply, and the client's discover and request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/dhcp_message.h"

namespace dhcp = lumo::dhcp;

namespace {

// A BOOTREPLY of the fixed part, the cookie and the given option bytes.
struct Reply {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(dhcp::options_offset, 0);
  explicit Reply(std::vector<uint8_t> options = {0xff}) {
    bytes[0] = dhcp::op_reply;
    bytes[1] = 1;
    bytes[2] = 6;
    const uint8_t magic[] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(&bytes[dhcp::cookie_offset], magic, 4);
    bytes.insert(bytes.end(), options.begin(), options.end());
  }
  Reply &field(size_t at, const std::vector<uint8_t> &v) {
    std::copy(v.begin(), v.end(), bytes.begin() + long(at));
    return *this;
  }
  Reply &text(size_t at, const char *s) {
    std::memcpy(&bytes[at], s, std::strlen(s));
    return *this;
  }
  const uint8_t *data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

std::string found(const Reply &r, uint8_t code) {
  dhcp::option o{};
  if (!dhcp::find_option(r.data(), r.size(), code, &o))
    return "<none>";
  return std::string(reinterpret_cast<const char *>(o.data), o.length);
}

TEST(DhcpOptions, SearchStaysInsideEachAreaAndScansEachOnce) {
  struct Case {
    const char *what;
    Reply reply;
    uint8_t code;
    const char *expect;
  };
  std::vector<uint8_t> file_opts = {12, 2, 'f', 'h', 0xff};
  std::vector<uint8_t> sname_opts = {15, 2, 's', 'd', 0xff};
  Case cases[] = {
      {"plain option", Reply({12, 3, 'a', 'b', 'c', 0xff}), 12, "abc"},
      {"pads are skipped", Reply({0, 0, 12, 1, 'x', 0xff}), 12, "x"},
      {"data running past the packet", Reply({12, 9, 'a', 'b'}), 12, "<none>"},
      {"length byte past the packet", Reply({12}), 12, "<none>"},
      {"option ending exactly at the end, no end option", Reply({12, 2, 'a', 'b'}), 12,
       "ab"},
      {"after the end option", Reply({0xff, 12, 1, 'x'}), 12, "<none>"},
      {"overload 1 continues in file",
       Reply({52, 1, 1, 0xff}).field(dhcp::file_offset, file_opts), 12, "fh"},
      {"overload 2 continues in sname",
       Reply({52, 1, 2, 0xff}).field(dhcp::sname_offset, sname_opts), 15, "sd"},
      {"overload 3: file before sname",
       Reply({52, 1, 3, 0xff})
           .field(dhcp::file_offset, {12, 1, 'F', 0xff})
           .field(dhcp::sname_offset, {12, 1, 'S', 0xff}),
       12, "F"},
      {"overload 0 leaves file alone", Reply({0xff}).field(dhcp::file_offset, file_opts),
       12, "<none>"},
      {"option in file may not run into sname's bytes",
       Reply({52, 1, 1, 0xff}).field(dhcp::file_offset + 126, {12, 5}), 12, "<none>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(found(c.reply, c.code), c.expect) << c.what;
}

TEST(DhcpOptions, OverloadInsideTheOverloadedAreasCannotLoop) {
  // Each area sets the overload again behind its end option: every area is
  // still scanned once and the search ends.
  Reply r({52, 1, 3, 0xff});
  r.field(dhcp::file_offset, {52, 1, 3, 0xff});
  r.field(dhcp::sname_offset, {52, 1, 3, 0xff});
  EXPECT_EQ(found(r, 12), "<none>");
  EXPECT_EQ(found(r, 52), "\x03");
}

TEST(DhcpOptions, NeedTheWholeFixedPartAndTheCookie) {
  Reply good({53, 1, 5, 0xff});
  EXPECT_EQ(found(good, 53), "\x05");
  Reply bad_cookie = good;
  bad_cookie.bytes[dhcp::cookie_offset] = 0;
  EXPECT_EQ(found(bad_cookie, 53), "<none>");
  for (size_t size : {0u, 45u, 109u, 239u}) {
    dhcp::option o{};
    EXPECT_FALSE(dhcp::find_option(good.data(), size, 53, &o)) << size;
  }
}

TEST(DhcpReply, FieldsAreReadOnlyFromAWholeServerReply) {
  Reply r({53, 1, 5, 54, 4, 192, 0, 2, 1, 0xff});
  r.field(4, {0xde, 0xad, 0xbe, 0xef});
  r.field(16, {192, 0, 2, 50});
  r.field(20, {192, 0, 2, 1});
  r.field(28, {0x52, 0x54, 0, 0x12, 0x34, 0x56});
  r.text(dhcp::sname_offset, "server");
  r.text(dhcp::file_offset, "boot/x/loader.efi");
  dhcp::reply f{};
  ASSERT_TRUE(dhcp::parse_reply(r.data(), r.size(), &f));
  EXPECT_EQ(f.xid, 0xdeadbeefU);
  EXPECT_EQ(f.yiaddr[3], 50);
  EXPECT_EQ(f.siaddr[3], 1);
  EXPECT_EQ(f.chaddr[5], 0x56);
  EXPECT_EQ(f.hlen, 6);
  EXPECT_EQ(f.message_type, dhcp::type_ack);
  EXPECT_EQ(f.server_id[0], 192);
  EXPECT_EQ(std::string(f.server_name, f.server_name_length), "server");
  EXPECT_EQ(std::string(f.boot_file, f.boot_file_length), "boot/x/loader.efi");

  // Requests, short messages and a wrong cookie are not replies.
  Reply request = r;
  request.bytes[0] = dhcp::op_request;
  EXPECT_FALSE(dhcp::parse_reply(request.data(), request.size(), &f));
  EXPECT_FALSE(dhcp::parse_reply(r.data(), 45, &f));
  EXPECT_FALSE(dhcp::parse_reply(r.data(), 239, &f));
}

TEST(DhcpReply, NamesFollowOptionsAndTheOverloadBits) {
  struct Case {
    const char *what;
    std::vector<uint8_t> options;
    const char *server;
    const char *file;
  };
  Case cases[] = {
      {"fields", {0xff}, "sfield", "ffield"},
      {"options 66 and 67 first",
       {66, 3, 's', 'r', 'v', 67, 2, 'b', 'f', 0xff},
       "srv",
       "bf"},
      {"empty options fall back to the fields", {66, 0, 67, 0, 0xff}, "sfield", "ffield"},
      {"option text ends at a 0 byte", {67, 4, 'a', 0, 'b', 'c', 0xff}, "sfield", "a"},
      {"overload 1: the file field holds options", {52, 1, 1, 0xff}, "sfield", ""},
      {"overload 2: the sname field holds options", {52, 1, 2, 0xff}, "", "ffield"},
      {"overload 3: neither", {52, 1, 3, 0xff}, "", ""},
  };
  for (const Case &c : cases) {
    Reply r(c.options);
    r.text(dhcp::sname_offset, "sfield").text(dhcp::file_offset, "ffield");
    dhcp::reply f{};
    ASSERT_TRUE(dhcp::parse_reply(r.data(), r.size(), &f)) << c.what;
    EXPECT_EQ(std::string(f.server_name ? f.server_name : "", f.server_name_length),
              c.server)
        << c.what;
    EXPECT_EQ(std::string(f.boot_file ? f.boot_file : "", f.boot_file_length), c.file)
        << c.what;
  }

  // A field filled to its end is taken to its end, not beyond.
  Reply full;
  std::memset(&full.bytes[dhcp::sname_offset], 'n', dhcp::sname_size);
  std::memset(&full.bytes[dhcp::file_offset], 'f', dhcp::file_size);
  dhcp::reply f{};
  ASSERT_TRUE(dhcp::parse_reply(full.data(), full.size(), &f));
  EXPECT_EQ(f.server_name_length, dhcp::sname_size);
  EXPECT_EQ(f.boot_file_length, dhcp::file_size);
}

TEST(DhcpReply, MaskSizeAndUuidText) {
  const uint8_t m24[] = {255, 255, 255, 0}, m16[] = {255, 255, 0, 255},
                m32[] = {255, 255, 255, 255}, m0[] = {0, 255, 255, 255};
  EXPECT_EQ(dhcp::mask_size(m24), 24);
  EXPECT_EQ(dhcp::mask_size(m16), 16);
  EXPECT_EQ(dhcp::mask_size(m32), 32);
  EXPECT_EQ(dhcp::mask_size(m0), 0);

  uint8_t uuid[16];
  for (int i = 0; i < 16; i++)
    uuid[i] = uint8_t(0xa0 + i);
  char text[37];
  dhcp::format_uuid(uuid, text);
  EXPECT_STREQ(text, "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

TEST(DhcpRequest, DiscoverAndRequestBytes) {
  dhcp::request_params p{};
  p.xid = 0x01020304;
  p.secs = 7;
  const uint8_t mac[] = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
  std::memcpy(p.chaddr, mac, 6);
  std::vector<uint8_t> out(dhcp::request_size + 8, 0xaa);
  ASSERT_TRUE(dhcp::build_request(out.data(), out.size(), p));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 6);
  EXPECT_EQ(out[4], 1);
  EXPECT_EQ(out[7], 4);
  EXPECT_EQ(out[9], 7);
  EXPECT_EQ(out[33], 0x56);
  const std::vector<uint8_t> discover = {0x63, 0x82, 0x53, 0x63, 0x35,
                                         0x01, 0x01, 0xff, 0};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 236, out.begin() + 245), discover);
  EXPECT_EQ(out[dhcp::request_size - 1], 0);
  EXPECT_EQ(out[dhcp::request_size], 0xaa) << "writes only the message";

  const uint8_t server[] = {192, 0, 2, 1}, offered[] = {192, 0, 2, 50};
  std::memcpy(p.server_id, server, 4);
  std::memcpy(p.offered, offered, 4);
  ASSERT_TRUE(dhcp::build_request(out.data(), out.size(), p));
  const std::vector<uint8_t> request = {0x35, 1, 3,    0x36, 4,    192,  0,    2, 1,
                                        0x32, 4, 192,  0,    2,    50,   0x37, 7, 1,
                                        3,    6, 0x0f, 0x0c, 0x11, 0x12, 0xff};
  EXPECT_EQ(
      std::vector<uint8_t>(out.begin() + 240, out.begin() + 240 + long(request.size())),
      request);

  EXPECT_FALSE(dhcp::build_request(out.data(), dhcp::request_size - 1, p));
}

} // namespace
