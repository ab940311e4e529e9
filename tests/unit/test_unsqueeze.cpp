// The unsqueeze filter on gzip files that gzip makes at test time (and
// headers made by hand around a real stream), and the two buffer decoders
// on streams from Python's zlib.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/unsqueeze.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

LUMO_EXTERN_C void lumo_mod_init_unsqueeze(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_unsqueeze(void);
LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_crcdigest(void);

namespace {

// Text that compresses, with runs of noise so that several blocks of
// every kind come out.
std::string sample(size_t size, uint32_t seed = 1) {
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    s += "linux /vmlinuz-6.1." + std::to_string(x % 97) + " root=/dev/sda1 quiet\n";
    for (int j = 0; j < 24; j++) {
      // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same text on each run. The top
      // byte is used because the low bits of such a generator repeat after short periods.
      x = x * 1103515245 + 12345;
      s += char(x >> 24);
    }
  }
  s.resize(size);
  return s;
}

// The output of a shell command given data on its standard input.
std::string filter_through(const std::string &cmd, const std::string &data) {
  TempDir tmp("unsqueeze");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(tmp.dir + "/in", std::ios::binary) << data;
  CommandResult r = run_command(cmd + " < " + tmp.dir + "/in > " + tmp.dir + "/out");
  EXPECT_EQ(r.status, 0) << cmd << ": " << r.output;
  return slurp(tmp.dir + "/out");
}

// gzip of a file named "kernel" (so that FNAME is there unless -n).
std::string gzip(const std::string &data, const std::string &options = "-9") {
  TempDir tmp("unsqueeze");
  std::ofstream(tmp.dir + "/kernel", std::ios::binary) << data;
  // The options go in unquoted, so "-n -6" becomes two arguments. gzip replaces kernel with
  // kernel.gz, hence the other name below.
  CommandResult r = run_command("gzip " + options + " " + tmp.dir + "/kernel");
  EXPECT_EQ(r.status, 0) << r.output;
  return slurp(tmp.dir + "/kernel.gz");
}

// Lowest byte first, the order of the CRC and the length in a gzip trailer: le32(0x00ffffff) gives
// ff ff ff 00.
std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Serves the test files from an in-memory file system whose log of reads shows what the filter
// fetched. The disk holds only zeros and is there to give the path a device. The CRC module is
// loaded before the filter and unloaded after it.
class Unsqueeze : public ::testing::Test {
protected:
  Unsqueeze() {
    disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    lumo_mod_init_crcdigest(nullptr);
    lumo_mod_init_unsqueeze(nullptr);
  }
  ~Unsqueeze() override {
    lumo_mod_fini_unsqueeze();
    // A test that unloads the CRC module itself clears this flag, so that the module is not
    // finished twice.
    if (crc_loaded)
      lumo_mod_fini_crcdigest();
  }

  lumo_file_t open(const std::string &content,
                   lumo_file_type_t type = LUMO_FILE_TYPE_LINUX_KERNEL) {
    memfs.add("/f", content);
    lumo_file_t f = lumo_file_open("(mem0)/f", type);
    EXPECT_NE(f, nullptr) << lumo_errmsg;
    // Recognising the format takes reads of its own; clearing the log leaves only those made after
    // the open, which restarts() and the byte count rely on.
    memfs.reads.clear();
    return f;
  }

  // Reads len bytes at offset; the count or -1.
  lumo_ssize_t read(lumo_file_t f, uint64_t offset, lumo_size_t len, std::string *out) {
    out->assign(len, '\0');
    lumo_file_seek(f, offset);
    lumo_ssize_t n = lumo_file_read(f, out->data(), len);
    out->resize(n < 0 ? 0 : size_t(n));
    return n;
  }

  std::string read_all(lumo_file_t f) {
    std::string out;
    EXPECT_EQ(read(f, 0, lumo_size_t(f->size), &out), lumo_ssize_t(f->size))
        << lumo_errmsg;
    return out;
  }

  // How often decoding began again at the stream's first byte.
  int restarts(uint64_t data_start) {
    // Counts the reads that begin exactly at data_start, so the caller must know the length of the
    // header.
    int n = 0;
    for (const MemFs::Read &r : memfs.reads)
      n += r.offset == data_start;
    return n;
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
  bool crc_loaded = true;
};

TEST_F(Unsqueeze, GzipFilesReadAsStored) {
  const std::string plain = sample(300000);
  for (const char *options : {"-1", "-9", "-n -6"}) {
    lumo_file_t f = open(gzip(plain, options));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->fs->name, "unsqueeze") << options;
    EXPECT_EQ(f->size, plain.size()) << options;
    EXPECT_EQ(f->not_easily_seekable, 1);
    EXPECT_TRUE(read_all(f) == plain) << options;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << lumo_errmsg;
    lumo_file_close(f);
  }
}

TEST_F(Unsqueeze, ReadsAtRandomOffsetsAndBackwardSeeks) {
  const std::string plain = sample(200000, 7);
  lumo_file_t f = open(gzip(plain, "-6"));
  std::mt19937 rng(42);
  // Offsets jump in both directions, and a length may be zero or run past the end, where the read
  // must come back short: at offset 190000 a request for 50000 bytes gives 10000.
  for (int i = 0; i < 200; i++) {
    uint64_t at = rng() % plain.size();
    lumo_size_t len = rng() % 70000;
    std::string got;
    lumo_ssize_t n = read(f, at, len, &got);
    size_t want = std::min<size_t>(len, plain.size() - at);
    ASSERT_EQ(n, lumo_ssize_t(want)) << at << "+" << len << ": " << lumo_errmsg;
    ASSERT_TRUE(got == plain.substr(at, want)) << at << "+" << len;
  }
  lumo_file_close(f);
}

TEST_F(Unsqueeze, ABackwardReadIntoTheLastPartialWindowWrapsTheRing) {
  // 40 000 bytes: the second window holds 7 232 bytes at the ring's start.
  const std::string plain = sample(40000, 3);
  lumo_file_t f = open(gzip(plain));
  EXPECT_TRUE(read_all(f) == plain);
  std::string got;
  // The window still holds the last 32768 bytes, from 7232 on, so offset 10000 is within reach.
  // The read takes 22768 bytes up to the ring's end and then 7232 from its start.
  ASSERT_EQ(read(f, 10000, 30000, &got), 30000) << lumo_errmsg;
  EXPECT_TRUE(got == plain.substr(10000));
  lumo_file_close(f);
}

TEST_F(Unsqueeze, ASeekFurtherBackThanTheWindowRestartsOnce) {
  const std::string plain = sample(1 << 20, 5);
  const std::string packed = gzip(plain, "-n");
  const uint64_t data_start = 10; // gzip -n writes no name
  lumo_file_t f = open(packed);
  std::string got;
  // After this read the window holds only the end of the 1 MiB, so the read at 0 has to decode
  // from the beginning again, which makes the second start. Offset 20000 lies ahead of that
  // position and is reached by decoding on, so the count stays at 2.
  ASSERT_EQ(read(f, plain.size() - 10, 10, &got), 10);
  EXPECT_EQ(got, plain.substr(plain.size() - 10));
  EXPECT_EQ(restarts(data_start), 1);
  ASSERT_EQ(read(f, 0, 10, &got), 10);
  EXPECT_EQ(got, plain.substr(0, 10));
  ASSERT_EQ(read(f, 20000, 10, &got), 10);
  EXPECT_EQ(got, plain.substr(20000, 10));
  EXPECT_EQ(restarts(data_start), 2);
  lumo_file_close(f);
}

TEST_F(Unsqueeze, HeaderFieldsMadeByHandAroundARealStream) {
  const std::string plain = sample(50000, 9);
  const std::string packed = gzip(plain, "-n");
  // The trailer's CRC and length cover the uncompressed data alone, so this part stays valid
  // behind a different header.
  const std::string body = packed.substr(10); // DEFLATE data and trailer
  const std::string base = packed.substr(0, 3);
  const std::string rest = packed.substr(4, 6); // mtime, xfl, os
  // FEXTRA (a 6-byte subfield), FNAME, FCOMMENT and FHCRC.
  const std::string extra = std::string("\x06\x00", 2) + "AP\x02\x00xy";
  // The two bytes at the end stand where the header CRC goes but are not computed from the header,
  // so the read succeeds only if the filter passes over them unchecked.
  const std::string header = base + char(0x04 | 0x08 | 0x10 | 0x02) + rest + extra +
                             "vmlinuz" + '\0' + "built by hand" + '\0' + "\xaa\xbb";
  lumo_file_t f = open(header + body);
  EXPECT_STREQ(f->fs->name, "unsqueeze");
  EXPECT_TRUE(read_all(f) == plain) << lumo_errmsg;
  lumo_file_close(f);
}

TEST_F(Unsqueeze, HeadersThatDoNotFitAreNotGzip) {
  const std::string packed = gzip(sample(5000), "-n");
  const std::string body = packed.substr(10);
  auto with_flags = [&](uint8_t flags, const std::string &fields,
                        const std::string &tail) {
    return packed.substr(0, 3) + char(flags) + packed.substr(4, 6) + fields + tail;
  };
  // A gzip file needs at least 18 bytes, 10 of header and 8 of trailer, which the 17-byte case
  // misses. In the second case the extra field claims five bytes but only "abc" comes before the
  // trailer; in the third the first NUL is the fourth byte of the trailer.
  const std::string cases[] = {
      // An FEXTRA length that runs into the trailer.
      with_flags(0x04, "\xff\xff", body),
      with_flags(0x04, std::string("\x05\x00", 2), "abc" + le32(0) + le32(0)),
      // A name whose terminator is only in the trailer.
      with_flags(0x08, "", "kernel" + le32(0x00ffffff) + le32(0)),
      // A reserved flag.
      with_flags(0x20, "", body),
      // Another method, a short file, no magic.
      packed.substr(0, 2) + '\x07' + packed.substr(3),
      packed.substr(0, 17),
      "plain text that is not compressed at all",
  };
  for (const std::string &c : cases) {
    lumo_file_t f = open(c);
    ASSERT_NE(f, nullptr);
    EXPECT_STRNE(f->fs->name, "unsqueeze");
    // Not being gzip is no error: lumo_errno must be clear and the offset back at 0, as if nothing
    // had been read to find out.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
    EXPECT_EQ(f->offset, 0u);
    EXPECT_TRUE(read_all(f) == c) << "read as stored";
    lumo_file_close(f);
  }
}

TEST_F(Unsqueeze, NoDecompressAndUnknownSizesPassThrough) {
  const std::string packed = gzip(sample(5000));
  lumo_file_t f =
      open(packed, LUMO_FILE_TYPE_LINUX_INITRD | LUMO_FILE_TYPE_NO_DECOMPRESS);
  EXPECT_STRNE(f->fs->name, "unsqueeze");
  EXPECT_TRUE(read_all(f) == packed);
  lumo_file_close(f);

  memfs.add("/net", packed).size_unknown = true;
  f = lumo_file_open("(mem0)/net", LUMO_FILE_TYPE_CONFIG);
  ASSERT_NE(f, nullptr);
  EXPECT_STRNE(f->fs->name, "unsqueeze") << "no trailer to read yet";
  lumo_file_close(f);
}

TEST_F(Unsqueeze, TrailerDisagreementsFailTheReadThatFindsThem) {
  const std::string plain = sample(100000, 11);
  const std::string packed = gzip(plain, "-n");
  const size_t n = packed.size();
  auto trailer = [&](uint32_t crc, uint32_t isize) {
    return packed.substr(0, n - 8) + le32(crc) + le32(isize);
  };
  // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended into the higher
  // bits.
  const uint32_t crc =
      uint32_t(uint8_t(packed[n - 8])) | uint32_t(uint8_t(packed[n - 7])) << 8 |
      uint32_t(uint8_t(packed[n - 6])) << 16 | uint32_t(uint8_t(packed[n - 5])) << 24;
  char mismatch[64];
  // The message gives the trailer's value first and the computed one second.
  snprintf(mismatch, sizeof mismatch, "checksum mismatch %08x/%08x", crc ^ 1, crc);
  struct Case {
    std::string file;
    const char *message;
  };
  // The length in the trailer becomes the file size, so a wrong one shows only when decoding does
  // not end where it says. With a second member appended, the trailer says 999 bytes while the
  // first member holds 100000.
  const Case cases[] = {
      {trailer(crc ^ 1, uint32_t(plain.size())), mismatch},
      {trailer(crc, uint32_t(plain.size() - 1000)), "premature end of compressed"},
      {trailer(crc, uint32_t(plain.size() + 1000)), "premature end of compressed"},
      // Two members: the trailer of the second at the end.
      {packed + gzip(plain.substr(0, 999), "-n"), "premature end of compressed"},
      // Bytes after the member, and a stream cut short.
      {packed + "JUNK" + packed.substr(n - 8), "premature end of compressed"},
      {packed.substr(0, n / 2) + packed.substr(n - 8), "premature end of compressed"},
  };
  for (const Case &c : cases) {
    lumo_file_t f = open(c.file);
    ASSERT_NE(f, nullptr);
    std::string got;
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(read(f, 0, lumo_size_t(f->size), &got), -1) << c.message;
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_COMPRESSED_DATA);
    EXPECT_STREQ(lumo_errmsg, c.message);
    // Latched: no later read succeeds.
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(read(f, f->size - 1, 1, &got), -1);
    EXPECT_STREQ(lumo_errmsg, c.message);
    lumo_errno = LUMO_ERR_NONE;
    lumo_file_close(f);
  }
}

