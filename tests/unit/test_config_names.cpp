// The order of per-machine configuration names, the room they get, and the
// buffer left behind on every outcome.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/config_names.h"

using lumo::net::machine_identity;
using lumo::net::probe;

namespace {

// Serves as both the script and the record of one search. The test sets which name is answered
// with found or stop, and names collects the names in the order they were asked for.
struct Seen {
  std::vector<std::string> names;
  std::string answer_found; // the name that is there
  std::string answer_stop;  // the name whose open fails for good
};

// Stores a std::string copy of the name, because the search rewrites its buffer and has put the
// old path back by the time some tests compare.
probe check(const char *name, void *data) {
  auto *seen = static_cast<Seen *>(data);
  seen->names.push_back(name);
  if (name == seen->answer_found)
    return probe::found;
  if (name == seen->answer_stop)
    return probe::stop;
  return probe::missing;
}

const uint8_t mac[] = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x0e};
const uint8_t ip[] = {192, 0, 2, 50};

TEST(ConfigNames, TriedInOrderAndThePathRestoredWhenNoneIsThere) {
  char buffer[64] = "/p/lumo.cfg";
  const machine_identity id = {"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf", mac, ip, nullptr};
  Seen seen;
  EXPECT_EQ(lumo::net::try_config_names(buffer, sizeof buffer, std::strlen(buffer), id,
                                        check, &seen),
            probe::missing);
  // The address bytes 192, 0, 2, 50 give C0, 00, 02, 32 in upper-case hex. Each later name drops
  // one more digit from the right, so the address alone accounts for eight of the ten names.
  const std::vector<std::string> expect = {
      "/p/lumo.cfg-a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf",
      "/p/lumo.cfg-01-52-54-00-ab-cd-0e",
      "/p/lumo.cfg-C0000232",
      "/p/lumo.cfg-C000023",
      "/p/lumo.cfg-C00002",
      "/p/lumo.cfg-C0000",
      "/p/lumo.cfg-C000",
      "/p/lumo.cfg-C00",
      "/p/lumo.cfg-C0",
      "/p/lumo.cfg-C",
  };
  EXPECT_EQ(seen.names, expect);
  EXPECT_STREQ(buffer, "/p/lumo.cfg");
}

TEST(ConfigNames, FoundNameStaysAndAStopRestoresThePath) {
  const machine_identity id = {nullptr, mac, ip, nullptr};
  char buffer[64] = "/p/lumo.cfg";
  Seen seen;
  seen.answer_found = "/p/lumo.cfg-C00002";
  // The path length, 11, is passed apart from the buffer size: names are added after it, and it
  // marks where the path is cut again.
  EXPECT_EQ(lumo::net::try_config_names(buffer, sizeof buffer, 11, id, check, &seen),
            probe::found);
  EXPECT_STREQ(buffer, "/p/lumo.cfg-C00002");
  // The hardware address, C0000232 and C000023 are asked for first, then the match.
  EXPECT_EQ(seen.names.size(), 4u);

  // A server that stopped answering ends the search at once.
  char again[64] = "/p/lumo.cfg";
  Seen stopped;
  stopped.answer_stop = "/p/lumo.cfg-01-52-54-00-ab-cd-0e";
  EXPECT_EQ(lumo::net::try_config_names(again, sizeof again, 11, id, check, &stopped),
            probe::stop);
  EXPECT_EQ(stopped.names.size(), 1u);
  EXPECT_STREQ(again, "/p/lumo.cfg");
}

TEST(ConfigNames, NamesThatDoNotFitAreSkippedAndIpv6UsesDashes) {
  // A UUID variable set by hand may be of any length.
  const std::string uuid(200, 'u');
  const machine_identity id = {uuid.c_str(), mac, nullptr, "2001:db8:0:0:0:0:0:32"};
  // The UUID name would need 11 + 1 + 200 characters and a terminator, far over 48 bytes. The
  // hardware address name takes 33 bytes with its terminator and the IPv6 one 34, so the search
  // goes on to both.
  char buffer[48] = "/p/lumo.cfg";
  Seen seen;
  lumo::net::try_config_names(buffer, sizeof buffer, 11, id, check, &seen);
  const std::vector<std::string> expect = {"/p/lumo.cfg-01-52-54-00-ab-cd-0e",
                                           "/p/lumo.cfg-2001-db8-0-0-0-0-0-32"};
  EXPECT_EQ(seen.names, expect);
  EXPECT_STREQ(buffer, "/p/lumo.cfg");
}

} // namespace
