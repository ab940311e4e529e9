// libgcrypt's CRC digests as plug-ins get them (Debian's source over the
// shims), run through their module records.
#include <libgcrypt/cipher.h>
#include <libgcrypt/hwfeatures.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs a digest over `data`, written in pieces of the given sizes in turn
// (the last size repeats), and returns what read() gives.
Bytes digest(const gcry_md_spec_t &desc, std::string_view data,
             std::vector<size_t> pieces) {
  std::vector<uint64_t> context((desc.contextsize + 7) / 8);
  desc.init(context.data(), 0);
  size_t done = 0;
  for (size_t i = 0; done < data.size(); i++) {
    size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], data.size() - done);
    desc.write(context.data(), data.data() + done, n);
    done += n;
  }
  desc.final(context.data());
  const unsigned char *md = desc.read(context.data());
  return Bytes(md, md + desc.mdlen);
}

TEST(GcryptCrc, CheckValuesOfTheThreeDigests) {
  // The check value of each CRC: its digest of "123456789", most significant
  // byte first.
  struct Case {
    const gcry_md_spec_t &desc;
    int algo;
    const char *name;
    Bytes check;
  };
  const Case cases[] = {
      {_gcry_digest_spec_crc32, GCRY_MD_CRC32, "CRC32", {0xcb, 0xf4, 0x39, 0x26}},
      {_gcry_digest_spec_crc32_rfc1510,
       GCRY_MD_CRC32_RFC1510,
       "CRC32RFC1510",
       {0x2d, 0xfd, 0x2d, 0x88}},
      {_gcry_digest_spec_crc24_rfc2440,
       GCRY_MD_CRC24_RFC2440,
       "CRC24RFC2440",
       {0x21, 0xcf, 0x02}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.desc.algo, c.algo);
    EXPECT_STREQ(c.desc.name, c.name);
    EXPECT_EQ(digest(c.desc, "123456789", {9}), c.check) << c.name;
    EXPECT_EQ(digest(c.desc, "123456789", {1, 3, 5}), c.check) << c.name << " in pieces";
  }
}

TEST(GcryptCrc, Crc32AgreesWithZlibOverUnevenWrites) {
  // Pieces that leave the 16-, 4- and 1-byte paths of the write function
  // at every alignment.
  std::string data;
  uint32_t x = 1;
  for (int i = 0; i < 5000; i++) {
    x = x * 1664525 + 1013904223;
    data += char(x >> 24);
  }
  uLong z = crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()));
  Bytes expected = {Bytes::value_type(z >> 24), Bytes::value_type(z >> 16),
                    Bytes::value_type(z >> 8), Bytes::value_type(z)};
  EXPECT_EQ(digest(_gcry_digest_spec_crc32, data, {1, 2, 3, 5, 17, 31, 64, 4099}),
            expected);
  EXPECT_EQ(digest(_gcry_digest_spec_crc32, "", {1}), Bytes(4, 0));
}

TEST(GcryptCrc, PclmulPathAgreesWithTheCPathAtEveryLengthAndAlignment) {
  constexpr unsigned pclmul = HWF_INTEL_SSE4_1 | HWF_INTEL_PCLMUL;
  if ((_gcry_get_hw_features() & pclmul) != pclmul)
    GTEST_SKIP() << "this processor has no PCLMULQDQ and SSE4.1";
  std::mt19937 random(1234);
  std::string data(70000, '\0');
  for (char &c : data)
    c = char(random());
  // Lengths across the 4-, 16- and 64-byte steps of the folding code and
  // long runs, at every offset within 16 bytes, in random pieces.
  std::vector<size_t> lengths = {0,  1,  2,  3,  4,  5,   7,   8,   9,    15,   16,
                                 17, 31, 63, 64, 65, 127, 128, 129, 4096, 65537};
  for (int i = 0; i < 40; i++)
    lengths.push_back(random() % 20000);
  const gcry_md_spec_t *specs[] = {&_gcry_digest_spec_crc32,
                                   &_gcry_digest_spec_crc32_rfc1510,
                                   &_gcry_digest_spec_crc24_rfc2440};
  for (const gcry_md_spec_t *desc : specs)
    for (size_t length : lengths) {
      const size_t offset = random() % 16;
      const std::string_view part = std::string_view(data).substr(offset, length);
      const std::vector<size_t> pieces = {1 + random() % 100, 1 + random() % 3000,
                                          1 + random() % 40};
      _gcry_set_disabled_hw_features(pclmul);
      const Bytes plain = digest(*desc, part, pieces);
      _gcry_set_disabled_hw_features(0);
      EXPECT_EQ(digest(*desc, part, pieces), plain)
          << desc->name << " over " << length << " bytes at offset " << offset;
    }
}

} // namespace
