// The filters' construction errors as they read, and the placement of large
// arrays for huge pages.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/key_len.h"
#include "filters/bloom_filter.h"
#include "filters/filter_memory.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

struct Bad {
  const char* filter;
  uint32_t m, k;
  const char* message;  // what the error says
};

template <class Filter>
void build(uint32_t m, uint32_t k) {
  Filter f(m, k);
  (void)f;
}

std::function<void(uint32_t, uint32_t)> builder(const std::string& filter) {
  if (filter == "BloomFilter") return build<BloomFilter>;
  if (filter == "OneMemFilter") return build<OneMemFilter>;
  return build<TwinBitFilter>;
}

TEST(FilterConstruction, ImpossibleArgumentsAreRejectedNamingTheArgument) {
  const Bad cases[] = {
      {"BloomFilter", 1000, 101, "BloomFilter(1000, 101): k = 101 is above 100"},
      {"BloomFilter", 1000, 0xFFFFFFFF, "k = 4294967295 is above 100"},
      {"BloomFilter", 0, 3, "BloomFilter(0, 3): m = 0 leaves no bit position"},
      {"BloomFilter", 0, 101, "k = 101 is above 100"},
      {"OneMemFilter", 1000, 101, "OneMemFilter(1000, 101): k = 101 is above 100"},
      {"OneMemFilter", 0, 200, "k = 200 is above 100"},
      {"TwinBitFilter", 1000, 100, "TwinBitFilter(1000, 100): k = 100 is above 99"},
      {"TwinBitFilter", 64, 101, "k = 101 is above 99"},
  };
  for (const Bad& c : cases) {
    try {
      builder(c.filter)(c.m, c.k);
      ADD_FAILURE() << c.filter << "(" << c.m << ", " << c.k << ") was built";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Restores the process-wide switch after a test.
struct HugePageSwitch : ::testing::Test {
  bool before = huge_pages_allowed();
  void TearDown() override { set_huge_pages(before); }
};

TEST_F(HugePageSwitch, LargeArraysOnlyAndSameBitsEitherWay) {
  // 2^24 bits: 2 MiB of words, 2 MiB + 1 byte for the Bloom filter.
  constexpr uint32_t M = 1u << 24;
  std::vector<std::array<unsigned char, KEY_LEN>> keys(2000);
  for (uint32_t i = 0; i < keys.size(); ++i) std::memcpy(keys[i].data(), &i, sizeof i);
  EXPECT_TRUE(huge_pages_allowed());  // the default
  set_huge_pages(true);
  OneMemFilter huge(M, 6), small_on(23003, 6);
  BloomFilter huge_bf(M, 6);
  set_huge_pages(false);
  OneMemFilter plain(M, 6);
  BloomFilter plain_bf(M, 6);
  EXPECT_FALSE(huge_pages_allowed());
  EXPECT_FALSE(plain.huge_pages());
  EXPECT_FALSE(plain_bf.huge_pages());
  EXPECT_FALSE(small_on.huge_pages());  // below 2 MiB: from new[]
  // Placed on a huge-page boundary; marked where the kernel has them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(huge.words.get()) % HUGE_PAGE_BYTES, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(huge_bf.bits.get()) % HUGE_PAGE_BYTES, 0u);
  EXPECT_EQ(huge.huge_pages(), huge_bf.huge_pages());
  if (!huge.huge_pages()) std::printf("note: madvise(MADV_HUGEPAGE) refused here; alignment checked only\n");
  for (const auto& k : keys) {
    huge.insert(k.data(), KEY_LEN);
    plain.insert(k.data(), KEY_LEN);
    huge_bf.insert(k.data(), KEY_LEN);
    plain_bf.insert(k.data(), KEY_LEN);
  }
  EXPECT_EQ(std::memcmp(huge.words.get(), plain.words.get(), (M / 64 + 1) * sizeof(uint64_t)), 0);
  EXPECT_EQ(std::memcmp(huge_bf.bits.get(), plain_bf.bits.get(), M / 8 + 1), 0);
  for (uint32_t i = 0; i < 4000; ++i) {
    std::array<unsigned char, KEY_LEN> q{};
    std::memcpy(q.data(), &i, sizeof i);
    ASSERT_EQ(huge.query(q.data(), KEY_LEN), plain.query(q.data(), KEY_LEN)) << i;
    ASSERT_EQ(huge_bf.query(q.data(), KEY_LEN), plain_bf.query(q.data(), KEY_LEN)) << i;
  }
  // The kernel's account: whether it backs the mapping with huge pages
  // depends on its setting and free memory, so it is shown, not checked.
  std::printf("note: %zu bytes of the 2 MiB + 8 byte array on huge pages\n", huge_page_bytes_at(huge.words.get()));
  EXPECT_EQ(huge_page_bytes_at(nullptr), 0u);  // no mapping holds address 0
}

// Many small filters moved onto huge pages after they are built: answers
// and bits unchanged, and the regions the kernel collapsed accounted.
TEST_F(HugePageSwitch, ManySmallFiltersCollapsedKeepTheirBits) {
  std::vector<OneMemFilter> filters;
  filters.reserve(3000);  // 3000 x 2.9 KB of words: several 2 MiB regions
  for (uint32_t f = 0; f < 3000; ++f) filters.emplace_back(23003, 6);
  std::array<unsigned char, KEY_LEN> key{};
  for (uint32_t f = 0; f < filters.size(); ++f)
    for (uint32_t j = 0; j < 50; ++j) {
      const uint32_t id = f * 50 + j;
      std::memcpy(key.data(), &id, sizeof id);
      filters[f].insert(key.data(), KEY_LEN);
    }
  std::vector<std::vector<uint64_t>> before;
  std::vector<ByteRange> ranges;
  for (const OneMemFilter& f : filters) {
    before.emplace_back(f.words.get(), f.words.get() + f.byte_size() / 8);
    ranges.push_back({f.words.get(), static_cast<std::size_t>(f.byte_size())});
  }
  ranges.push_back({nullptr, 100});  // no array: left alone
  ranges.push_back({filters.data(), 0});
  const std::size_t collapsed = collapse_to_huge_pages(ranges.data(), ranges.size());
  EXPECT_EQ(collapsed % HUGE_PAGE_BYTES, 0u);
  for (uint32_t f = 0; f < filters.size(); ++f)
    ASSERT_EQ(std::memcmp(filters[f].words.get(), before[f].data(), before[f].size() * 8), 0) << "filter " << f;
  for (uint32_t id = 0; id < 3000 * 50; id += 7) {
    std::memcpy(key.data(), &id, sizeof id);
    ASSERT_EQ(filters[id / 50].query(key.data(), KEY_LEN), 1) << id;
  }
  EXPECT_EQ(collapse_to_huge_pages(nullptr, 0), 0u);
  if (collapsed == 0) GTEST_SKIP() << "the kernel collapsed no region here (MADV_COLLAPSE needs Linux 6.1 and THP)";
  EXPECT_GT(huge_page_bytes_at(filters[filters.size() / 2].words.get()), 0u);
}

}  // namespace

}  // namespace filter_bench
