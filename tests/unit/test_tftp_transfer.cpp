// The client side of a TFTP read on crafted server packets: the request,
// option acknowledgements, error packets, data in and out of order, the
// window, held acknowledgements and block numbers past 65535.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/tftp_transfer.h"

namespace tftp = lumo::tftp;

namespace {

using bytes = std::vector<uint8_t>;

// Builds an option acknowledgement: opcode 6, then names and values in turn, each copied with its
// closing 0 byte.
bytes oack(std::initializer_list<const char *> strings, bool last_nul = true) {
  bytes p = {0, 6};
  for (const char *s : strings)
    p.insert(p.end(), s, s + std::strlen(s) + 1);
  // Drops the final 0 byte to imitate a packet cut short. It needs at least one string, or the
  // opcode itself would lose a byte.
  if (!last_nul)
    p.pop_back();
  return p;
}

// Opcode 3, then the block number with its high byte first: block 258 gives the bytes 1 and 2. The
// number has 16 bits on the wire, so callers cast larger counts down and let them wrap.
bytes data(uint16_t block, size_t length, uint8_t fill = 'd') {
  bytes p = {0, 3, uint8_t(block >> 8), uint8_t(block)};
  p.insert(p.end(), length, fill);
  return p;
}

// Includes the 0 byte after the text; packets without one are written out by hand in the tests.
bytes error(uint16_t code, const char *text) {
  bytes p = {0, 5, uint8_t(code >> 8), uint8_t(code)};
  p.insert(p.end(), text, text + std::strlen(text) + 1);
  return p;
}

// A transfer with the plug-in's side played: acknowledgements are "sent"
// and recorded, taken data appended to the file.
struct Client {
  tftp::transfer t{};
  std::vector<uint64_t> acks;
  std::vector<uint16_t> errors;
  std::string file;
  bool held = false;

