// The crypto registry with libgcrypt's CRC and SHA-2 digests, HMAC, the
// block modes over a small test cipher, the constant-time compare and the
// password prompt.
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>

#include <libgcrypt/cipher.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/no_heap.h"
#include "support/output_capture.h"
#include "support/run_command.h"

// The fixtures call these entry points themselves, to put the digests into the registry and take
// them out again around each test.
LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_crcdigest(void);
LUMO_EXTERN_C void lumo_mod_init_sha2digest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_sha2digest(void);
LUMO_EXTERN_C void _gcry_log_error(const char *fmt, ...);

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the high half of each byte first, in lower case, to match the expected strings: 0xcb
// becomes "cb".
std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Registers the CRC digests for the length of one test. The destructor also clears the autoload
// hook, so a test that installs record_autoload does not leave it behind for the next one.
class Crypto : public ::testing::Test {
protected:
  Crypto() {
    lumo_mod_init_crcdigest(nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  ~Crypto() override {
    lumo_mod_fini_crcdigest();
    lumo_crypto_autoload_hook = nullptr;
  }

  // Sizes the result from the digest's own descriptor, 4 bytes for CRC32 and 64 for SHA512. A
  // failing call is reported here, and the caller still gets a vector of that length to compare.
  Bytes hmac(lumo_crypto_md_t md, const Bytes &key, const Bytes &data) {
    Bytes out(size_t(md->desc->mdlen));
    EXPECT_EQ(lumo_crypto_hmac_buffer(md, key.data(), key.size(), data.data(),
                                      data.size(), out.data()),
              0);
    return out;
  }

  EnvScope env;
};

// Global because the hook is a plain function pointer that receives the name and no user data. It
// must be cleared before a test starts counting.
std::vector<std::string> autoload_calls;
void record_autoload(const char *name) { autoload_calls.push_back(name); }

TEST_F(Crypto, LookupIgnoresCaseAndAsksTheHookOnceForUnknownNames) {
  lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name("crc32");
  ASSERT_NE(md, nullptr);
  EXPECT_STREQ(md->desc->name, "CRC32");
  // Comparing descriptor addresses shows that exactly this digest was found, not another with a
  // similar name.
  EXPECT_EQ(lumo_crypto_lookup_md_by_name("Crc24Rfc2440")->desc,
            &_gcry_digest_spec_crc24_rfc2440);

  autoload_calls.clear();
  lumo_crypto_autoload_hook = record_autoload;
  EXPECT_EQ(lumo_crypto_lookup_md_by_name("CRC32RFC1510")->desc,
            &_gcry_digest_spec_crc32_rfc1510);
  EXPECT_TRUE(autoload_calls.empty()) << "a known name needs no provider";
  EXPECT_EQ(lumo_crypto_lookup_cipher_by_name("twofish"), nullptr);
  EXPECT_EQ(lumo_crypto_lookup_md_by_name("crc33"), nullptr);
  // The recorder registers nothing, so both lookups still end in a null pointer. One entry for
  // each name shows that the hook is not asked again after it fails to help, and that ciphers and
  // digests share it.
  EXPECT_EQ(autoload_calls, (std::vector<std::string>{"twofish", "crc33"}));
}

TEST_F(Crypto, OneShotDigestGivesTheCheckValue) {
  unsigned char out[4];
  lumo_crypto_hash(lumo_crypto_lookup_md_by_name("CRC32"), out, "123456789", 9);
  // This is the well-known CRC-32 check value of the digits 1 to 9, with its most significant byte
  // first in the output.
  EXPECT_EQ(hex(Bytes(out, out + 4)), "cbf43926");
}

TEST_F(Crypto, HmacOverEachCrcDigestMatchesPythonOnTheRfc2202Cases) {
  // The keys and messages of RFC 2202's test cases; the expected values
  // come from Python's hmac module with the same CRCs.
  const std::vector<std::pair<Bytes, Bytes>> cases = [] {
    auto rep = [](int c, size_t n) { return Bytes(n, (unsigned char)c); };
    // Takes strlen bytes, so the terminating zero is not part of the key or message.
    auto str = [](const char *s) { return Bytes(s, s + std::strlen(s)); };
    Bytes counting;
    for (int i = 1; i <= 25; i++)
      counting.push_back((unsigned char)i);
    return std::vector<std::pair<Bytes, Bytes>>{
        {rep(0x0b, 20), str("Hi There")},
        {str("Jefe"), str("what do ya want for nothing?")},
        {rep(0xaa, 20), rep(0xdd, 50)},
        {counting, rep(0xcd, 50)},
        {rep(0x0c, 20), str("Test With Truncation")},
        {rep(0xaa, 80), str("Test Using Larger Than Block-Size Key - Hash Key First")},
        {rep(0xaa, 80), str("Test Using Larger Than Block-Size Key and Larger Than One "
                            "Block-Size Data")},
    };
  }();
  CommandResult r =
      run_command("/usr/bin/python3 " LUMO_SOURCE_DIR "/tests/unit/data/hmac_crc.py");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  std::string name, value;
  int number = 0, checked = 0;
  // The script prints a digest name, a case number and the expected value for each result. Numbers
  // start at 1, hence the subtraction below; at() throws on a number outside the table instead of
  // reading past it.
  while (lines >> name >> number >> value) {
    lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name(name.c_str());
    ASSERT_NE(md, nullptr) << name;
    const auto &[key, data] = cases.at(size_t(number - 1));
    EXPECT_EQ(hex(hmac(md, key, data)), value) << name << " case " << number;
    checked++;
  }
  // Guards against a script that prints too little: the loop above would pass on empty output.
  // With seven cases, 21 results are three digests' worth.
  EXPECT_EQ(checked, 21);
}

// Adds SHA-2 on top of the CRC digests, since the base constructor runs first. Tests here can
// therefore use both kinds, as the PBKDF2 refusals do.
class Sha2 : public Crypto {
protected:
  Sha2() { lumo_mod_init_sha2digest(nullptr); }
  ~Sha2() override { lumo_mod_fini_sha2digest(); }
};

TEST_F(Sha2, DigestsOfAbc) {
  // The names mix upper and lower case, so these lookups also depend on case being ignored.
  const std::pair<const char *, const char *> cases[] = {
      {"sha224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha384", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                 "8086072ba1e7cc2358baeca134c825a7"},
      {"SHA512", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                 "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (auto [name, value] : cases) {
    lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name(name);
    ASSERT_NE(md, nullptr) << name;
    // The digest writes mdlen bytes, so the buffer has to follow the descriptor: 28 bytes for
    // SHA-224 up to 64 for SHA-512.
    Bytes out(size_t(md->desc->mdlen));
    lumo_crypto_hash(md, out.data(), "abc", 3);
    EXPECT_EQ(hex(out), value) << name;
  }
}

TEST_F(Sha2, HmacMatchesRfc4231) {
  auto rep = [](int c, size_t n) { return Bytes(n, (unsigned char)c); };
  auto str = [](const char *s) { return Bytes(s, s + std::strlen(s)); };
  // A key of the bytes 0x01 to 0x19, 25 in all.
  Bytes counting;
  for (int i = 1; i <= 25; i++)
    counting.push_back((unsigned char)i);
  struct Case {
    Bytes key, data;
    const char *sha256, *sha512;
  };
  const Case cases[] = {
      {rep(0x0b, 20), str("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {str("Jefe"), str("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {rep(0xaa, 20), rep(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
       "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {counting, rep(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
       "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      // Keys longer than either block size, hashed first.
      {rep(0xaa, 131), str("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {rep(0xaa, 131),
       str("This is a test using a larger than block-size key and a larger than "
           "block-size data. The key needs to be hashed before being used by the HMAC "
           "algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
       "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  lumo_crypto_md_t sha256 = lumo_crypto_lookup_md_by_name("SHA256");
  lumo_crypto_md_t sha512 = lumo_crypto_lookup_md_by_name("SHA512");
  // This counts positions in the table, not the RFC's own numbers. RFC 4231's fifth case, on
  // truncated output, is not in the table, so a failure shown as case 5 is the RFC's case 6.
  int number = 1;
  for (const Case &c : cases) {
    EXPECT_EQ(hex(hmac(sha256, c.key, c.data)), c.sha256) << "case " << number;
    EXPECT_EQ(hex(hmac(sha512, c.key, c.data)), c.sha512) << "case " << number;
    number++;
  }
}

// Derives length bytes and checks that the call succeeded. The password goes in with its explicit
// size, so a zero byte inside it counts. A length of 0 would be refused, so callers ask for at
// least one byte.
Bytes pbkdf2(lumo_crypto_md_t md, const std::string &password, const Bytes &salt,
             unsigned long iterations, size_t length) {
  Bytes out(length);
  EXPECT_EQ(lumo_crypto_pbkdf2(md, password.data(), password.size(), salt.data(),
                               salt.size(), iterations, out.data(), out.size()),
            0);
  return out;
}

TEST_F(Sha2, Pbkdf2MatchesPublishedVectors) {
  struct Case {
    const char *digest, *password, *salt;
    unsigned long iterations;
    const char *key;
  };
  // RFC 7914, section 11, for SHA-256; the values libraries publish for
  // SHA-512 on the inputs of RFC 6070.
  const Case cases[] = {
      {"SHA256", "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"SHA256", "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      {"SHA512", "password", "salt", 1,
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
       "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
      {"SHA512", "password", "salt", 4096,
       "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
       "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
  };
  // Every case asks for 64 bytes. That is one whole SHA-512 digest but two of SHA-256, so the
  // SHA-256 cases also cover the step to a second output block.
  for (const Case &c : cases) {
    lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name(c.digest);
    ASSERT_NE(md, nullptr) << c.digest;
    const std::string salt = c.salt;
    EXPECT_EQ(
        hex(pbkdf2(md, c.password, Bytes(salt.begin(), salt.end()), c.iterations, 64)),
        c.key)
        << c.digest << " " << c.password << " " << c.iterations;
  }
}

TEST_F(Sha2, Pbkdf2MatchesPythonOnRandomInputs) {
  // Passwords around and beyond the block (hashed first), empty salts and
  // passwords, and lengths that end inside a block of the output.
  struct Case {
    const char *digest, *python;
    size_t password, salt;
    unsigned long iterations;
    size_t length;
  };
  // The lengths sit next to block edges. SHA512 has a 128-byte block, so passwords of 127, 128 and
  // 129 bytes fall below, on and above it. An output of 150 bytes is two 64-byte digests and 22
  // bytes of a third.
  const Case cases[] = {
      {"SHA512", "sha512", 0, 16, 3, 64},   {"SHA512", "sha512", 127, 0, 2, 1},
      {"SHA512", "sha512", 128, 33, 5, 65}, {"SHA512", "sha512", 129, 200, 7, 150},
      {"SHA512", "sha512", 300, 1, 1, 128}, {"SHA256", "sha256", 65, 64, 9, 97},
      {"SHA384", "sha384", 20, 8, 4, 100},  {"SHA224", "sha224", 64, 3, 2, 29},
  };
  // The fixed seed gives the same inputs on each run, so a failing case can be repeated.
  std::mt19937 random(20270102);
  std::vector<std::pair<std::string, Bytes>> inputs;
  std::string line = "/usr/bin/python3 " LUMO_SOURCE_DIR "/tests/unit/data/pbkdf2.py";
  for (const Case &c : cases) {
    std::string password;
    Bytes salt;
    // Passwords are bytes whatever they hold; a zero byte included.
    for (size_t i = 0; i < c.password; i++)
      password += char(random() & 0xff);
    for (size_t i = 0; i < c.salt; i++)
      salt.push_back((unsigned char)random());
    // Each case becomes one argument of five fields split by colons, and all go into a single run
    // of Python. Hex keeps arbitrary bytes away from the shell, and an empty password or salt
    // simply leaves its field empty.
    line += std::string(" ") + c.python + ":" +
            hex(Bytes(password.begin(), password.end())) + ":" + hex(salt) + ":" +
            std::to_string(c.iterations) + ":" + std::to_string(c.length);
    // Kept in table order, because the results are matched to the inputs by position.
    inputs.emplace_back(password, salt);
  }
  CommandResult r = run_command(line);
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream lines(r.output);
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string expected;
    // Stops at the first absent result, so a short answer from the script is not compared as an
    // empty string.
    ASSERT_TRUE(lines >> expected) << r.output;
    const Case &c = cases[i];
    EXPECT_EQ(hex(pbkdf2(lumo_crypto_lookup_md_by_name(c.digest), inputs[i].first,
                         inputs[i].second, c.iterations, c.length)),
              expected)
        << "case " << i;
  }
}

TEST_F(Sha2, Pbkdf2RefusesBadArgumentsAndLeavesNoOutput) {
  lumo_crypto_md_t sha512 = lumo_crypto_lookup_md_by_name("SHA512");
  lumo_crypto_md_t crc = lumo_crypto_lookup_md_by_name("CRC32");
  ASSERT_NE(sha512, nullptr);
  ASSERT_NE(crc, nullptr);
  struct Case {
    const char *what;
    lumo_crypto_md_t md;
    const char *password;
    lumo_size_t password_len;
    const char *salt;
    lumo_size_t salt_len;
    unsigned long iterations;
    int err;
  };
  // The last length is worked out backwards: adding the 4-byte salt counter and two 64-byte
  // digests to it gives one more than the largest lumo_size_t, which wraps to 0.
  const Case cases[] = {
      {"no digest", nullptr, "pw", 2, "salt", 4, 1, LUMO_GPG_ERR_DIGEST_ALGO},
      {"a digest without PBKDF2", crc, "pw", 2, "salt", 4, 1, LUMO_GPG_ERR_DIGEST_ALGO},
      {"no rounds", sha512, "pw", 2, "salt", 4, 0, LUMO_GPG_ERR_INV_VALUE},
      {"a password length without one", sha512, nullptr, 2, "salt", 4, 1,
       LUMO_GPG_ERR_INV_VALUE},
      {"a salt length without one", sha512, "pw", 2, nullptr, 4, 1,
       LUMO_GPG_ERR_INV_VALUE},
      // The salt, the counter and two digests would wrap the allocation.
      {"a salt length that wraps", sha512, "pw", 2, "salt", lumo_size_t(-1) - 4 - 128 + 1,
       1, LUMO_GPG_ERR_INV_VALUE},
  };
  for (const Case &c : cases) {
    // Filled with 0xaa beforehand, so that zeros afterwards prove the refused call cleared the
    // output and did not merely leave it alone.
    Bytes out(32, 0xaa);
    EXPECT_EQ(lumo_crypto_pbkdf2(c.md, c.password, c.password_len, c.salt, c.salt_len,
                                 c.iterations, out.data(), out.size()),
              c.err)
        << c.what;
    EXPECT_EQ(out, Bytes(32, 0)) << c.what;
  }
  unsigned char out[8];
  // With no output pointer or no output length there is nothing to clear, and the error code is
  // the whole result.
  EXPECT_EQ(lumo_crypto_pbkdf2(sha512, "pw", 2, "salt", 4, 1, nullptr, 8),
            LUMO_GPG_ERR_INV_VALUE);
  EXPECT_EQ(lumo_crypto_pbkdf2(sha512, "pw", 2, "salt", 4, 1, out, 0),
            LUMO_GPG_ERR_INV_VALUE);
  {
    // libgcrypt's own code for a failed allocation comes back as the
    // registry's.
    Bytes key(16, 0xaa);
    // Declared after key and inside its own block, so it ends before the calls further down, which
    // have to succeed.
    NoHeap no_heap;
    EXPECT_EQ(lumo_crypto_pbkdf2(sha512, "pw", 2, "salt", 4, 1, key.data(), key.size()),
              LUMO_GPG_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(key, Bytes(16, 0));
  }
  // No pointer with no length stands for the empty string.
  Bytes none(64), empty(64);
  EXPECT_EQ(
      lumo_crypto_pbkdf2(sha512, nullptr, 0, nullptr, 0, 3, none.data(), none.size()), 0);
  EXPECT_EQ(lumo_crypto_pbkdf2(sha512, "", 0, "", 0, 3, empty.data(), empty.size()), 0);
  EXPECT_EQ(none, empty);
  // Two buffers left at zero would also be equal, so this shows that a key was really derived.
  EXPECT_NE(none, Bytes(64, 0));
}

TEST_F(Crypto, HmacInPiecesAndWithALongKey) {
  lumo_crypto_md_t md = lumo_crypto_lookup_md_by_name("CRC32");
  Bytes key(100, 0x5a), data(300);
  for (size_t i = 0; i < data.size(); i++)
    data[i] = (unsigned char)(i * 7);
  // A key longer than the block is replaced by its digest.
  Bytes hashed(4);
  lumo_crypto_hash(md, hashed.data(), key.data(), key.size());
  // HMAC hashes an overlong key first, so the 100-byte key and its 4-byte CRC used directly as a
  // key must give the same result.
  EXPECT_EQ(hmac(md, key, data), hmac(md, hashed, data));

  lumo_crypto_hmac_handle *h = lumo_crypto_hmac_init(md, key.data(), key.size());
  ASSERT_NE(h, nullptr);
  // Pieces of 37 bytes do not line up with the digest's block. 300 bytes make eight full pieces
  // and a last one of 4, which the minimum keeps inside the data.
  for (size_t at = 0; at < data.size(); at += 37)
    lumo_crypto_hmac_write(h, data.data() + at, std::min<size_t>(37, data.size() - at));
  Bytes out(4);
  EXPECT_EQ(lumo_crypto_hmac_fini(h, out.data()), 0);
  EXPECT_EQ(out, hmac(md, key, data));
}

TEST_F(Crypto, HmacRefusesADigestLongerThanItsBlock) {
  // A changed copy of the registry's entry, so the registered CRC32 keeps its block size. The
  // digest stays 4 bytes long while the block shrinks to 2, so a hashed key could not fit into a
  // block.
  lumo_crypto_md wide = *lumo_crypto_lookup_md_by_name("CRC32");
  wide.blocksize = 2;
  EXPECT_EQ(lumo_crypto_hmac_init(&wide, "k", 1), nullptr);
  unsigned char out[4];
  // The one-shot call reports the refused set-up with the same code as a failed allocation.
  EXPECT_EQ(lumo_crypto_hmac_buffer(&wide, "k", 1, "d", 1, out),
            LUMO_GPG_ERR_OUT_OF_MEMORY);
}

// A test cipher of 16-byte blocks: each byte plus the key byte, then the
// block rotated by one byte.  Not a cipher to use; enough to tell the
// modes apart.
struct toy_context {
  unsigned char key[16];
};

// Has no key schedule: the context is the raw key. The length arrives in bytes, 16, while keylen
// in the spec below counts bits, 128.
gpg_err_code_t toy_setkey(void *c, const unsigned char *key, unsigned len,
                          cipher_bulk_ops *) {
  if (len != 16)
    return 44; // GPG_ERR_INV_KEYLEN
  std::memcpy(static_cast<toy_context *>(c)->key, key, 16);
  return 0;
}

unsigned toy_encrypt(void *c, unsigned char *out, const unsigned char *in) {
  const auto *k = static_cast<toy_context *>(c)->key;
  // The sums go to a temporary block, because the modes may pass the same buffer as input and
  // output. Writing straight to out would overwrite bytes that the rotation has yet to read.
  unsigned char t[16];
  for (int i = 0; i < 16; i++)
    t[i] = (unsigned char)(in[i] + k[i]);
  for (int i = 0; i < 16; i++)
    out[i] = t[(i + 1) % 16];
  // libgcrypt takes this return value as the stack depth to wipe, not as a status.
  return 0;
}

// Undoes the two steps in reverse order: the rotation first, then the key. Byte 15 of the input
// returns to position 0, where encryption had taken it from.
unsigned toy_decrypt(void *c, unsigned char *out, const unsigned char *in) {
  const auto *k = static_cast<toy_context *>(c)->key;
  unsigned char t[16];
  for (int i = 0; i < 16; i++)
    t[(i + 1) % 16] = in[i];
  for (int i = 0; i < 16; i++)
    out[i] = (unsigned char)(t[i] - k[i]);
  return 0;
}

const char *toy_aliases[] = {"TOY-16", nullptr};
// contextsize must cover toy_context, because toy_setkey copies the key into memory of that size.
// The fields left null are operations this cipher does not provide.
gcry_cipher_spec_t toy_spec = {
    .algo = 9001,
    .flags = {},
    .name = "TOY",
    .aliases = toy_aliases,
    .oids = nullptr,
    .blocksize = 16,
    .keylen = 128,
    .contextsize = sizeof(toy_context),
    .setkey = toy_setkey,
    .encrypt = toy_encrypt,
    .decrypt = toy_decrypt,
    .stencrypt = nullptr,
    .stdecrypt = nullptr,
    .selftest = nullptr,
    .set_extra_info = nullptr,
    .setiv = nullptr,
};

// Registers the test cipher and opens it by its alias in lower case, so the set-up itself relies
// on alias lookup. The handle is closed before the cipher is unregistered, since it was opened on
// that entry.
class Modes : public Crypto {
protected:
  Modes() {
    lumo_cipher_register(&toy);
    handle = lumo_crypto_cipher_open(lumo_crypto_lookup_cipher_by_name("toy-16"));
    unsigned char key[16];
    for (int i = 0; i < 16; i++)
      key[i] = (unsigned char)(i * 17 + 3);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure is
    // recorded and the test goes on.
    EXPECT_EQ(lumo_crypto_cipher_set_key(handle, key, 16), 0);
  }
  ~Modes() override {
    lumo_crypto_cipher_close(handle);
    lumo_cipher_unregister(&toy);
  }

  // The registry links to this member itself, so it has to be unregistered in the destructor's
  // body, before the member goes away.
  lumo_crypto_cipher toy = {.next = nullptr, .prev = nullptr, .desc = &toy_spec};
  lumo_crypto_cipher_handle_t handle;
};

TEST_F(Modes, EcbTreatsBlocksAloneAndCbcChainsThem) {
  Bytes plain(32, 'A'); // two equal blocks
  // iv0 keeps the starting vector, because encryption overwrites iv and decryption has to begin
  // from the same value.
  Bytes ecb(32), cbc(32), iv(16, 0x11), iv0 = iv;
  ASSERT_EQ(lumo_crypto_ecb_encrypt(handle, ecb.data(), plain.data(), 32), 0);
  // Equal plaintext blocks give equal ciphertext in ECB; the matching check on CBC below expects
  // the opposite.
  EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 16, ecb.begin() + 16));
  ASSERT_EQ(lumo_crypto_cbc_encrypt(handle, cbc.data(), plain.data(), 32, iv.data()), 0);
  EXPECT_FALSE(std::equal(cbc.begin(), cbc.begin() + 16, cbc.begin() + 16));
  EXPECT_EQ(iv, Bytes(cbc.begin() + 16, cbc.end())) << "iv is the last ciphertext block";

  // Block 1 of CBC is the ECB encryption of plaintext XOR block 0.
  Bytes mixed(16), expect(16);
  for (int i = 0; i < 16; i++)
    mixed[i] = plain[16 + i] ^ cbc[i];
  lumo_crypto_ecb_encrypt(handle, expect.data(), mixed.data(), 16);
  EXPECT_EQ(expect, Bytes(cbc.begin() + 16, cbc.end()));

  Bytes back = cbc;
  // In-place decryption overwrites each ciphertext block that the next one still has to be XORed
  // with, so the result is right only if that block is kept aside first.
  ASSERT_EQ(lumo_crypto_cbc_decrypt(handle, back.data(), back.data(), 32, iv0.data()), 0);
  EXPECT_EQ(back, plain) << "in place";
  // Decryption also leaves the last ciphertext block in the vector, so a longer message can be
  // handled in several calls in either direction.
  EXPECT_EQ(iv0, iv);
  ASSERT_EQ(lumo_crypto_ecb_decrypt(handle, ecb.data(), ecb.data(), 32), 0);
  EXPECT_EQ(ecb, plain);
}

TEST_F(Modes, BadSizesAndMissingOperations) {
  unsigned char buf[48] = {}, iv[16] = {};
  EXPECT_EQ(lumo_crypto_ecb_encrypt(handle, buf, buf, 20), LUMO_GPG_ERR_INV_ARG);
  EXPECT_EQ(lumo_crypto_cbc_decrypt(handle, buf, buf, 17, iv), LUMO_GPG_ERR_INV_ARG);
  // Zero is a multiple of any block size, so an empty request succeeds without doing anything.
  EXPECT_EQ(lumo_crypto_ecb_encrypt(handle, buf, buf, 0), 0);

  gcry_cipher_spec_t odd = toy_spec;
  odd.blocksize = 12; // not a power of two
  lumo_crypto_cipher odd_cipher = {.next = nullptr, .prev = nullptr, .desc = &odd};
  lumo_crypto_cipher_handle_t h = lumo_crypto_cipher_open(&odd_cipher);
  // 48 bytes are exactly four blocks of 12, so the refusal comes from the block size and not from
  // the length.
  EXPECT_EQ(lumo_crypto_ecb_encrypt(h, buf, buf, 48), LUMO_GPG_ERR_INV_ARG);
  EXPECT_EQ(lumo_crypto_cbc_encrypt(h, buf, buf, 48, iv), LUMO_GPG_ERR_INV_ARG);
  lumo_crypto_cipher_close(h);

  gcry_cipher_spec_t wide = toy_spec;
  wide.blocksize = 32; // more than CBC decryption keeps aside
  wide.decrypt = nullptr;
  lumo_crypto_cipher wide_cipher = {.next = nullptr, .prev = nullptr, .desc = &wide};
  h = lumo_crypto_cipher_open(&wide_cipher);
  // CBC turns the 32-byte block down before it looks for the decrypt function. ECB has no such
  // limit, so the same cipher gets as far as the null pointer and reports a different error.
  EXPECT_EQ(lumo_crypto_cbc_decrypt(h, buf, buf, 32, iv), LUMO_GPG_ERR_INV_ARG);
  EXPECT_EQ(lumo_crypto_ecb_decrypt(h, buf, buf, 32), LUMO_GPG_ERR_NOT_IMPLEMENTED);
  lumo_crypto_cipher_close(h);
}

TEST_F(Crypto, ConstantTimeCompareAndErrorCodes) {
  const unsigned char a[] = {1, 2, 3, 4, 5}, b[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(lumo_crypto_memcmp(a, b, 5), 0);
  for (size_t i = 0; i < 5; i++)
    for (unsigned char bit = 1; bit; bit = (unsigned char)(bit << 1)) {
      unsigned char c[5];
      std::memcpy(c, a, 5);
      c[i] ^= bit;
      // The result is exactly 1 for a difference in any position. It says that the inputs differ,
      // not which one is greater.
      EXPECT_EQ(lumo_crypto_memcmp(a, c, 5), 1) << i << " " << int(bit);
    }
  EXPECT_EQ(lumo_crypto_memcmp(a, b, 0), 0);

  EXPECT_EQ(lumo_crypto_gcry_error(0), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_EQ(lumo_crypto_gcry_error(10), LUMO_ERR_ACCESS_DENIED);
  EXPECT_STREQ(lumo_errmsg, "access denied");
  // The conversion above raised a real error, which would otherwise stay set after this test.
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(Crypto, LibgcryptErrorsShowOnlyWhenDebugAsksForThem) {
  OutputCapture out;
  _gcry_log_error("bad %d\n", 7);
  EXPECT_EQ(out.text(), "");
  lumo_env_set("debug", "disk gcrypt");
  _gcry_log_error("bad %d\n", 7);
  // One word among several in debug is enough to turn the messages on. The text holds a single
  // line because the first call, made before debug was set, printed nothing.
  EXPECT_EQ(out.text(), "gcrypt error: bad 7\n");
}

struct PromptCase {
  lumo_size_t size;
  std::vector<int> keys;
  int result;
  std::string stored; // then zeros to the end of the buffer
};

TEST(Password, KeepsWhatFitsAndEscapeLeavesNothing) {
  // A buffer of size n keeps n - 2 characters: two for size 4, one for size 3 and none for size 2
  // or less. Extra keys are dropped without an error. Backspace on an empty line does nothing, and
  // Escape gives 0 and clears what was typed.
  const PromptCase cases[] = {
      {4, {'a', 'b', 'c', 'd', '\r'}, 1, "ab"},
      {16,
       {'s', 'e', 'x', 8, 'c', 0x1b5, 'r', '\n'},
       1,
       "secr"}, // backspace, arrow ignored
      {16, {8, 8, 'o', 'k', '\r'}, 1, "ok"},
      {16, {'s', 'e', 'c', 27}, 0, ""},
      {3, {'x', 'y', '\r'}, 1, "x"},
      {2, {'x', '\r'}, 1, ""},
      {1, {'x', 'y', '\r'}, 1, ""},
      {0, {'x', '\r'}, 1, ""},
  };
  for (const PromptCase &c : cases) {
    KeyTerminal keys;
    OutputCapture out;
    for (int k : c.keys)
      keys.press(k);
    // Exactly size bytes on the heap, so a write past them is caught.
    std::vector<char> buf(c.size, 'Z');
    // For size 0 the prompt gets a null pointer, so it must take the keys without touching the
    // buffer.
    char *p = c.size ? buf.data() : nullptr;
    EXPECT_EQ(lumo_password_get(p, c.size), c.result) << c.size;
    // The buffer began as all Z, so this also checks that the unused tail is zeroed. stored may
    // not be longer than size, or the subtraction would wrap.
    std::string expect = c.stored + std::string(c.size - c.stored.size(), '\0');
    EXPECT_EQ(std::string(buf.begin(), buf.end()), expect) << c.size;
    // The line break appears after Escape as well as after Return, and also when nothing could be
    // stored.
    EXPECT_EQ(out.text(), "\n") << "nothing typed is echoed";
  }
}

} // namespace
