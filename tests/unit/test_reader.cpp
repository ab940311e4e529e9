/*
 * Checks the bounds-checked byte reader and the overflow helpers, partly at compile time through
 * static_assert. The reader tests share one sample array and compare values, position and
 * remaining bytes after each step. They establish that a read past the end returns zero, leaves
 * the position alone and makes all later reads fail as well.
 */
#include <gtest/gtest.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

namespace {

// Each byte is its offset plus one, so a result shows both where it was read and in which byte
// order.
constexpr uint8_t sample[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

constexpr bool reads_little_endian() {
  lumo::reader r(sample, sizeof(sample));
  return r.get_u8() == 0x01 && r.get_u16le() == 0x0302 && r.get_u16le() == 0x0504 &&
         r.get_u32le() == 0x09080706 && r.ok() && r.remaining() == 0;
}
static_assert(reads_little_endian());

// After two of three bytes, a second 16-bit read finds only one left.
constexpr bool reads_past_end_fail() {
  lumo::reader r(sample, 3);
  r.get_u16le();
  return r.get_u16le() == 0 && !r.ok() && r.position() == 2;
}
static_assert(reads_past_end_fail());

// The wrapped sum is stored even when overflow is reported: 0xfffffff0 plus 0x10 leaves 0.
static_assert([] {
  uint32_t sum = 0;
  return !lumo::add_overflow(0xfffffff0U, 0xfU, &sum) && sum == 0xffffffffU &&
         lumo::add_overflow(0xfffffff0U, 0x10U, &sum) && sum == 0;
}());

TEST(Reader, IntegersInBothByteOrders) {
  lumo::reader le(sample, sizeof(sample));
  EXPECT_EQ(le.get_u64le(), 0x0807060504030201ULL);
  EXPECT_EQ(le.remaining(), 1U);
  lumo::reader be(sample, sizeof(sample));
  EXPECT_EQ(be.get_u16be(), 0x0102U);
  EXPECT_EQ(be.get_u32be(), 0x03040506U);
  be = lumo::reader(sample, sizeof(sample));
  be.skip(1);
  EXPECT_EQ(be.get_u64be(), 0x0203040506070809ULL);
  EXPECT_TRUE(le.ok() && be.ok());
  EXPECT_EQ(be.remaining(), 0U);
}

TEST(Reader, FailureIsStickyAndStopsAdvancing) {
  lumo::reader r(sample, 5);
  EXPECT_EQ(r.get_u32le(), 0x04030201U);
  EXPECT_EQ(r.get_u16le(), 0U);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.position(), 4U);
  // The byte that is still there is no longer handed out.
  EXPECT_EQ(r.get_u8(), 0U);
  // Even an empty skip is refused after a failure, and remaining() reports 0 although one byte was
  // never read.
  EXPECT_FALSE(r.skip(0));
  EXPECT_EQ(r.position(), 4U);
  EXPECT_EQ(r.remaining(), 0U);
}

TEST(Reader, BytesCopiesOrZeroFills) {
  lumo::reader r(sample, sizeof(sample));
  uint8_t out[4];
  ASSERT_TRUE(r.bytes(out, 4));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  char text[6] = "xxxxx";
  // Five bytes are left and six are wanted, so the whole buffer is zeroed and nothing is copied.
  EXPECT_FALSE(r.bytes(text, 6));
  for (char c : text)
    EXPECT_EQ(c, 0);
  EXPECT_EQ(r.position(), 4U);
}

TEST(Reader, SkipIsCheckedAgainstTheEndAndAgainstWrapping) {
  lumo::reader r(sample, sizeof(sample));
  EXPECT_TRUE(r.skip(9));
  EXPECT_EQ(r.remaining(), 0U);
  lumo::reader huge(sample, sizeof(sample));
  huge.skip(2);
  // Position 2 plus SIZE_MAX would wrap to 1 and look like a valid offset.
  EXPECT_FALSE(huge.skip(SIZE_MAX));
  EXPECT_EQ(huge.position(), 2U);
}

TEST(Reader, SubReaderIsBoundedAndSkippedOver) {
  lumo::reader r(sample, sizeof(sample));
  r.skip(1);
  lumo::reader inner = r.sub(3);
  EXPECT_EQ(r.position(), 4U);
  EXPECT_EQ(inner.size(), 3U);
  EXPECT_EQ(inner.get_u16le(), 0x0302U);
  EXPECT_EQ(inner.get_u16le(), 0U);
  EXPECT_FALSE(inner.ok());
  // A failing inner read leaves the outer reader alone.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.get_u8(), 5);

  // Four bytes remain, so asking for five fails both the outer reader and the one returned.
  lumo::reader too_long = r.sub(5);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.remaining(), 0U);
}

TEST(Reader, CopyPeeksWithoutMovingTheOriginal) {
  lumo::reader r(sample, sizeof(sample));
  lumo::reader ahead = r;
  EXPECT_EQ(ahead.get_u32le(), 0x04030201U);
  EXPECT_EQ(r.position(), 0U);
  EXPECT_EQ(r.get_u8(), 1);
}

TEST(Reader, EmptyReaders) {
  lumo::reader none;
  EXPECT_EQ(none.size(), 0U);
  EXPECT_TRUE(none.skip(0));
  EXPECT_EQ(none.get_u8(), 0);
  EXPECT_FALSE(none.ok());
  lumo::reader null_data(static_cast<const uint8_t *>(nullptr), 100);
  EXPECT_EQ(null_data.size(), 0U);
}

TEST(SafeMath, DetectsOverflowOfSizes) {
  uint32_t out;
  EXPECT_FALSE(lumo::mul_overflow(0x10000U, 0xffffU, &out));
  EXPECT_EQ(out, 0xffff0000U);
  EXPECT_TRUE(lumo::mul_overflow(0x10000U, 0x10000U, &out));
  uint64_t wide;
  // The type of the result decides: the same product, 2^32, overflows 32 bits but fits in 64.
  EXPECT_FALSE(lumo::mul_overflow(0x10000U, 0x10000U, &wide));
  EXPECT_EQ(wide, 0x100000000ULL);
  size_t offset;
  EXPECT_TRUE(lumo::add_overflow(SIZE_MAX, 1, &offset));
  int32_t narrow;
  EXPECT_TRUE(lumo::add_overflow(0x7fffffffU, 1, &narrow));
}

} // namespace
