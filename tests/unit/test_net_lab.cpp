// The host-built stack on a real network: the fake firmware's Simple
// Network on a tap device in a namespace of tests/system/netlab.py, with
// Linux and its tools as the peer: ARP and ICMP echo answered to ping, UDP
// to an echo server, in whole and in fragments both ways, and to dnsmasq's
// TFTP server, which answers from a port of its own, and to its DNS
// server; over IPv6, an address from dnsmasq's router advertisements,
// answered to ping and reaching the same TFTP server; TCP both ways with
// Linux's own TCP at the other end, with segments lost and reordered, over
// IPv4 and over IPv6.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_call.h"
#include "support/firmware.h"
#include "support/net_stack.h"

LUMO_EXTERN_C void lumo_mod_init_fwnic(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwnic(void);

extern char **environ;

namespace {

constexpr uint16_t echo_port = 7777;
constexpr uint16_t tcp_source_port = 7778;

uint64_t monotonic_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

std::string netlab() { return std::string(LUMO_SOURCE_DIR) + "/tests/system/netlab.py"; }

pid_t spawn(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

int run(const std::vector<std::string> &args) {
  pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetLab : public FirmwareTest {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root";
    name_ = "lumo-unit-" + std::to_string(getpid());
    char dir[] = "/tmp/lumo-tftp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    tftp_root_ = dir;
    std::ofstream(tftp_root_ + "/hello.txt") << "hello from the server\n";
    ASSERT_EQ(run({"/usr/bin/python3", netlab(), "up", name_, "--ipv6", "--dns",
                   "--udp-echo", std::to_string(echo_port), "--tcp-source",
                   std::to_string(tcp_source_port), "--tftp", tftp_root_}),
              0)
        << "netlab.py could not make the namespace";
    up_ = true;
    lumo_host_network_card card;
    std::memcpy(card.mac, netframe::our_mac, 6);
    card.device_path =
        lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(3, 0),
                               lumo_host_mac_node(card.mac)});
    card.tap = "lumotap0";
    card.netns = name_;
    config.network_cards = {card};
    FirmwareTest::SetUp();
    lumo_install_get_time_ms(monotonic_ms);
    lumo_mod_init_net(nullptr);
    lumo_mod_init_fwnic(nullptr);
    ASSERT_NE(lumo_net_cards, nullptr);
    lumo_net_network_level_address a{};
    ASSERT_EQ(lumo_net_resolve_address("192.0.2.10", &a), LUMO_ERR_NONE);
    inf_ =
        lumo_net_add_addr("lab", lumo_net_cards, &a, &lumo_net_cards->default_address, 0);
    ASSERT_NE(inf_, nullptr);
    ASSERT_EQ(lumo_net_add_ipv4_local(inf_, 24), LUMO_ERR_NONE);
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      lumo_mod_fini_fwnic();
      lumo_mod_fini_net();
      lumo_install_get_time_ms(nullptr);
    }
    // The firmware closes the tap before the namespace goes.
    config.network_cards.clear();
    Boot();
    if (up_)
      run({"/usr/bin/python3", netlab(), "down", name_});
    if (!tftp_root_.empty()) {
      std::remove((tftp_root_ + "/hello.txt").c_str());
      rmdir(tftp_root_.c_str());
    }
  }

  // Runs a command inside the namespace while the stack keeps polling;
  // its exit status.
  int run_while_polling(std::vector<std::string> args, unsigned limit_ms = 20000) {
    args.insert(args.begin(), {"ip", "netns", "exec", name_});
    pid_t pid = spawn(args);
    if (pid < 0)
      return -1;
    uint64_t start = monotonic_ms();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (monotonic_ms() - start > limit_ms) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      lumo_net_poll_cards(20, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static lumo_err_t collect(lumo_net_udp_socket_t, lumo_netbuff *nb, void *data) {
    static_cast<std::vector<bytes> *>(data)->push_back(bytes(nb->data, nb->tail));
    lumo_netbuff_free(nb);
    return LUMO_ERR_NONE;
  }

  EnvScope env_;
  std::string name_;
  std::string tftp_root_;
  bool up_ = false;
  bool started_ = false;
  lumo_net_network_level_interface *inf_ = nullptr;
};

TEST_F(NetLab, PingIsAnsweredAtEverySize) {
  // Small, a full-size frame, and one that travels in fragments.
  for (const char *size : {"56", "1472", "4000"})
    EXPECT_EQ(run_while_polling(
                  {"ping", "-c", "2", "-i", "0.2", "-W", "2", "-s", size, "192.0.2.10"}),
              0)
        << "ping -s " << size;
}

TEST_F(NetLab, UdpDatagramsMakeTheRoundTrip) {
  lumo_net_network_level_address server{};
  ASSERT_EQ(lumo_net_resolve_address("192.0.2.1", &server), LUMO_ERR_NONE);
  std::vector<bytes> answers;
  // Opening resolves the server's MAC by ARP.
  lumo_net_udp_socket_t sock = lumo_net_udp_open(server, echo_port, collect, &answers);
  ASSERT_NE(sock, nullptr) << lumo_errmsg;
  std::vector<bytes> sent;
  for (size_t size : {5u, 1472u, 6000u}) {
    lumo_netbuff *nb = lumo_netbuff_alloc(size + LUMO_NET_UDP_HEADROOM);
    ASSERT_EQ(lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM), LUMO_ERR_NONE);
    ASSERT_EQ(lumo_netbuff_put(nb, lumo_size_t(size)), LUMO_ERR_NONE);
    for (size_t i = 0; i < size; i++)
      nb->data[i] = uint8_t(i * 13 + size);
    sent.push_back(bytes(nb->data, nb->tail));
    ASSERT_EQ(lumo_net_send_udp_packet(sock, nb), LUMO_ERR_NONE) << lumo_errmsg;
    lumo_netbuff_free(nb);
    uint64_t start = monotonic_ms();
    while (answers.size() < sent.size() && monotonic_ms() - start < 5000)
      lumo_net_poll_cards(20, nullptr);
  }
  EXPECT_EQ(answers, sent);
  lumo_net_udp_close(sock);
}

// A request to port 69 is answered from another port, which the socket
// takes as its peer's from then on (RFC 1350's transfer identifiers).
TEST_F(NetLab, TheServersFirstAnswerFixesItsPort) {
  lumo_net_network_level_address server{};
  ASSERT_EQ(lumo_net_resolve_address("192.0.2.1", &server), LUMO_ERR_NONE);
  std::vector<bytes> answers;
  lumo_net_udp_socket_t sock = lumo_net_udp_open(server, 69, collect, &answers);
  ASSERT_NE(sock, nullptr) << lumo_errmsg;
  auto send = [&](const bytes &payload) {
    lumo_netbuff *nb =
        lumo_netbuff_alloc(lumo_size_t(payload.size()) + LUMO_NET_UDP_HEADROOM);
    lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM);
    lumo_netbuff_put(nb, lumo_size_t(payload.size()));
    std::memcpy(nb->data, payload.data(), payload.size());
    EXPECT_EQ(lumo_net_send_udp_packet(sock, nb), LUMO_ERR_NONE) << lumo_errmsg;
    lumo_netbuff_free(nb);
  };
  const char request[] = "\0\1hello.txt\0octet";
  send(bytes(request, request + sizeof request));
  uint64_t start = monotonic_ms();
  while (answers.empty() && monotonic_ms() - start < 5000)
    lumo_net_poll_cards(20, nullptr);
  ASSERT_EQ(answers.size(), 1u);
  std::string text = "hello from the server\n";
  EXPECT_EQ(answers[0], (bytes{0, 3, 0, 1} + bytes(text.begin(), text.end())));
  EXPECT_EQ(sock->peer_port_known, 1);
  EXPECT_NE(sock->peer_port, 69);
  send(bytes{0, 4, 0, 1});
  lumo_net_udp_close(sock);
}