  // The default request asks for no window. start has to run before any packet is fed in.
  explicit Client(tftp::request_options ask = {tftp::default_block_size, 0}) {
    tftp::start(t, ask);
  }
  // Carries out what the transfer asked for in one event. Data, acknowledgement and error are
  // looked at separately, since one packet can bring both data and an acknowledgement.
  void act(const tftp::event &ev) {
    if (ev.data)
      file.append(reinterpret_cast<const char *>(ev.data), ev.length);
    if (ev.ack) {
      acks.push_back(ev.ack_block);
      // Noting the acknowledgement as sent is the caller's part, so a test that leaves this out
      // would not play a real client.
      t.last_ack = ev.ack_block;
    }
    if (ev.error)
      errors.push_back(ev.error_code);
    // Stays true once an acknowledgement has been held, even after it is released.
    held = held || ev.held;
  }
  // Feeds one packet with a fresh event; hold says that the reader is behind. It returns the
  // client so that packets can be chained in the order they arrive.
  Client &in(const bytes &p, bool hold = false) {
    tftp::event ev{};
    tftp::receive(t, p.data(), p.size(), hold, &ev);
    act(ev);
    return *this;
  }
  // Tells the transfer that the reader has caught up, which may release a held acknowledgement.
  Client &pulled() {
    tftp::event ev{};
    tftp::pulled(t, &ev);
    act(ev);
    return *this;
  }
  // Plays a wait that ended without a packet.
  Client &idle() {
    tftp::event ev{};
    tftp::idle(t, &ev);
    act(ev);
    return *this;
  }
};

TEST(TftpRequest, NameOptionsAndRoom) {
  uint8_t out[tftp::request_room];
  size_t n = tftp::build_request(out, sizeof out, "/boot//x.cfg", {1024, 0});
  // An octal escape takes at most three digits, so \0001024 is a 0 byte followed by 1024. The
  // literal's own closing 0 ends the last value, which is why sizeof is the right length. The
  // double slash in the name is sent as one.
  const char expect[] = "\0\1/boot/x.cfg\0octet\0blksize\0001024\0tsize\0000";
  ASSERT_EQ(n, sizeof expect);
  EXPECT_EQ(std::memcmp(out, expect, n), 0);

  // A window of 8 adds the windowsize option; the request above, with window 0, leaves it out.
  n = tftp::build_request(out, sizeof out, "a", {1468, 8});
  const char fast[] = "\0\1a\0octet\0blksize\0001468\0tsize\0000\0windowsize\0008";
  ASSERT_EQ(n, sizeof fast);
  EXPECT_EQ(std::memcmp(out, fast, n), 0);

  // The longest name that fits, and one byte more.
  const size_t fixed = sizeof expect - std::strlen("/boot/x.cfg");
  // The fixed part is all but the name, and stays the same length while the block size has four
  // digits. This name fills the buffer to the last byte; with one more, the result is 0 and not a
  // shortened request.
  std::string name(tftp::request_room - fixed, 'n');
  EXPECT_EQ(tftp::build_request(out, sizeof out, name.c_str(), {1024, 0}),
            tftp::request_room);
  name += 'n';
  EXPECT_EQ(tftp::build_request(out, sizeof out, name.c_str(), {1024, 0}), 0u);
}

TEST(TftpOack, WalkStaysInsideThePacketAndNamesIgnoreCase) {
  struct Case {
    const char *what;
    bytes packet;
    uint32_t block_size;
    uint64_t size;
  };
  const uint64_t unknown = tftp::size_unknown;
  // An option that cannot be read counts as absent: without its last 0 byte, blksize 1024 is
  // passed over and the block size falls back to 512. A bad tsize costs just the size, not the
  // transfer.
  Case cases[] = {
      {"both", oack({"blksize", "1024", "tsize", "4000"}), 1024, 4000},
      {"no blksize means 512", oack({"tsize", "4000"}), 512, 4000},
      {"upper-case names", oack({"BLKSIZE", "1024", "TSize", "9"}), 1024, 9},
      {"no tsize: size unknown", oack({"blksize", "1024"}), 1024, unknown},
      {"unreadable tsize: size unknown", oack({"tsize", "12x"}), 512, unknown},
      {"tsize beyond 64 bits: unknown", oack({"tsize", "99999999999999999999"}), 512,
       unknown},
      {"last value without its 0 byte", oack({"tsize", "7", "blksize", "1024"}, false),
       512, 7},
      {"name without value", oack({"tsize", "7", "blksize"}), 512, 7},
      {"unknown option skipped", oack({"color", "red", "blksize", "800"}), 800, unknown},
      {"empty", oack({}), 512, unknown},
  };
  for (const Case &c : cases) {
    Client cl;
    cl.in(c.packet);
    EXPECT_TRUE(cl.t.answered) << c.what;
    EXPECT_FALSE(cl.t.failed) << c.what;
    EXPECT_EQ(cl.t.block_size, c.block_size) << c.what;
    EXPECT_EQ(cl.t.file_size, c.size) << c.what;
    // Acknowledging block 0 accepts the options and asks for block 1.
    EXPECT_EQ(cl.acks, std::vector<uint64_t>{0}) << c.what;
  }
}

TEST(TftpOack, UnusableOptionsEndTheOpenWithError8) {
  struct Case {
    const char *what;
    bytes packet;
  };
  // The smallest block size the option allows is 8, so 7 is just below it, and 1025 is one more
  // than was asked for. A server may lower the size but not raise it, nor bring up a window that
  // the request left out.
  Case cases[] = {
      {"blksize 0", oack({"blksize", "0"})},
      {"blksize 7", oack({"blksize", "7"})},
      {"blksize above the request", oack({"blksize", "1025"})},
      {"blksize not a number", oack({"blksize", "big"})},
      {"windowsize not asked for", oack({"windowsize", "4"})},
  };
  for (const Case &c : cases) {
    Client cl;
    cl.in(c.packet);
    EXPECT_TRUE(cl.t.answered) << c.what;
    EXPECT_TRUE(cl.t.failed) << c.what;
    EXPECT_EQ(cl.errors, std::vector<uint16_t>{tftp::error_options}) << c.what;
    EXPECT_TRUE(cl.acks.empty()) << c.what;
  }
}

TEST(TftpOack, RepeatsAreAcknowledgedUntilDataComesAndNeverReset) {
  Client cl;
  cl.in(oack({"blksize", "1024", "tsize", "3000"}));
  // The repeat names 512 but must not change the agreed 1024, or the full blocks that follow would
  // be too large. It is still acknowledged, as the first acknowledgement may have been lost.
  cl.in(oack({"blksize", "512"}));
  EXPECT_EQ(cl.t.block_size, 1024u);
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 0}));
  cl.in(data(1, 1024)).in(data(2, 1024));
  cl.in(oack({"blksize", "1024"}));
  EXPECT_EQ(cl.t.block, 2u);
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 0, 1, 2}));
  // 3000 - 2 * 1024 = 952, a block shorter than the agreed size, which ends the file.
  cl.in(data(3, 952));
  EXPECT_TRUE(cl.t.done);
  EXPECT_EQ(cl.file.size(), 3000u);
}

