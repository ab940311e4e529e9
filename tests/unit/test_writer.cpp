/*
 * Checks the bounded byte writer: little-endian fields, placing by absolute offset, and refusal of
 * whatever does not fit. After one refusal the writer stays failed, so a caller can check once at
 * the end of a series of writes.
 */
#include <gtest/gtest.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include <cstdint>
#include <vector>

namespace {

// What a writer puts down, a reader over the same bytes gets back.
static_assert([] {
  // 1 + 2 + 4 + 8 bytes fill the buffer exactly, and at compile time an access outside it would
  // fail the build.
  uint8_t buf[15] = {};
  lumo::writer w(buf, sizeof buf);
  w.put_u8(0x01);
  w.put_u16le(0x0302);
  w.put_u32le(0x07060504);
  w.put_u64le(0x0f0e0d0c0b0a0908ULL);
  lumo::reader r(buf, sizeof buf);
  return w.ok() && w.position() == 15 && r.get_u8() == 0x01 && r.get_u16le() == 0x0302 &&
         r.get_u32le() == 0x07060504 && r.get_u64le() == 0x0f0e0d0c0b0a0908ULL;
}());

TEST(Writer, FieldsAtOffsetsAreLittleEndian) {
  std::vector<uint8_t> buf(8, 0xaa);
  lumo::writer w(buf.data(), buf.size());
  EXPECT_TRUE(w.at(4).put_u32le(0x44332211));
  EXPECT_TRUE(w.at(1).put_u16le(0xbbcc));
  EXPECT_TRUE(w.bytes("x", 1));
  EXPECT_EQ(buf, (std::vector<uint8_t>{0xaa, 0xcc, 0xbb, 'x', 0x11, 0x22, 0x33, 0x44}));
  EXPECT_TRUE(w.ok());
}

TEST(Writer, AWriteThatDoesNotFitWritesNothingAndFailureIsSticky) {
  std::vector<uint8_t> buf(6, 0);
  lumo::writer w(buf.data(), buf.size());
  EXPECT_FALSE(w.at(3).put_u32le(0xffffffff));
  EXPECT_EQ(buf, std::vector<uint8_t>(6, 0));
  EXPECT_FALSE(w.ok());
  // Neither a write that would fit nor a move back is taken any more.
  EXPECT_FALSE(w.at(0).put_u8(1));
  EXPECT_FALSE(w.bytes("a", 1));
  EXPECT_EQ(buf, std::vector<uint8_t>(6, 0));
  EXPECT_EQ(w.position(), 3u);
}

TEST(Writer, OffsetsAreCheckedAgainstTheEndAndAgainstWrapping) {
  uint8_t buf[4] = {};
  lumo::writer end(buf, sizeof buf);
  // An offset equal to the size is valid, but leaves no room to write.
  EXPECT_TRUE(end.at(4).ok());
  EXPECT_FALSE(end.put_u8(1));
  lumo::writer beyond(buf, sizeof buf);
  EXPECT_FALSE(beyond.at(5).ok());
  lumo::writer huge(buf, sizeof buf);
  huge.at(2);
  // 2 + SIZE_MAX wraps round to 1, which would pass a plain comparison with the size.
  EXPECT_FALSE(huge.bytes(buf, SIZE_MAX));
  EXPECT_EQ(huge.position(), 2u);
  lumo::writer none(static_cast<uint8_t *>(nullptr), 16);
  EXPECT_FALSE(none.put_u8(0));
}

} // namespace
