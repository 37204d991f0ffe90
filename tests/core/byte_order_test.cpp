/*
 * Checks the little- and big-endian loads and stores against values built byte by byte with
 * shifts, which do not depend on the host's byte order. The static_asserts cover evaluation by the
 * compiler, the tests cover run time and unaligned addresses.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/byte_order.h"

namespace filter_bench {

namespace {

constexpr unsigned char BYTES[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The compile-time path (byte by byte) and the run-time one (one load and a
// swap where the host's order differs) read the same values.
static_assert(byte_order::load_le16(BYTES) == 0x2301);
static_assert(byte_order::load_le32(BYTES) == 0x67452301u);
static_assert(byte_order::load_be32(BYTES) == 0x01234567u);
static_assert(byte_order::load_be64(BYTES) == 0x0123456789ABCDEFull);

TEST(ByteOrder, LoadsAtEveryAlignment) {
  unsigned char buf[24];
  // The cast wraps past 255 (i = 7 gives 0x06), and all 24 bytes differ, so a wrong offset shows.
  // The last start, 15, plus 8 bytes still fits the buffer.
  for (int i = 0; i < 24; ++i) buf[i] = static_cast<unsigned char>(0x11 * i + 0x8F);
  for (int a = 0; a < 16; ++a) {
    const unsigned char* p = buf + a;
    uint64_t be = 0;
    for (int i = 0; i < 8; ++i) be = (be << 8) | p[i];
    EXPECT_EQ(byte_order::load_be64(p), be) << "alignment " << a;
    EXPECT_EQ(byte_order::load_be32(p), static_cast<uint32_t>(be >> 32)) << "alignment " << a;
    const uint32_t le = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    EXPECT_EQ(byte_order::load_le32(p), le) << "alignment " << a;
    EXPECT_EQ(byte_order::load_le16(p), static_cast<uint16_t>(le)) << "alignment " << a;
  }
}

TEST(ByteOrder, StoresWriteTheBytesInOrderAndNothingBeside) {
  // The 0xAA bytes on both sides reveal a store that writes too far; starting at index 1 leaves
  // room for the one in front.
  unsigned char le[6] = {0xAA, 0, 0, 0, 0, 0xAA};
  unsigned char be[6] = {0xAA, 0, 0, 0, 0, 0xAA};
  byte_order::store_le32(le + 1, 0x01234567u);
  byte_order::store_be32(be + 1, 0x01234567u);
  const unsigned char want_le[6] = {0xAA, 0x67, 0x45, 0x23, 0x01, 0xAA};
  const unsigned char want_be[6] = {0xAA, 0x01, 0x23, 0x45, 0x67, 0xAA};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(le[i], want_le[i]) << i;
    EXPECT_EQ(be[i], want_be[i]) << i;
  }
  EXPECT_EQ(byte_order::load_le32(le + 1), 0x01234567u);
  EXPECT_EQ(byte_order::load_be32(be + 1), 0x01234567u);
}

}  // namespace

}  // namespace filter_bench