TEST(TftpError, MessageIsBoundedAndShortPacketsIgnored) {
  Client cl;
  // Both packets stop before the two-byte error code is complete, so they neither answer nor fail
  // the request.
  cl.in({0, 5}).in({0, 5, 0});
  EXPECT_FALSE(cl.t.answered);
  cl.in(error(1, "File not found"));
  EXPECT_TRUE(cl.t.failed);
  EXPECT_EQ(cl.t.error_code, 1);
  EXPECT_STREQ(cl.t.message, "File not found");

  // No 0 byte: the text ends with the packet; a long one is cut to 255.
  Client open;
  open.in({0, 5, 0, 2, 'n', 'o'});
  EXPECT_STREQ(open.t.message, "no");
  Client longer;
  bytes p = {0, 5, 0, 0};
  p.insert(p.end(), 400, 'm');
  longer.in(p);
  EXPECT_EQ(std::strlen(longer.t.message), 255u);

  // During the transfer the error ends it; nothing more is taken.
  Client mid;
  mid.in(oack({"blksize", "1024"})).in(data(1, 1024)).in(error(0, "gone"));
  EXPECT_TRUE(mid.t.failed);
  // The file stays at 1024 bytes and no acknowledgement goes out, for the late block or for the
  // wait.
  mid.in(data(2, 1024)).idle();
  EXPECT_EQ(mid.file.size(), 1024u);
  EXPECT_EQ(mid.acks, (std::vector<uint64_t>{0, 1}));
}

TEST(TftpData, ServerWithoutOptionsSendsBlockOneOf512) {
  Client cl;
  cl.in(data(2, 512));
  EXPECT_FALSE(cl.t.answered) << "only block 1 can start a transfer";
  // Block 1 serves as answer and first data at once, so the acknowledgements start at 1 with no 0
  // before them.
  cl.in(data(1, 512)).in(data(2, 100));
  EXPECT_TRUE(cl.t.answered);
  EXPECT_EQ(cl.t.block_size, 512u);
  EXPECT_EQ(cl.t.file_size, tftp::size_unknown);
  EXPECT_TRUE(cl.t.done);
  EXPECT_EQ(cl.file.size(), 612u);
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{1, 2}));
}

TEST(TftpData, RepeatsAreAcknowledgedAgainAndFutureBlocksDropped) {
  Client cl;
  cl.in(oack({"blksize", "1024", "tsize", "4000"}));
  cl.in(data(1, 1024)).in(data(2, 1024)).in(data(3, 1024));
  cl.in(data(2, 1024)); // our ACK 2 was lost earlier
  cl.in(data(9, 1024)); // not from this lock-step transfer
  cl.in({0, 3, 0});     // too short
  cl.in(data(4, 928));
  // The repeat of block 2 is answered with 3, the last block taken, and adds nothing to the file.
  // Block 9 and the short packet get no answer.
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 1, 2, 3, 3, 4}));
  EXPECT_EQ(cl.file, std::string(4000, 'd'));
  EXPECT_TRUE(cl.t.done);
  cl.in(data(4, 928)).idle();
  EXPECT_EQ(cl.acks.size(), 6u) << "nothing after the end";
}

TEST(TftpData, OversizeBlockAbortsRatherThanBeingCut) {
  Client cl;
  // The server agreed to 512 and then sends 1024 bytes. Keeping the first 512 would silently lose
  // the rest of the block.
  cl.in(oack({"BLKSIZE", "512"})).in(data(1, 1024));
  EXPECT_TRUE(cl.t.failed);
  EXPECT_EQ(cl.errors, std::vector<uint16_t>{tftp::error_illegal});
  EXPECT_TRUE(cl.file.empty());
}