TEST_F(NetLab, Ipv6AddressFromTheRoutersAdvertisements) {
  ASSERT_EQ(lumo_test_run_words({"net_ipv6_autoconf"}), LUMO_ERR_NONE) << lumo_errmsg;
  std::string card = lumo_net_cards->name;
  lumo_net_network_level_interface *six =
      lumo_net_interface_find((card + ":slaac:0").c_str());
  ASSERT_NE(six, nullptr);
  char text[LUMO_NET_MAX_STR_ADDR_LEN];
  lumo_net_addr_to_str(&six->address, text);
  EXPECT_STREQ(text, "2001:db8:0:0:0:ff:fe00:1");
  // Linux asks for our address by neighbour solicitation first.
  EXPECT_EQ(run_while_polling(
                {"ping", "-6", "-c", "2", "-i", "0.2", "-W", "2", "2001:db8::ff:fe00:1"}),
            0);
  EXPECT_EQ(run_while_polling(
                {"ping", "-6", "-c", "1", "-W", "2", "-I", "lumobr0", "fe80::ff:fe00:1"}),
            0);

  // And we ask for the server's: a read request answered with the file.
  lumo_net_network_level_address server{};
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::1", &server), LUMO_ERR_NONE);
  std::vector<bytes> answers;
  lumo_net_udp_socket_t sock = lumo_net_udp_open(server, 69, collect, &answers);
  ASSERT_NE(sock, nullptr) << lumo_errmsg;
  EXPECT_EQ(sock->interface, six);
  const char request[] = "\0\1hello.txt\0octet";
  lumo_netbuff *nb = lumo_netbuff_alloc(sizeof request + LUMO_NET_UDP_HEADROOM);
  lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM);
  lumo_netbuff_put(nb, sizeof request);
  std::memcpy(nb->data, request, sizeof request);
  EXPECT_EQ(lumo_net_send_udp_packet(sock, nb), LUMO_ERR_NONE) << lumo_errmsg;
  lumo_netbuff_free(nb);
  uint64_t start = monotonic_ms();
  while (answers.empty() && monotonic_ms() - start < 5000)
    lumo_net_poll_cards(20, nullptr);
  ASSERT_EQ(answers.size(), 1u);
  std::string file = "hello from the server\n";
  EXPECT_EQ(answers[0], (bytes{0, 3, 0, 1} + bytes(file.begin(), file.end())));
  lumo_net_udp_close(sock);
}

