// zlib's inflate as plug-ins get it (Debian's source over the shims, on the
// kernel's heap), on streams that gzip and Python's zlib make at test time.
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "support/run_command.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lines that repeat with variations, between runs of bytes that do not:
// matches and literals, over several blocks.
std::string sample() {
  std::string s;
  uint32_t x = 12345;
  for (int i = 0; i < 3000; i++) {
    s += "menuentry \"Debian " + std::to_string(i % 37) + "\" { linux /vmlinuz root=/dev/sda" +
         std::to_string(i % 5) + " }\n";
    for (int j = 0; j < 16; j++) {
      x = x * 1103515245 + 12345;
      s += char(x >> 24);
    }
  }
  return s;
}

struct Format {
  const char *name;
  int window_bits; // 16 + 15 reads the gzip wrapper, 15 the zlib one
  const char *command; // compresses IN into OUT
};

const Format formats[] = {
    {"gzip", 16 + MAX_WBITS, "gzip -9 -n -c IN > OUT"},
    {"zlib", MAX_WBITS,
     "/usr/bin/python3 -c 'import sys, zlib; sys.stdout.buffer.write("
     "zlib.compress(open(sys.argv[1], \"rb\").read(), 6))' IN > OUT"},
};

class Inflate : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumo-zlib-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    plain = sample();
    std::ofstream(dir + "/plain", std::ios::binary) << plain;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

  Bytes compressed(const Format &f) {
    std::string cmd = f.command;
    cmd.replace(cmd.find("IN"), 2, dir + "/plain");
    cmd.replace(cmd.find("OUT"), 3, dir + "/packed");
    CommandResult r = run_command(cmd);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.output;
    std::ifstream in(dir + "/packed", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir;
  std::string plain;
};

// Inflates all of `in`, giving zlib at most `step` input bytes and `room`
// output bytes a call; returns the last status.
int inflate_all(const Bytes &in, int window_bits, size_t step, size_t room, std::string &out,
                std::string &message) {
  z_stream s{};
  if (inflateInit2(&s, window_bits) != Z_OK)
    return Z_STREAM_ERROR;
  std::vector<unsigned char> buf(room);
  size_t fed = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    size_t n = std::min(step, in.size() - fed);
    s.next_in = const_cast<unsigned char *>(in.data()) + fed;
    s.avail_in = uInt(n);
    s.next_out = buf.data();
    s.avail_out = uInt(room);
    status = inflate(&s, Z_NO_FLUSH);
    fed += n - s.avail_in;
    out.append(reinterpret_cast<char *>(buf.data()), room - s.avail_out);
    if (status == Z_BUF_ERROR && fed < in.size())
      status = Z_OK; // no progress possible with this little room: go on
  }
  message = s.msg ? s.msg : "";
  inflateEnd(&s);
  return status;
}

TEST_F(Inflate, RestoresStreamsWholeAndInPieces) {
  for (const Format &f : formats) {
    Bytes packed = compressed(f);
    ASSERT_GT(packed.size(), 100u) << f.name;
    ASSERT_LT(packed.size(), plain.size()) << f.name;
    for (auto [step, room] : {std::pair<size_t, size_t>{packed.size(), plain.size()}, {1, 7}}) {
      std::string out, message;
      EXPECT_EQ(inflate_all(packed, f.window_bits, step, room, out, message), Z_STREAM_END)
          << f.name << " in " << step << "-byte steps: " << message;
      EXPECT_TRUE(out == plain) << f.name << " in " << step << "-byte steps";
    }
  }
}

TEST_F(Inflate, ChecksumsCatchACorruptedTrailer) {
  // The gzip trailer is CRC-32 then length; the zlib one ends with Adler-32.
  for (auto [format, offset_from_end] : {std::pair{formats[0], 8}, {formats[1], 1}}) {
    Bytes packed = compressed(format);
    packed[packed.size() - offset_from_end] ^= 0x01;
    std::string out, message;
    EXPECT_EQ(inflate_all(packed, format.window_bits, packed.size(), plain.size(), out, message),
              Z_DATA_ERROR)
        << format.name;
    EXPECT_EQ(message, "incorrect data check") << format.name;
    EXPECT_TRUE(out == plain) << format.name << ": the data itself is intact";
  }
}

} // namespace