TEST_F(Unsqueeze, StoredBlocksBetweenCodedOnesReadInAnyPieces) {
  // Noise comes out as stored blocks, which are read into the caller's
  // buffer; text around and between them as coded blocks.
  std::mt19937 rng(5);
  auto noise = [&rng](size_t n) {
    std::string s(n, '\0');
    for (char &c : s)
      c = char(rng());
    return s;
  };
  // The parts begin at 0 (text), 40000 (noise), 340000 (text), 360000 (noise) and 430001 (text),
  // 439001 bytes in all. The offsets tried further down depend on these numbers.
  const std::string plain = sample(40000, 3) + noise(300000) + sample(20000, 4) +
                            noise(70001) + sample(9000, 5);
  const std::string packed = gzip(plain, "-n -6");
  std::string part;
  // One piece is far smaller than the 32 KiB window, one slightly larger than the 65535 bytes a
  // stored block can hold, and one longer than the first noise run.
  for (lumo_size_t piece : {lumo_size_t(1000), lumo_size_t(65539), lumo_size_t(400000)}) {
    lumo_file_t f = open(packed);
    ASSERT_STREQ(f->fs->name, "unsqueeze");
    std::string got;
    while (got.size() < plain.size()) {
      ASSERT_GT(read(f, got.size(), piece, &part), 0) << piece << ": " << lumo_errmsg;
      got += part;
    }
    EXPECT_TRUE(got == plain) << piece;
    // Each compressed byte came from the file once.
    uint64_t from_file = 0;
    for (const MemFs::Read &r : memfs.reads)
      from_file += r.len;
    EXPECT_LE(from_file, packed.size()) << piece;
    // Back into the last window, and on.
    ASSERT_EQ(read(f, plain.size() - 30000, 30000, &part), 30000);
    EXPECT_TRUE(part == plain.substr(plain.size() - 30000));
    lumo_file_close(f);
  }
  // Reads that begin inside a stored run, or at its edges.
  for (uint64_t at : {39990, 123457, 339999, 360000, 429000}) {
    // 39990 crosses into the first noise run, 339999 is that run's last byte, 360000 the first
    // byte of the second run, and a read at 429000 passes over the second run's end.
    lumo_file_t f = open(packed);
    ASSERT_EQ(read(f, at, 10000, &part), 10000) << lumo_errmsg;
    EXPECT_TRUE(part == plain.substr(at, 10000)) << at;
    lumo_file_close(f);
  }
  // Cut inside the first stored run.
  lumo_file_t f =
      open(packed.substr(0, packed.size() / 3) + packed.substr(packed.size() - 8));
  EXPECT_EQ(read(f, 0, lumo_size_t(f->size), &part), -1);
  EXPECT_STREQ(lumo_errmsg, "premature end of compressed");
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_close(f);
}