// dnsmasq's records of tests/system/netlab.py: an A, an AAAA, a chain of
// two CNAMEs, a name that does not exist.
TEST_F(NetLab, DnsmasqAnswersBothFamiliesAndCnameChains) {
  struct row {
    const char *name;
    lumo_net_dns_option option;
    lumo_err_t err;
    const char *address;
  } rows[] = {
      {"boot.example", LUMO_NET_DNS_OPTION_PREFER_IPV4, LUMO_ERR_NONE, "192.0.2.1"},
      {"alias.example", LUMO_NET_DNS_OPTION_PREFER_IPV4, LUMO_ERR_NONE, "192.0.2.1"},
      {"six.example", LUMO_NET_DNS_OPTION_IPV6, LUMO_ERR_NONE, "2001:db8:0:0:0:0:0:1"},
      {"six.example", LUMO_NET_DNS_OPTION_PREFER_IPV4, LUMO_ERR_NONE,
       "2001:db8:0:0:0:0:0:1"},
      {"boot.example", LUMO_NET_DNS_OPTION_IPV6, LUMO_ERR_NET_NO_DOMAIN, nullptr},
      {"missing.example", LUMO_NET_DNS_OPTION_PREFER_IPV4, LUMO_ERR_NET_NO_DOMAIN,
       nullptr},
  };
  lumo_net_dns_server server{};
  ASSERT_EQ(lumo_net_resolve_address("192.0.2.1", &server.address), LUMO_ERR_NONE);
  for (const row &r : rows) {
    server.option = r.option;
    lumo_size_t count = 0;
    lumo_net_network_level_address *found = nullptr;
    EXPECT_EQ(lumo_net_dns_lookup(r.name, &server, 1, &count, &found, 0), r.err)
        << r.name << ": " << lumo_errmsg;
    lumo_errno = LUMO_ERR_NONE;
    if (r.address) {
      ASSERT_EQ(count, 1u) << r.name;
      char text[LUMO_NET_MAX_STR_ADDR_LEN];
      lumo_net_addr_to_str(&found[0], text);
      EXPECT_STREQ(text, r.address) << r.name;
    }
    lumo_free(found);
  }
}

