// The network core: the Internet checksum, address text, routing,
// interfaces with their variables and routes, and the commands over them.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/net.h>

#include <string>

#include "net/net_stack.h"
#include "support/command_call.h"
#include "support/net_stack.h"
#include "support/output_capture.h"

namespace {

using NetCore = NetStack;

// The text is always the long form without "::", so equal addresses give equal strings and the
// tests can compare them as text.
std::string text_of(const lumo_net_network_level_address &a) {
  char buf[LUMO_NET_MAX_STR_ADDR_LEN];
  lumo_net_addr_to_str(&a, buf);
  return buf;
}

// The sum of 16-bit big-endian words with end-around carry, as RFC 1071
// defines it, against the word-wise one: every length up to a few words,
// every alignment, data that carry on every word and data that do not.
TEST(InternetChecksum, MatchesTheSumOfBigEndianWords) {
  std::vector<uint8_t> buf(80);
  uint32_t x = 12345;
  for (int pattern = 0; pattern < 3; pattern++) {
    for (size_t i = 0; i < buf.size(); i++) {
      // A generator with a fixed seed, wrapping at 32 bits, so a failure can be repeated. Bits 16
      // to 23 are used because the lowest bits of such a generator repeat after a few steps.
      x = x * 1103515245 + 12345;
      buf[i] = pattern == 0 ? 0xff : pattern == 1 ? uint8_t(x >> 16) : uint8_t(i);
    }
    // 0 and 0xffff both stand for zero in ones' complement, yet the comparison below is exact, so
    // the word-wise sum must also end on the same one of the two. 0xfffe and 0xffff put the start
    // at the edge of a carry.
    for (uint32_t start : {0u, 0x1234u, 0xfffeu, 0xffffu})
      for (size_t offset = 0; offset < 4; offset++)
        for (size_t len = 0; len + offset <= buf.size(); len++) {
          uint32_t want = start;
          for (size_t i = 0; i < len; i += 2) {
            // An odd last byte is the high half of a word filled up with zero: 01 02 03 sums as
            // 0x0102 + 0x0300 = 0x0402.
            want +=
                uint32_t(buf[offset + i]) << 8 | (i + 1 < len ? buf[offset + i + 1] : 0);
            // One fold is enough, since both addends are at most 0xffff: the largest sum, 0x1fffe,
            // folds to 0xfffe + 1 = 0xffff.
            want = (want & 0xffff) + (want >> 16);
          }
          ASSERT_EQ(lumo::net::ones_sum(buf.data() + offset, len, start), want)
              << pattern << " " << start << " " << offset << " " << len;
        }
  }
}

TEST_F(NetCore, AddressLiterals) {
  struct row {
    const char *text;
    const char *shown; // null: refused
  };
  for (const row &r : {
           row{"192.0.2.7", "192.0.2.7"},
           {"0xc0.0.02.7", "192.0.2.7"},
           {"192.0.2.256", nullptr},
           {"192.0.2", nullptr},
           {"192.0.2.7x", nullptr},
           {"2001:db8::1", "2001:db8:0:0:0:0:0:1"},
           {"::", "0:0:0:0:0:0:0:0"},
           {"::1", "0:0:0:0:0:0:0:1"},
           {"2001:db8::", "2001:db8:0:0:0:0:0:0"},
           {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
           {"1:2:3:4:5:6:7:8:9", nullptr},
           {"1::2::3", nullptr},
           {"1:2:3", nullptr},
           {"12345::1", nullptr},
           {"1::2junk", nullptr},
           {"host.example", nullptr},
       }) {
    lumo_net_network_level_address a{};
    lumo_err_t err = lumo_net_resolve_address(r.text, &a);
    if (r.shown) {
      EXPECT_EQ(err, LUMO_ERR_NONE) << r.text;
      EXPECT_EQ(text_of(a), r.shown) << r.text;
    } else {
      EXPECT_EQ(err, LUMO_ERR_NET_BAD_ADDRESS) << r.text;
    }
    // lumo_errno keeps its value until it is reset, so a refused row would otherwise carry its
    // error into the next one.
    lumo_errno = LUMO_ERR_NONE;
  }
  lumo_net_network_level_address temp{};
  EXPECT_EQ(text_of(temp), "temporary");
}

TEST_F(NetCore, NetworkPrefixesAreBoundedByTheAddressSize) {
  // A mask of -1 marks text that must be refused. Without a slash the prefix is the whole address,
  // 32 or 128 bits. 4294967295 is 2^32 - 1, which would turn into -1 if it were narrowed to a
  // signed 32-bit number before the range check.
  for (auto [text, mask] : {std::pair{"10.0.0.0/8", 8},
                            {"10.0.0.0", 32},
                            {"10.0.0.0/0", 0},
                            {"2001:db8::/32", 32},
                            {"2001:db8::", 128},
                            {"10.0.0.0/33", -1},
                            {"10.0.0.0/4294967295", -1},
                            {"2001:db8::/129", -1},
                            {"10.0.0.0/", -1},
                            {"10.0.0.0/8x", -1}}) {
    lumo_net_network_level_netaddress n{};
    lumo_err_t err = lumo_net_resolve_net_address(text, &n);
    if (mask >= 0) {
      EXPECT_EQ(err, LUMO_ERR_NONE) << text;
      EXPECT_EQ(n.masksize, mask) << text;
    } else {
      EXPECT_EQ(err, LUMO_ERR_NET_BAD_ADDRESS) << text;
      EXPECT_EQ(std::string(lumo_errmsg),
                std::string("unrecognised network address `") + text + "'");
    }
    lumo_errno = LUMO_ERR_NONE;
  }
}

TEST_F(NetCore, LongestPrefixThenNewestRouteWins) {
  QueueCard card;
  lumo_net_network_level_interface *a = add_interface(card, "a", "10.0.0.5");
  lumo_net_network_level_interface *b = add_interface(card, "b", "10.1.0.5");
  // The automatic local routes are taken away so that only the routes named in this test compete.
  ASSERT_EQ(lumo_test_run_words({"net_del_route", "a:local"}), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_del_route", "b:local"}), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_add_route", "wide", "10.0.0.0/8", "a"}),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_add_route", "narrow", "10.1.0.0/16", "b"}),
            LUMO_ERR_NONE);
  // Looks up one destination and returns the interface, null on any error, with the gateway as
  // text. It clears lumo_errno, so the caller cannot tell one failure from another.
  auto route = [](const char *to) {
    lumo_net_network_level_address addr{};
    lumo_net_network_level_address gw{};
    lumo_net_network_level_interface *inf = nullptr;
    EXPECT_EQ(lumo_net_resolve_address(to, &addr), LUMO_ERR_NONE);
    lumo_err_t err = lumo_net_route_address(addr, &gw, &inf);
    lumo_errno = LUMO_ERR_NONE;
    return std::pair{err == LUMO_ERR_NONE ? inf : nullptr, text_of(gw)};
  };
  EXPECT_EQ(route("10.1.2.3").first, b);
  EXPECT_EQ(route("10.2.2.3").first, a);
  ASSERT_EQ(lumo_test_run_words({"net_add_route", "again", "10.1.0.0/16", "a"}),
            LUMO_ERR_NONE);
  // "again" has the same prefix as "narrow" but is newer, so the same destination moves from b to
  // a.
  EXPECT_EQ(route("10.1.2.3").first, a);
  EXPECT_EQ(route("192.0.2.1").first, nullptr);

