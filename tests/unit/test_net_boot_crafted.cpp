// The DHCP client and TFTP reads against scripted servers on a queue card:
// replies of other transactions, the configuration an acknowledgement
// gives, a TFTP server that takes no options, and one that gives up in the
// middle of a file.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/mm.h>
#include <lumo/net.h>

#include <cstring>
#include <string>

#include "support/command_call.h"
#include "support/net_stack.h"
#include "support/output_capture.h"

// The plug-in's entry points, declared here because the TFTP fixture starts and stops it by hand.
LUMO_EXTERN_C void lumo_mod_init_tftp(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_tftp(void);

namespace {

using namespace netframe;

const bytes server_ip = peer_ip;
const bytes broadcast = ip(255, 255, 255, 255);

// The UDP payload of a sent IPv4/UDP frame and its ports, or false.
bool udp_of(const bytes &frame, unsigned *sport, unsigned *dport, bytes *payload) {
  // 42 is 14 bytes of Ethernet, 20 of IPv4 without options and 8 of UDP; byte 23 is the IPv4
  // protocol. The ports then lie at 34 and 36.
  if (frame.size() < 42 || get16(frame, 12) != 0x0800 || frame[23] != 17)
    return false;
  *sport = get16(frame, 34);
  *dport = get16(frame, 36);
  // The end comes from the UDP length, which counts its own 8-byte header from offset 34, so
  // padding of a short frame stays out: a length of 20 gives bytes 42 to 53.
  payload->assign(frame.begin() + 42, frame.begin() + long(get16(frame, 38)) + 34);
  return true;
}

// The data of option code in a BOOTP message, or empty.
bytes option_of(const bytes &msg, uint8_t code) {
  // Options start after the 236 fixed bytes and the 4-byte cookie and end at code 255. Each is a
  // code, a length and the data, so {53, 1, 3} at 240 moves on to 243; a pad byte of 0 has no
  // length and takes one step.
  for (size_t at = 240; at + 1 < msg.size() && msg[at] != 255;) {
    if (msg[at] == 0) {
      at++;
      continue;
    }
    const size_t len = msg[at + 1];
    if (msg[at] == code)
      return bytes(msg.begin() + long(at) + 2, msg.begin() + long(at + 2 + len));
    at += 2 + len;
  }
  return {};
}

// Builds a server's answer around the given options, which come as raw code, length and data
// without the closing 255. The server's address always goes into the next-server field at offset
// 20; a test that wants none clears it afterwards.
bytes reply(const bytes &xid, const bytes &yiaddr, const bytes &options) {
  bytes m(240, 0);
  m[0] = 2;
  m[1] = 1;
  m[2] = 6;
  std::copy(xid.begin(), xid.end(), m.begin() + 4);
  std::copy(yiaddr.begin(), yiaddr.end(), m.begin() + 16);
  std::copy(server_ip.begin(), server_ip.end(), m.begin() + 20);
  std::copy(our_mac, our_mac + 6, m.begin() + 28);
  const bytes cookie = {0x63, 0x82, 0x53, 0x63};
  std::copy(cookie.begin(), cookie.end(), m.begin() + 236);
  return m + options + bytes{255};
}

// The client has no address yet, so the answer is broadcast at both the IP and the Ethernet level.
bytes to_client(const bytes &msg) {
  return eth(ipv4(udp(67, 68, msg, server_ip, broadcast), 17, 1, 0, server_ip, broadcast),
             0x0800, bytes(6, 0xff));
}

const bytes offered = ip(192, 0, 2, 50);

class DhcpClient : public NetStack {};

TEST_F(DhcpClient, OnlyItsOwnTransactionIsTakenAndTheAckConfigures) {
  QueueCard card;
  std::vector<bytes> requests;
  card.on_send = [&](const bytes &frame) {
    unsigned sport, dport;
    bytes msg;
    if (!udp_of(frame, &sport, &dport, &msg) || dport != 67)
      return;
    const bytes xid(msg.begin() + 4, msg.begin() + 8);
    bytes other = xid;
    // One flipped bit gives an ID that differs as little as possible from the client's own.
    other[3] ^= 1;
    const bytes type = option_of(msg, 53);
    // Option 53 is the message type: a discover (1) is answered by offers (2), a request (3) by
    // acknowledgements (5). The foreign answer is queued first both times, so a client that took
    // whatever arrives first would end up with 192.0.2.66.
    if (type == bytes{1}) {
      // A late offer of another transaction first, with another server.
      card.incoming.push_back(
          to_client(reply(other, ip(192, 0, 2, 66), {53, 1, 2, 54, 4, 192, 0, 2, 9})));
      card.incoming.push_back(
          to_client(reply(xid, offered, bytes{53, 1, 2, 54, 4} + server_ip)));
    } else if (type == bytes{3}) {
      requests.push_back(msg);
      card.incoming.push_back(
          to_client(reply(other, ip(192, 0, 2, 66), bytes{53, 1, 5, 54, 4} + server_ip)));
      // Option 97 holds 17 bytes: a type of 0 and then the 16 bytes 0 to 15, which the variable
      // checked below shows in the same order.
      bytes uuid = {97, 17, 0};
      for (int i = 0; i < 16; i++)
        uuid.push_back(uint8_t(i));
      card.incoming.push_back(to_client(reply(
          xid, offered,
          bytes{53, 1, 5, 54, 4} + server_ip + bytes{1, 4, 255, 255, 255, 0} +
              bytes{3, 8, 0, 0, 0, 0} + server_ip + bytes{12, 4, 'h', 'o', 's', 't'} +
              bytes{67, 9, 'b', '/', 'l', 'o', 'a', 'd', '.', 'e', 'f'} + uuid)));
    }
  };
  OutputCapture out;
  ASSERT_EQ(lumo_test_run_words({"net_dhcp"}), LUMO_ERR_NONE)
      << lumo_errmsg << out.text();
  // A single request, naming the server and address of the second offer, shows that the foreign
  // offer was not followed up.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(option_of(requests[0], 54), server_ip);
  EXPECT_EQ(option_of(requests[0], 50), offered);
  EXPECT_EQ(option_of(requests[0], 55), (bytes{1, 3, 6, 15, 12, 17, 18}));

  // The interface is q0:dhcp in the listings, while the variable names have an underscore for the
  // colon.
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_ip"), "192.0.2.50");
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_next_server"), "192.0.2.1");
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_hostname"), "host");
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_boot_file"), "b/load.ef");
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_clientuuid"),
               "00010203-0405-0607-0809-0a0b0c0d0e0f");
  OutputCapture routes;
  ASSERT_EQ(lumo_test_run_words({"net_ls_routes"}), LUMO_ERR_NONE);
  // The router 0.0.0.0 listed first is none; the second is the gateway.
  EXPECT_NE(routes.text().find("q0:dhcp:default 0.0.0.0/0 gw 192.0.2.1"),
            std::string::npos)
      << routes.text();
  EXPECT_NE(routes.text().find("q0:dhcp:local 192.0.2.0/24 q0:dhcp"), std::string::npos)
      << routes.text();
  // The temporary interface is gone.
  OutputCapture addrs;
  ASSERT_EQ(lumo_test_run_words({"net_ls_addr"}), LUMO_ERR_NONE);
  EXPECT_EQ(addrs.text().find("dhcp_tmp"), std::string::npos) << addrs.text();
}

TEST_F(DhcpClient, WithoutAnswerItGivesUpAfterFiveDiscovers) {
  QueueCard card;
  size_t discovers = 0;
  // The card only counts here and queues nothing, so each attempt has to run into its time-out.
  card.on_send = [&](const bytes &frame) {
    unsigned sport, dport;
    bytes msg;
    if (udp_of(frame, &sport, &dport, &msg) && dport == 67)
      discovers++;
  };
  OutputCapture out;
  EXPECT_EQ(lumo_test_run_words({"net_bootp"}), LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(lumo_errmsg, "couldn't autoconfigure q0");
  EXPECT_EQ(discovers, 5u);
  OutputCapture addrs;
  // The failure above was expected; its error is cleared before the next command runs.
  lumo_errno = LUMO_ERR_NONE;
  ASSERT_EQ(lumo_test_run_words({"net_ls_addr"}), LUMO_ERR_NONE);
  // Not even the temporary interface may outlive the failed attempt.
  EXPECT_EQ(addrs.text(), "");
}

TEST_F(DhcpClient, AnAckAsBootLocationGivesDeviceAndDirectory) {
  QueueCard card;
  // One acknowledgement and what must come of it. Without siaddr the next-server field is zeroed,
  // and a null path means that none may be returned.
  struct row {
    bytes options;
    bool siaddr;
    const char *device, *path, *server;
  };
  // The path is the boot file's directory with a leading slash: boot/x/loader.efi gives /boot/x,
  // and a.e, which has no directory, gives /. In the last row the server name of option 66 stands
  // in for the zeroed address.
  for (const row &r : {
           row{bytes{67, 17} + bytes{'b', 'o', 'o', 't', '/', 'x', '/', 'l', 'o', 'a',
                                     'd', 'e', 'r', '.', 'e', 'f', 'i'},
               true, "tftp,192.0.2.1", "/boot/x", "192.0.2.1"},
           row{bytes{67, 3, 'a', '.', 'e'}, true, "tftp,192.0.2.1", "/", "192.0.2.1"},
           row{bytes{66, 3, 's', 'r', 'v'}, false, "tftp,srv", nullptr, "srv"},
       }) {
    bytes msg = reply(bytes{1, 2, 3, 4}, offered, r.options);
    if (!r.siaddr)
      std::fill(msg.begin() + 20, msg.begin() + 24, 0);
    // Both start as null, so an output that is not set compares equal to a null expectation.
    char *device = nullptr, *path = nullptr;
    ASSERT_NE(lumo_net_configure_by_dhcp_ack("q0", card.get(), 0, msg.data(),
                                             lumo_size_t(msg.size()), 1, &device, &path),
              nullptr)
        << lumo_errmsg;
    EXPECT_STREQ(device, r.device);
    EXPECT_STREQ(path, r.path);
    EXPECT_STREQ(lumo_net_default_server, r.server);
    EXPECT_STREQ(lumo_env_get("net_default_interface"), "q0");
    // The strings belong to the caller, who frees them.
    lumo_free(device);
    lumo_free(path);
  }
  // Not a server's reply: nothing is added.
  bytes request = reply(bytes{1, 2, 3, 4}, offered, {});
  // Operation 1 is a client's request, 2 a server's reply.
  request[0] = 1;
  EXPECT_EQ(lumo_net_configure_by_dhcp_ack("q1", card.get(), 0, request.data(),
                                           lumo_size_t(request.size()), 0, nullptr,
                                           nullptr),
            nullptr);
  EXPECT_EQ(lumo_net_interface_find("q1"), nullptr);
}

// A TFTP server on the queue card, answering from port 4000.
struct ScriptedTftp {
  std::string file;
  bool options = true;        // answer with an OACK (tsize and blksize 1024)
  uint16_t fail_after = 0;    // send an error instead of this block
  bool refuse_window = false; // error 8 to a request with a window
  std::vector<std::string> requests;
  // Must agree with the blksize in the acknowledgement below; 512 is what TFTP uses when no
  // options are agreed.
  size_t block_size() const { return options ? 1024 : 512; }

  // Installs the server as the card's send hook: each frame the client sends is answered at once
  // by queueing the next one. The hook refers to this object and the card, so both must live as
  // long as frames are sent.
  void serve(QueueCard &card) {
    card.on_send = [this, &card](const bytes &frame) {
      unsigned sport, dport;
      bytes msg;
      if (!udp_of(frame, &sport, &dport, &msg) || msg.size() < 4)
        return;
      const unsigned op = get16(msg, 0);
      // The request goes to port 69, and the rest of the transfer to port 4000, from which the
      // answers came.
      if (dport == 69 && op == 1) {
        client_port = sport;
        requests.emplace_back(msg.begin() + 2, msg.end());
        // Only a request with a window is refused, so the client's second try without one gets
        // through to the branches below.
        if (refuse_window && requests.back().find("windowsize") != std::string::npos) {
          const std::string text = "no windows here";
          send(card, be16(5) + be16(8) + bytes(text.begin(), text.end()) + bytes{0});
        } else if (options) {
          // Names and values each end in a zero byte, added as one-character strings because a
          // literal would stop at it.
          const std::string o = "tsize" + std::string(1, 0) +
                                std::to_string(file.size()) + std::string(1, 0) +
                                "blksize" + std::string(1, 0) + "1024" +
                                std::string(1, 0);
          send(card, be16(6) + bytes(o.begin(), o.end()));
        } else {
          block(card, 1);
        }
      } else if (dport == 4000 && op == 4) {
        // Acknowledging block n asks for n + 1. The option acknowledgement is confirmed as block
        // 0, which leads to block 1.
        block(card, uint16_t(get16(msg, 2) + 1));
      }
    };
  }

  void block(QueueCard &card, uint16_t n) {
    const size_t at = size_t(n - 1) * block_size();
    // Equality is let through: a file of exactly 2048 bytes needs an empty third block of 1024 to
    // mark its end. For 5000 bytes, block 5 is short, and block 6 would start at 5120, so nothing
    // is sent.
    if (at > file.size())
      return;
    if (fail_after && n == fail_after) {
      const std::string text = "disk gone";
      send(card, be16(5) + be16(0) + bytes(text.begin(), text.end()) + bytes{0});
      return;
    }
    const size_t len = std::min(block_size(), file.size() - at);
    send(card, be16(3) + be16(n) +
                   bytes(file.begin() + long(at), file.begin() + long(at + len)));
  }

  void send(QueueCard &card, const bytes &payload) {
    card.incoming.push_back(eth(ipv4(udp(4000, client_port, payload))));
  }

  // Taken from the read request; send() needs it, so nothing can be sent before one has come.
  unsigned client_port = 0;
};

class TftpScripted : public NetStack {
protected:
  void SetUp() override {
    NetStack::SetUp();
    lumo_mod_init_tftp(nullptr);
    add_interface(card);
    // The scripted server answers nothing but UDP, so the peer's hardware address has to be known
    // beforehand.
    know_peer(card);
  }
  void TearDown() override {
    lumo_mod_fini_tftp();
    NetStack::TearDown();
  }
  QueueCard card;
};

TEST_F(TftpScripted, AServerWithoutOptionsGivesTheFileAndItsSizeAtTheEnd) {
  ScriptedTftp server;
  // The pattern repeats every 23 bytes, which does not divide 512, so a lost or repeated block
  // shows up in the comparison. The file makes five full blocks and a last one of 440 bytes.
  for (int i = 0; i < 3000; i++)
    server.file.push_back(char('a' + i % 23));
  server.options = false;
  server.serve(card);
  lumo_file_t file = lumo_file_open("(tftp,192.0.2.1)/f", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(file->size, LUMO_FILE_SIZE_UNKNOWN);
  // The buffer is larger than the file, so the read has to find the end by itself, and only then
  // is the size known.
  std::string got(4000, 0);
  EXPECT_EQ(lumo_file_read(file, got.data(), 4000), 3000) << lumo_errmsg;
  got.resize(3000);
  EXPECT_EQ(got, server.file);
  EXPECT_EQ(file->size, 3000u);
  lumo_file_close(file);
}

TEST_F(TftpScripted, AServerRefusingTheFastPathGetsThePlainRequest) {
  ScriptedTftp server;
  server.file.assign(5000, 'w');
  server.refuse_window = true;
  server.serve(card);
  lumo_env_set("tftp_fast", "1");
  lumo_file_t file = lumo_file_open("(tftp,192.0.2.1)/f", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  std::string got(5000, 0);
  EXPECT_EQ(lumo_file_read(file, got.data(), 5000), 5000) << lumo_errmsg;
  EXPECT_EQ(got, server.file);
  lumo_file_close(file);
  ASSERT_EQ(server.requests.size(), 2u);
  EXPECT_NE(server.requests[0].find("windowsize"), std::string::npos);
  // An octal escape takes up to three digits, so \000 keeps the zero byte apart from the digits
  // after it. The literal's own terminator ends the last value, which is why sizeof is used uncut.
  const char plain[] = "/f\0octet\0blksize\0001024\0tsize\0000";
  EXPECT_EQ(server.requests[1], std::string(plain, sizeof plain));
}

TEST_F(TftpScripted, AnErrorInTheMiddleEndsTheReadAtOnce) {
  ScriptedTftp server;
  server.file.assign(100000, 'x');
  // Blocks 1 to 39 arrive, 39936 bytes in all, yet the read must return -1 and not that partial
  // count.
  server.fail_after = 40;
  server.serve(card);
  lumo_file_t file = lumo_file_open("(tftp,192.0.2.1)/f", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(file->size, 100000u);
  std::string got(100000, 0);
  const uint64_t before = now();
  EXPECT_EQ(lumo_file_read(file, got.data(), 100000), -1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "disk gone");
  // No waiting out the read time-out (each clock reading is 1 ms).
  EXPECT_LT(now() - before, 2000u);
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_close(file);
}

// IPv6 leaves fragmenting to the sender and the stack reassembles no IPv6
// fragments: the fast path asks for a block whose datagram, below a
// 40-byte IPv6 header, still fits one frame of the card.
TEST_F(TftpScripted, TheFastPathBlockFitsOneFrameOverIpv6) {
  lumo_net_network_level_address ours{}, server{};
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::10", &ours), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::1", &server), LUMO_ERR_NONE);
  lumo_net_network_level_interface *inf =
      lumo_net_add_addr("six", card.get(), &ours, &card.get()->default_address, 0);
  ASSERT_NE(inf, nullptr);
  lumo_net_network_level_netaddress prefix{};
  prefix.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  // Only the first 8 bytes are copied, matching the 64-bit mask; the rest stays zero.
  std::memcpy(prefix.base.ipv6, ours.ipv6, 8);
  prefix.masksize = 64;
  ASSERT_EQ(lumo_net_add_route("six:local", prefix, inf), LUMO_ERR_NONE);
  lumo_net_link_level_address peer{};
  std::memcpy(peer.mac, peer_mac, 6);
  lumo_net_link_layer_add_address(card.get(), &server, &peer, 1);
  const bytes src(server.ipv6, server.ipv6 + 16), dst(ours.ipv6, ours.ipv6 + 16);
  std::string request;
  card.on_send = [&](const bytes &f) {
    // 66 is 14 bytes of Ethernet, 40 of IPv6, 8 of UDP and 4 of TFTP. Byte 20 is the next header,
    // 54 and 56 are the ports, and the request's text starts at 64, after the opcode.
    if (f.size() < 66 || get16(f, 12) != 0x86dd || f[20] != 17 || get16(f, 56) != 69)
      return;
    request.assign(f.begin() + 64, f.end());
    // Not found, from the server's transfer port.
    const std::string text = "no such file";
    bytes u = be16(4000) + be16(get16(f, 54)) + be16(unsigned(8 + 4 + text.size() + 1)) +
              be16(0) + be16(5) + be16(1) + bytes(text.begin(), text.end()) + bytes{0};
    // UDP over IPv6 must carry a checksum. It covers the addresses, the length and the protocol
    // number as well, and is summed while its own field is still zero.
    store_sum(
        u, 6,
        sum16(src + dst + be16(0) + be16(unsigned(u.size())) + bytes{0, 0, 0, 17} + u));
    card.incoming.push_back(eth(bytes{0x60, 0, 0, 0} + be16(unsigned(u.size())) +
                                    bytes{17, 64} + src + dst + u,
                                0x86dd));
  };
  lumo_env_set("tftp_fast", "1");
  // The refusal is enough, as the request was recorded before it was answered.
  EXPECT_EQ(lumo_file_open("(tftp,2001:db8::1)/f", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_STREQ(lumo_errmsg, "no such file");
  lumo_errno = LUMO_ERR_NONE;
  // The explicit length keeps the zero byte, so the number starts right behind the match.
  const std::string blksize("blksize\0", 8);
  const size_t at = request.find(blksize);
  ASSERT_NE(at, std::string::npos) << request;
  // Taken off are the IPv6, UDP and TFTP headers: an MTU of 1500 would give 1448.
  EXPECT_EQ(std::stoul(request.substr(at + blksize.size())),
            card.get()->mtu - 40 - 8 - 4);
}

} // namespace