// The bytes the namespace's TCP source sends (netlab.py's pattern).
bytes tcp_pattern(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(uint32_t(i * 2654435761u) >> 24);
  return b;
}

// What a connection brought in, and how it ended.
struct tcp_stream {
  bytes data;
  bool fin = false;
  bool failed = false;
  static lumo_err_t recv(lumo_net_tcp_socket_t, lumo_netbuff *nb, void *self) {
    auto *s = static_cast<tcp_stream *>(self);
    s->data.insert(s->data.end(), nb->data, nb->tail);
    lumo_netbuff_free(nb);
    return LUMO_ERR_NONE;
  }
  static void error(lumo_net_tcp_socket_t, void *self) {
    static_cast<tcp_stream *>(self)->failed = true;
  }
  static void fin_seen(lumo_net_tcp_socket_t, void *self) {
    static_cast<tcp_stream *>(self)->fin = true;
  }
};

lumo_netbuff *tcp_buffer(const bytes &payload) {
  lumo_netbuff *nb =
      lumo_netbuff_alloc(lumo_size_t(payload.size()) + LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, lumo_size_t(payload.size()));
  std::memcpy(nb->data, payload.data(), payload.size());
  return nb;
}

class TcpLab : public NetLab {
protected:
  // Asks the source for size bytes while sending upload bytes of the
  // pattern, and checks both ways: the pattern, then the server's count of
  // ours, which it gives only when they were the pattern too.
  void transfer(size_t size, size_t upload, const char *server = "192.0.2.1") {
    tcp_stream in;
    lumo_net_tcp_socket_t sock =
        lumo_net_tcp_open(server, tcp_source_port, tcp_stream::recv, tcp_stream::error,
                          tcp_stream::fin_seen, &in);
    ASSERT_NE(sock, nullptr) << lumo_errmsg;
    std::string request = std::to_string(size) + " " + std::to_string(upload) + "\n";
    ASSERT_EQ(lumo_net_send_tcp_packet(
                  sock, tcp_buffer(bytes(request.begin(), request.end())), 1),
              LUMO_ERR_NONE);
    bytes sent = tcp_pattern(upload);
    for (size_t at = 0; at < upload; at += 16384) {
      bytes piece(sent.begin() + long(at),
                  sent.begin() + long(std::min(upload, at + 16384)));
      ASSERT_EQ(lumo_net_send_tcp_packet(sock, tcp_buffer(piece), 0), LUMO_ERR_NONE);
      lumo_net_poll_cards(5, nullptr);
    }
    uint64_t start = monotonic_ms();
    while (!in.fin && !in.failed && monotonic_ms() - start < 60000)
      lumo_net_poll_cards(10, nullptr);
    lumo_net_tcp_close(sock, LUMO_NET_TCP_DISCARD);
    ASSERT_TRUE(in.fin) << in.data.size() << " bytes, failed " << in.failed;
    std::string count = std::to_string(upload) + "\n";
    bytes expected = tcp_pattern(size) + bytes(count.begin(), count.end());
    ASSERT_EQ(in.data.size(), expected.size());
    EXPECT_TRUE(in.data == expected) << "the stream differs";
  }