TEST_F(Unsqueeze, AnEmptyMemberIsCheckedWhenOpened) {
  const std::string empty = gzip("", "-n");
  lumo_file_t f = open(empty);
  EXPECT_STREQ(f->fs->name, "unsqueeze");
  EXPECT_EQ(f->size, 0u);
  lumo_file_close(f);
  // Zeros after a member put a zero length and CRC where the trailer is.
  memfs.add("/padded", gzip(sample(3000), "-n") + std::string(512, '\0'));
  // With a length of zero no read would ever reach the check, so the open itself must make it.
  // Here the padding claims an empty file with CRC 0 while the stream holds 3000 bytes, and the
  // open fails.
  EXPECT_EQ(lumo_file_open("(mem0)/padded", LUMO_FILE_TYPE_CONFIG), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_COMPRESSED_DATA);
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(Unsqueeze, WithoutACrcProviderFilesAreStillRead) {
  lumo_mod_fini_crcdigest();
  crc_loaded = false;
  const std::string plain = sample(70000);
  std::string packed = gzip(plain, "-n");
  // Changes the lowest CRC byte; with the CRC module loaded, reading to the end would report a
  // checksum mismatch.
  packed[packed.size() - 8] ^= 0x55; // unchecked now
  lumo_file_t f = open(packed);
  EXPECT_STREQ(f->fs->name, "unsqueeze");
  EXPECT_TRUE(read_all(f) == plain);
  lumo_file_close(f);
  f = open("not compressed");
  EXPECT_TRUE(read_all(f) == "not compressed");
  lumo_file_close(f);
}

// Streams from Python's zlib: level 9 zlib format, raw DEFLATE.
std::string python_zlib(const std::string &data, const char *call) {
  // The call lands inside a single-quoted shell word, so it must not contain a single quote. The
  // buffer objects pass raw bytes, with no text encoding in between.
  return filter_through(std::string("/usr/bin/python3 -c 'import sys, zlib; "
                                    "sys.stdout.buffer.write(") +
                            call + ")'",
                        data);
}

TEST(BufferDecoders, DeliverAnyRangeOfZlibAndRawStreams) {
  const std::string plain = sample(150000, 13);
  const std::string z = python_zlib(plain, "zlib.compress(sys.stdin.buffer.read(), 9)");
  // Window bits of -15 make zlib leave out header and checksum, which gives bare DEFLATE data.
  const std::string raw =
      python_zlib(plain, "(lambda c: c.compress(sys.stdin.buffer.read()) + c.flush())"
                         "(zlib.compressobj(6, zlib.DEFLATED, -15))");
  using Decoder =
      lumo_ssize_t (*)(const void *, lumo_size_t, uint64_t, void *, lumo_size_t);
  const std::pair<Decoder, const std::string *> decoders[] = {
      {lumo_zlib_decompress, &z}, {lumo_deflate_decompress, &raw}};
  for (auto [decode, stream] : decoders) {
    // Each call gets the stream from its first byte, so the ranges do not depend on one another.
    // 65536 lies beyond the first 32 KiB window, and the last range ends exactly with the data.
    for (auto [offset, len] : {std::pair<uint64_t, size_t>{0, plain.size()},
                               {1, 10},
                               {65536, 40000},
                               {plain.size() - 5, 5}}) {
      std::string out(len, '\0');
      ASSERT_EQ(decode(stream->data(), stream->size(), offset, out.data(), len),
                lumo_ssize_t(len))
          << offset << ": " << lumo_errmsg;
      EXPECT_TRUE(out == plain.substr(offset, len)) << offset;
    }
    // More than the stream holds, and a stream cut short.
    std::string out(10, '\0');
    // Five bytes remain and ten are asked for. Unlike a file read, which comes back short, this
    // fails.
    EXPECT_EQ(decode(stream->data(), stream->size(), plain.size() - 5, out.data(), 10),
              -1);
    EXPECT_STREQ(lumo_errmsg, "premature end of compressed");
    // Half the stream is enough for the first 10 bytes, so the cut goes unnoticed until a request
    // reaches it.
    EXPECT_EQ(decode(stream->data(), stream->size() / 2, 0, out.data(), 10), 10);
    std::string all(plain.size(), '\0');
    EXPECT_EQ(decode(stream->data(), stream->size() / 2, 0, all.data(), all.size()), -1);
    lumo_errno = LUMO_ERR_NONE;
  }
}

TEST(BufferDecoders, ZlibHeaderChecks) {
  const std::string z = python_zlib("hello", "zlib.compress(sys.stdin.buffer.read())");
  char out[5];
  ASSERT_EQ(lumo_zlib_decompress(z.data(), z.size(), 0, out, 5), 5);
  // The two header bytes, read as a big-endian number, must be a multiple of 31. 0x789c is 31 *
  // 996, so 0x789d leaves 1, and 0x799c leaves 8. 0x78bb is 31 * 997, so there the refusal has to
  // come from the dictionary bit, 0x20.
  for (std::string bad : {z.substr(0, 1), std::string("\x78\x9d") + z.substr(2),
                          std::string("\x79\x9c") + z.substr(2),
                          // a preset dictionary: 0x78 0xbb passes the check
                          std::string("\x78\xbb") + z.substr(2)}) {
    EXPECT_EQ(lumo_zlib_decompress(bad.data(), bad.size(), 0, out, 5), -1);
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_COMPRESSED_DATA);
    EXPECT_STREQ(lumo_errmsg, "unsupported gzip format");
    lumo_errno = LUMO_ERR_NONE;
  }
}

} // namespace
