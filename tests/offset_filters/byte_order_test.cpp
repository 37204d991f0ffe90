#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "offset_filters/byte_order.h"

namespace filter_bench {

namespace {

TEST(ByteOrder, HostEndiannessMatchesCompiler) {
  EXPECT_EQ(host_is_big_endian(), std::endian::native == std::endian::big);
}

TEST(ByteOrder, KnownBytesReadBigEndian) {
  const unsigned char bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint64_t raw = 0;
  std::memcpy(&raw, bytes, 8);
  EXPECT_EQ(net_to_host64(raw), 0x0123456789ABCDEFull);
  EXPECT_EQ(load_be64(bytes), 0x0123456789ABCDEFull);
}

// Every alignment of an 8-byte read within a buffer, bytes all distinct and
// with the top bit set in some of them.
TEST(ByteOrder, EveryAlignmentEqualsBigEndianReading) {
  alignas(8) unsigned char buf[16];
  for (int i = 0; i < 16; ++i) buf[i] = static_cast<unsigned char>(0x11 * i + 0x0F);
  for (int a = 0; a < 8; ++a) {
    uint64_t expected = 0;
    for (int i = 0; i < 8; ++i) expected = (expected << 8) | buf[a + i];
    uint64_t raw = 0;
    std::memcpy(&raw, buf + a, 8);
    EXPECT_EQ(net_to_host64(raw), expected) << "alignment " << a;
    EXPECT_EQ(load_be64(buf + a), expected) << "alignment " << a;
  }
}

}  // namespace

}  // namespace filter_bench