  // A connection from the namespace to a listener here at address: the
  // data come in, the answer goes back, and the namespace's client checks
  // it.
  void accept_from(const std::string &address) {
    struct server {
      tcp_stream in;
      lumo_net_tcp_socket_t sock = nullptr;
    } srv;
    auto on_fin = [](lumo_net_tcp_socket_t sock, void *self) {
      auto *s = static_cast<server *>(self);
      s->in.fin = true;
      // The answer: the pattern of the length received.
      lumo_net_send_tcp_packet(sock, tcp_buffer(tcp_pattern(s->in.data.size())), 1);
      lumo_net_tcp_close(sock, LUMO_NET_TCP_DISCARD);
    };
    static lumo_net_tcp_fin_hook_t fin_hook;
    fin_hook = on_fin;
    lumo_net_tcp_listen_t l = lumo_net_tcp_listen(
        8080, nullptr,
        [](lumo_net_tcp_listen_t, lumo_net_tcp_socket_t sock, void *self) {
          auto *s = static_cast<server *>(self);
          s->sock = sock;
          return lumo_net_tcp_accept(
              sock,
              [](lumo_net_tcp_socket_t sock, lumo_netbuff *nb, void *self) {
                return tcp_stream::recv(sock, nb, &static_cast<server *>(self)->in);
              },
              nullptr, fin_hook, self);
        },
        &srv);
    ASSERT_NE(l, nullptr);
    const char *client = R"(
import socket, sys
def pattern(n):
    return bytes((i * 2654435761 & 0xffffffff) >> 24 for i in range(n))
c = socket.create_connection((sys.argv[1], 8080), timeout=20)
c.sendall(pattern(300000))
c.shutdown(socket.SHUT_WR)
got = b""
while True:
    more = c.recv(65536)
    if not more:
        break
    got += more
raise SystemExit(0 if got == pattern(300000) else 1)
)";
    EXPECT_EQ(run_while_polling({"/usr/bin/python3", "-c", client, address}, 60000), 0);
    EXPECT_TRUE(srv.in.fin);
    EXPECT_TRUE(srv.in.data == tcp_pattern(300000));
    lumo_net_tcp_stop_listen(l);
  }
};

TEST_F(TcpLab, MebibytesArriveIntactBothWays) { transfer(4 << 20, 1 << 20); }

TEST_F(TcpLab, OneSegmentInTenLostIsRecovered) {
  ASSERT_EQ(run({"/usr/bin/python3", netlab(), "lossy", name_, "10"}), 0);
  transfer(512 << 10, 64 << 10);
}

// Linux does not reorder on a bridge, so the card itself holds back every
// fifth frame until two later ones have been taken.
TEST_F(TcpLab, ReorderedSegmentsAreDeliveredInOrder) {
  static lumo_net_card_driver *real;
  static lumo_netbuff *held;
  static unsigned count, since_held, holds;
  real = lumo_net_cards->driver;
  lumo_net_card_driver shuffling = *real;
  shuffling.recv = [](lumo_net_card *card) -> lumo_netbuff * {
    lumo_netbuff *nb = held && since_held >= 2 ? nullptr : real->recv(card);
    if (nb && !held && ++count % 5 == 0) {
      held = nb;
      since_held = 0;
      holds++;
      nb = real->recv(card);
    }
    if (!nb) {
      nb = held;
      held = nullptr;
    } else if (held) {
      since_held++;
    }
    return nb;
  };
  lumo_net_cards->driver = &shuffling;
  transfer(1 << 20, 0);
  lumo_net_cards->driver = real;
  EXPECT_GT(holds, 100u);
  lumo_netbuff_free(held);
  held = nullptr;
}