  // A gateway reached through another gateway, and a loop of two.
  ASSERT_EQ(lumo_test_run_words(
                {"net_add_route", "g1", "198.51.100.0/24", "gw", "203.0.113.1"}),
            LUMO_ERR_NONE);
  ASSERT_EQ(
      lumo_test_run_words({"net_add_route", "g2", "203.0.113.0/24", "gw", "10.1.0.1"}),
      LUMO_ERR_NONE);
  auto via = route("198.51.100.9");
  EXPECT_EQ(via.first, a);
  EXPECT_EQ(via.second, "203.0.113.1");
  ASSERT_EQ(
      lumo_test_run_words({"net_add_route", "g3", "10.1.0.0/24", "gw", "198.51.100.1"}),
      LUMO_ERR_NONE);
  lumo_net_network_level_address addr{};
  lumo_net_network_level_address gw{};
  lumo_net_network_level_interface *inf = nullptr;
  lumo_net_resolve_address("198.51.100.9", &addr);
  // Called directly because the lambda above drops the error code, and here a loop must be told
  // from a missing route.
  EXPECT_EQ(lumo_net_route_address(addr, &gw, &inf), LUMO_ERR_NET_ROUTE_LOOP);
  EXPECT_STREQ(lumo_errmsg, "route loop detected");
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(NetCore, AnInterfacePublishesReadOnlyVariablesAndItsLocalRoute) {
  QueueCard card;
  ASSERT_EQ(lumo_test_run_words({"net_add_addr", "x:y", "q0", "192.0.2.7"}),
            LUMO_ERR_NONE);
  EXPECT_STREQ(lumo_env_get("net_x_y_ip"), "192.0.2.7");
  EXPECT_STREQ(lumo_env_get("net_x_y_mac"), "02:00:00:00:00:01");
  // Writing to a read-only variable is no error here; the value simply stays.
  lumo_env_set("net_x_y_ip", "10.9.9.9");
  EXPECT_STREQ(lumo_env_get("net_x_y_ip"), "192.0.2.7");
  // The net_default_ip and net_default_mac variables follow whichever interface this variable
  // names.
  lumo_env_set("net_default_interface", "x:y");
  EXPECT_STREQ(lumo_env_get("net_default_ip"), "192.0.2.7");
  EXPECT_STREQ(lumo_env_get("net_default_mac"), "02:00:00:00:00:01");
  {
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_ls_routes"}), LUMO_ERR_NONE);
    EXPECT_EQ(OutputCapture::text(), "x:y:local 192.0.2.0/24 x:y\n");
  }
  {
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_ls_addr"}), LUMO_ERR_NONE);
    ASSERT_EQ(lumo_test_run_words({"net_ls_cards"}), LUMO_ERR_NONE);
    // Both commands write into the same capture, so their lines are compared together and in
    // order.
    EXPECT_EQ(OutputCapture::text(),
              "x:y 02:00:00:00:00:01 192.0.2.7\nq0 02:00:00:00:00:01\n");
  }
  struct bad {
    std::vector<std::string> words;
    const char *message;
  };
  // The order of the rows matters: three attempts to add z fail first, so "address not found" for
  // deleting z also shows that none of them left an interface behind.
  for (const bad &b :
       {bad{{"net_add_addr", "z", "q0"}, "three arguments expected"},
        {{"net_add_addr", "z", "nocard", "192.0.2.8"}, "card not found"},
        {{"net_add_addr", "z", "q0", "192.0.2.999"}, "unresolvable address 192.0.2.999"},
        {{"net_del_addr"}, "one argument expected"},
        {{"net_del_addr", "z"}, "address not found"},
        {{"net_add_route", "r", "10.0.0.0/8"}, "three arguments expected"},
        {{"net_add_route", "r", "10.0.0.0/8", "nothere"},
         "unrecognised network interface `nothere'"}}) {
    EXPECT_NE(lumo_test_run_words(b.words), LUMO_ERR_NONE) << b.words[0];
    EXPECT_STREQ(lumo_errmsg, b.message);
    lumo_errno = LUMO_ERR_NONE;
  }
}

TEST_F(NetCore, DeletingAnInterfaceTakesItsRoutesAndVariables) {
  QueueCard card;
  ASSERT_EQ(lumo_test_run_words({"net_add_addr", "a", "q0", "10.0.0.5"}), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_add_route", "extra", "198.51.100.0/24", "a"}),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_del_addr", "a"}), LUMO_ERR_NONE);
  // An empty list means that both routes went: the automatic local one and "extra", which was
  // added by hand.
  EXPECT_EQ(lumo_net_routes, nullptr);
  EXPECT_EQ(lumo_env_get("net_a_ip"), nullptr);
  EXPECT_EQ(card.get()->num_ifaces, 0);
  {
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_ls_routes"}), LUMO_ERR_NONE);
    EXPECT_EQ(OutputCapture::text(), "");
  }
  lumo_net_network_level_address addr{};
  lumo_net_network_level_address gw{};
  lumo_net_network_level_interface *inf = nullptr;
  lumo_net_resolve_address("10.0.0.1", &addr);
  EXPECT_EQ(lumo_net_route_address(addr, &gw, &inf), LUMO_ERR_NET_NO_ROUTE);
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(NetCore, ANewConfigurationOfTheSameNameReplacesTheOld) {
  QueueCard card;
  add_interface(card, "q0:dhcp", "192.0.2.10");
  lumo_net_network_level_interface *renewed =
      add_interface(card, "q0:dhcp", "192.0.2.11");
  // The renewed interface must be the only one in the list, and the old one must also be gone from
  // the card's count, the variables and the routes; a second entry in any of them would make
  // lookups ambiguous.
  EXPECT_EQ(lumo_net_network_level_interfaces, renewed);
  EXPECT_EQ(renewed->next, nullptr);
  EXPECT_EQ(card.get()->num_ifaces, 1);
  EXPECT_STREQ(lumo_env_get("net_q0_dhcp_ip"), "192.0.2.11");
  int routes = 0;
  for (lumo_net_route *r = lumo_net_routes; r; r = r->next) {
    // Routes hold a plain pointer to their interface, so each one left has to point to the new
    // object.
    EXPECT_EQ(r->interface, renewed);
    routes++;
  }
  EXPECT_EQ(routes, 1);
}