TEST(TftpData, BlockNumbersWrapPastFFFF) {
  Client cl;
  cl.in(oack({"blksize", "8"}));
  for (uint32_t n = 1; n <= 65535; n++)
    cl.in(data(uint16_t(n), 8));
  // Block 65536 travels as number 0. The transfer keeps the full count, so numbers 1 and 2 after
  // it mean 65537 and 65538.
  cl.in(data(0, 8));
  // Just after the wrap a repeat of 65535 is old, not ahead.
  cl.in(data(65535, 8));
  cl.in(data(1, 8)).in(data(2, 3));
  EXPECT_TRUE(cl.t.done);
  EXPECT_EQ(cl.t.block, 65538u);
  EXPECT_EQ(cl.file.size(), 65537u * 8 + 3);
  const std::vector<uint64_t> tail(cl.acks.end() - 4, cl.acks.end());
  EXPECT_EQ(tail, (std::vector<uint64_t>{65536, 65536, 65537, 65538}));
}

TEST(TftpData, ServerWrappingToOneGetsAClearError) {
  Client cl;
  cl.in(oack({"blksize", "8"}));
  for (uint32_t n = 1; n <= 65535; n++)
    cl.in(data(uint16_t(n), 8));
  // Number 1 straight after 65535 skips 0, so it would stand for block 65537, one too far. Unlike
  // other blocks that are ahead, this one ends the transfer with a message.
  cl.in(data(1, 8));
  EXPECT_TRUE(cl.t.failed);
  EXPECT_NE(std::string(cl.t.message).find("65535"), std::string::npos);
}

TEST(TftpData, HeldAcknowledgementWaitsForTheReader) {
  Client cl;
  cl.in(oack({"blksize", "1024"})).in(data(1, 1024));
  // The data is taken at once; just the acknowledgement waits, which keeps the server from sending
  // block 3.
  cl.in(data(2, 1024), true);
  EXPECT_TRUE(cl.held);
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 1}));
  // While held, a repeat of the held block is not acknowledged, nor is an
  // empty wait answered.
  cl.in(data(2, 1024), true).idle();
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 1}));
  cl.pulled();
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 1, 2}));
  // The held acknowledgement was released by the first call, so a second call has nothing to send.
  cl.pulled();
  EXPECT_EQ(cl.acks.size(), 3u);
  EXPECT_EQ(cl.file.size(), 2048u);
}

TEST(TftpData, EmptyWaitsResendTheLastAcknowledgement) {
  Client cl;
  cl.idle();
  EXPECT_TRUE(cl.acks.empty()) << "no acknowledgement before the server answered";
  cl.in(oack({"blksize", "1024"})).idle();
  cl.in(data(1, 1024)).idle().idle();
  // The first 0 answers the options and the second the empty wait; the first 1 answers the data
  // and the other two the two waits.
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 0, 1, 1, 1}));
}

TEST(TftpWindow, AcknowledgesEachWindowAndReportsAGapOnce) {
  Client cl({1468, 4});
  // The server settles for 1000 bytes where 1468 were asked for, and grants the whole window of 4.
  cl.in(oack({"blksize", "1000", "windowsize", "4", "tsize", "9500"}));
  EXPECT_EQ(cl.t.window, 4);
  for (uint16_t n = 1; n <= 4; n++)
    cl.in(data(n, 1000));
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 4}));
  // Block 5 is lost: 6, 7 and 8 arrive; one ACK 4 asks for a resend.
  cl.in(data(6, 1000)).in(data(7, 1000)).in(data(8, 1000));
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 4, 4}));
  for (uint16_t n = 5; n <= 9; n++)
    cl.in(data(n, 1000));
  cl.in(data(10, 500));
  // Block 8 completes the second window. Block 10 is acknowledged in mid-window because its 500
  // bytes make it the last.
  EXPECT_EQ(cl.acks, (std::vector<uint64_t>{0, 4, 4, 8, 10}));
  EXPECT_EQ(cl.file.size(), 9500u);

  // A server that refuses the window answers without it: one per block.
  Client plain({1468, 4});
  plain.in(oack({"blksize", "1024"})).in(data(1, 1024)).in(data(2, 10));
  EXPECT_EQ(plain.acks, (std::vector<uint64_t>{0, 1, 2}));
  Client wide({1468, 4});
  // A window of 5 is more than the 4 requested, so it is refused like a block size that is too
  // large.
  wide.in(oack({"windowsize", "5"}));
  EXPECT_TRUE(wide.t.failed);
}

} // namespace