// A reader that falls behind holds the window closed: the peer sends no
// more than it had been allowed, and goes on when the window opens.
TEST_F(TcpLab, AStalledReaderHoldsThePeerBack) {
  tcp_stream in;
  lumo_net_tcp_socket_t sock =
      lumo_net_tcp_open("192.0.2.1", tcp_source_port, tcp_stream::recv, tcp_stream::error,
                        tcp_stream::fin_seen, &in);
  ASSERT_NE(sock, nullptr) << lumo_errmsg;
  std::string request = "200000 0\n";
  lumo_net_send_tcp_packet(sock, tcp_buffer(bytes(request.begin(), request.end())), 1);
  lumo_net_tcp_stall(sock);
  lumo_net_poll_cards(1500, nullptr);
  EXPECT_LE(in.data.size(), size_t(LUMO_NET_TCP_WINDOW));
  EXPECT_FALSE(in.fin);
  EXPECT_FALSE(in.failed);
  lumo_net_tcp_unstall(sock);
  uint64_t start = monotonic_ms();
  while (!in.fin && !in.failed && monotonic_ms() - start < 30000)
    lumo_net_poll_cards(10, nullptr);
  lumo_net_tcp_close(sock, LUMO_NET_TCP_DISCARD);
  EXPECT_TRUE(in.fin);
  bytes expected = tcp_pattern(200000) + bytes{'0', '\n'};
  EXPECT_TRUE(in.data == expected);
}

// A connection from the namespace to a listener here, at our IPv4 address.
TEST_F(TcpLab, ConnectionFromTheNamespaceIsAccepted) { accept_from("192.0.2.10"); }

// The same server over IPv6, from the address of dnsmasq's advertisements.
class Tcp6Lab : public TcpLab {
protected:
  void SetUp() override {
    TcpLab::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_EQ(lumo_test_run_words({"net_ipv6_autoconf"}), LUMO_ERR_NONE) << lumo_errmsg;
  }
};

// Every TCP segment sent over IPv6: its checksum over the IPv6
// pseudo-header (RFC 8200 8.1) verified here, and the largest payload.
struct ipv6_segments {
  static inline lumo_net_card_driver *real;
  static inline size_t count, bad_sums, largest;
  static lumo_err_t send(lumo_net_card *card, lumo_netbuff *nb) {
    bytes frame(nb->data, nb->tail);
    if (frame.size() >= 14 + 40 + 20 && netframe::get16(frame, 12) == 0x86dd &&
        frame[14 + 6] == 6) {
      bytes segment(frame.begin() + 54, frame.end());
      bytes pseudo = bytes(frame.begin() + 22, frame.begin() + 54) + bytes{0, 0} +
                     netframe::be16(unsigned(segment.size())) + bytes{0, 0, 0, 6};
      count++;
      bad_sums += netframe::sum16(pseudo + segment) != 0;
      largest = std::max(largest, segment.size() - (segment[12] >> 4) * 4u);
    }
    return real->send(card, nb);
  }
};

TEST_F(Tcp6Lab, MebibytesArriveIntactBothWays) {
  ipv6_segments::real = lumo_net_cards->driver;
  ipv6_segments::count = ipv6_segments::bad_sums = ipv6_segments::largest = 0;
  lumo_net_card_driver counting = *ipv6_segments::real;
  counting.send = ipv6_segments::send;
  lumo_net_cards->driver = &counting;
  transfer(1 << 20, 1 << 20, "2001:db8::1");
  lumo_net_cards->driver = ipv6_segments::real;
  EXPECT_GT(ipv6_segments::count, size_t(1 << 20) / 1500);
  EXPECT_EQ(ipv6_segments::bad_sums, 0u);
  // A full frame: the IPv6 header of 40 bytes and TCP's of 20 below it.
  EXPECT_EQ(ipv6_segments::largest, size_t(lumo_net_cards->mtu) - 60);
}

TEST_F(Tcp6Lab, ConnectionFromTheNamespaceIsAccepted) {
  accept_from("2001:db8::ff:fe00:1");
}

TEST_F(Tcp6Lab, OneSegmentInTenLostIsRecovered) {
  ASSERT_EQ(run({"/usr/bin/python3", netlab(), "lossy", name_, "10"}), 0);
  transfer(256 << 10, 64 << 10, "2001:db8::1");
}

} // namespace
