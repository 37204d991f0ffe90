// The byte size each filter states: m / 8 + 1 bytes for BloomFilter, m / 64 + 1
// words of 8 bytes for the word filters, for any m (the edges of a byte, a
// word and uint32_t included). A built filter's own size is held to these
// in filter_behaviour_test.
#include <gtest/gtest.h>

#include <cstdint>

#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

struct SizeCase {
  uint32_t m;
  uint64_t bloom_bytes, word_bytes;
};

constexpr SizeCase CASES[] = {
    {0, 1, 8},          {1, 1, 8},          {7, 1, 8},           {8, 2, 8},
    {63, 8, 8},         {64, 9, 16},        {65, 9, 16},         {23003, 2876, 2880},
    {4294967295u, 536870912, 536870912},
};

TEST(ByteSize, StatedForAnyM) {
  for (const SizeCase& c : CASES) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(BloomFilter::byte_size_for(c.m), c.bloom_bytes);
    EXPECT_EQ(OneMemFilter::byte_size_for(c.m), c.word_bytes);
    EXPECT_EQ(TwinBitFilter::byte_size_for(c.m), c.word_bytes);
  }
}

}  // namespace

}  // namespace filter_bench