// The inner scope ends the card's life while its interface still exists; the lists, the routes and
// the variables must be empty afterwards without any delete command.
TEST_F(NetCore, AGoneCardTakesItsInterfacesAndRoutes) {
  {
    QueueCard card;
    add_interface(card);
    ASSERT_NE(lumo_net_routes, nullptr);
  }
  EXPECT_EQ(lumo_net_cards, nullptr);
  EXPECT_EQ(lumo_net_network_level_interfaces, nullptr);
  EXPECT_EQ(lumo_net_routes, nullptr);
  EXPECT_EQ(lumo_env_get("net_a_ip"), nullptr);
}

TEST_F(NetCore, DefaultServerVariablesShareOneValue) {
  // A server that was never set reads as an empty string, not as null. Both variable names and
  // lumo_net_default_server then show the one value written.
  EXPECT_STREQ(lumo_env_get("net_default_server"), "");
  lumo_env_set("pxe_default_server", "192.0.2.1");
  EXPECT_STREQ(lumo_env_get("net_default_server"), "192.0.2.1");
  EXPECT_STREQ(lumo_net_default_server, "192.0.2.1");
}

TEST_F(NetCore, DeleteRouteRemovesEveryRouteOfTheName) {
  QueueCard card;
  add_interface(card);
  // Names need not be unique among routes. Both are added one after the other, so deletion has to
  // go on after the first match and cope with neighbours in the list; only the interface's own
  // route remains.
  for (const char *net : {"10.0.0.0/8", "10.1.0.0/16"})
    ASSERT_EQ(lumo_test_run_words({"net_add_route", "twin", net, "a"}), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_test_run_words({"net_del_route", "twin"}), LUMO_ERR_NONE);
  ASSERT_NE(lumo_net_routes, nullptr);
  EXPECT_STREQ(lumo_net_routes->name, "a:local");
  EXPECT_EQ(lumo_net_routes->next, nullptr);
}

} // namespace
