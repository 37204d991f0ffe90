/*
 * Checks the Bloom filter from its bit layout up to whole queries. The layout helpers are held
 * against hand-computed values, then small filters are filled until their exact bytes are known.
 * Probe counts are compared with a plain loop that reads the filter's own hashes and bits, so
 * these tests depend on those members being public.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/internal/bloom_layout.h"

namespace filter_bench {

namespace {

using Key = std::array<unsigned char, KEY_LEN>;

// Puts i into the first four bytes, lowest first, so different i give different keys: 1000 (0x3E8)
// becomes E8 03 00 00. Byte 12 is set too, which needs KEY_LEN of at least 13.
Key key_of(uint32_t i) {
  Key k{};
  for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
  k[12] = 0x5A;
  return k;
}

TEST(BloomLayout, PositionByteAndMask) {
  // 4294967295 % 1000 = 295, and 295 = 36 * 8 + 7, hence byte 36 and the lowest bit: bits are
  // numbered from the top of each byte.
  EXPECT_EQ(bloom::position(0xFFFFFFFFu, 1000), 295u);
  EXPECT_EQ(bloom::byte_index(295), 36u);
  EXPECT_EQ(bloom::bit_mask(295), 0x01);
  EXPECT_EQ(bloom::bit_mask(0), 0x80);
  EXPECT_EQ(bloom::bit_mask(8), 0x80);
  EXPECT_EQ(bloom::byte_index(8), 1u);
  // Both sizes equal m / 8 + 1, so a multiple of 8 gets one spare byte.
  EXPECT_EQ(bloom::byte_count(8), 2u);
  EXPECT_EQ(bloom::byte_count(23003), 2876u);
}

TEST(BloomFilter, SmallSizes) {
  {  // m = 1: every position is bit 0x80 of byte 0.
    BloomFilter f(1, 3);
    const Key a = key_of(7);
    f.insert(a.data(), KEY_LEN);
    EXPECT_EQ(f.bits[0], 0x80);
    for (uint32_t i = 0; i < 50; ++i) {
      const Key q = key_of(1000 + i);
      // Any hash % 1 is 0, so keys never inserted are positives as well.
      EXPECT_EQ(f.query(q.data(), KEY_LEN), 1);
    }
  }
  {  // m = 8: two bytes, the second never touched.
    BloomFilter f(8, 4);
    // 200 keys with 4 hashes make 800 settings, enough here to reach all 8 positions.
    for (uint32_t i = 0; i < 200; ++i) {
      const Key a = key_of(i);
      f.insert(a.data(), KEY_LEN);
    }
    EXPECT_EQ(f.bits[0], 0xFF);
    EXPECT_EQ(f.bits[1], 0x00);
  }
  {  // m = 9: position 8 is the top bit of byte 1, nothing else there.
    BloomFilter f(9, 4);
    for (uint32_t i = 0; i < 200; ++i) {
      const Key a = key_of(i);
      f.insert(a.data(), KEY_LEN);
    }
    EXPECT_EQ(f.bits[0], 0xFF);
    EXPECT_EQ(f.bits[1], 0x80);
  }
}

// Probe counting follows the bits the key's hash objects choose: the query
// stops at the first clear bit and counts exactly the bits it tested.
TEST(BloomFilter, CountsProbesUpToFirstClearBit) {
  const uint32_t m = 997, k = 5;
  BloomFilter f(m, k);
  for (uint32_t i = 0; i < 150; ++i) {
    const Key a = key_of(i);
    f.insert(a.data(), KEY_LEN);
  }
  // Runs on across queries because access_count is a running total; the inserts above must leave
  // it at 0.
  uint32_t expected_accesses = 0;
  for (uint32_t i = 1000; i < 3000; ++i) {
    const Key q = key_of(i);
    int expected = 1;
    for (uint32_t j = 0; j < k; ++j) {
      const uint32_t p = f.hashes[j].hash(q.data(), KEY_LEN) % m;
      // Counted before the test, so the clear bit that ends a query is included.
      ++expected_accesses;
      if ((f.bits[p / 8] & (0x80 >> (p % 8))) == 0) { expected = 0; break; }
    }
    ASSERT_EQ(f.query(q.data(), KEY_LEN), expected) << i;
    ASSERT_EQ(f.access_count, expected_accesses) << i;
  }
  EXPECT_EQ(f.query_count, 2000u);
}

TEST(BloomFilter, EmptyFilterStopsAtFirstProbe) {
  BloomFilter f(23003, 8);
  const Key q = key_of(9);
  EXPECT_EQ(f.query(q.data(), KEY_LEN), 0);
  EXPECT_EQ(f.access_count, 1u);
}

TEST(BloomFilter, HundredHashesUseIndicesZeroTo99) {
  BloomFilter f(100000, MAX_HASHES);
  for (uint32_t i = 0; i < MAX_HASHES; ++i) ASSERT_EQ(f.hashes[i].prime_index, i);
  const Key a = key_of(3);
  f.insert(a.data(), KEY_LEN);
  EXPECT_EQ(f.query(a.data(), KEY_LEN), 1);
  // An inserted key finds no clear bit, so its query probes once per hash.
  EXPECT_EQ(f.access_count, 100u);
}

}  // namespace

}  // namespace filter_bench
