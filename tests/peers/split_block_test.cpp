// The split-block kernels: scalar and AVX2 set the same bits and answer alike;
// the block and bit choice is the Parquet format's.
#include "peers/split_block.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_keys.h"

namespace {

using filter_bench::peers::SplitBlock;
using filter_bench::peers::Xxh3;
namespace split_block = filter_bench::peers::split_block;
using peers_test::LEN;

TEST(SplitBlock, ScalarAndAvx2SetTheSameBits) {
  bool has_avx2 = false;
  for (const auto impl : split_block::available()) has_avx2 |= impl == split_block::Impl::Avx2;
  if (!has_avx2) GTEST_SKIP() << "this processor has no AVX2";
  const std::size_t n = 30000;
  SplitBlock<Xxh3> scalar(10 * n, 8, split_block::Impl::Scalar), avx2(10 * n, 8, split_block::Impl::Avx2);
  ASSERT_EQ(scalar.impl(), split_block::Impl::Scalar);
  ASSERT_EQ(avx2.impl(), split_block::Impl::Avx2);
  const auto keys = peers_test::keys(0, n);
  for (std::size_t i = 0; i < n; ++i) {
    scalar.insert(&keys[i * LEN], LEN);
    avx2.insert(&keys[i * LEN], LEN);
  }
  ASSERT_EQ(scalar.size(), avx2.size());
  EXPECT_EQ(std::memcmp(scalar.words(), avx2.words(), scalar.size() * 8), 0);

  const auto asked = peers_test::keys(n / 2, n);  // half present
  std::vector<uint8_t> a(n), b(n);
  scalar.query_batch(asked.data(), LEN, n, a.data());
  avx2.query_batch(asked.data(), LEN, n, b.data());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < n; ++i)
    differ += (a[i] != b[i]) + (scalar.query(&asked[i * LEN], LEN) != avx2.query(&asked[i * LEN], LEN));
  EXPECT_EQ(differ, 0u);
}

// One key in a filter of four blocks: the block is (h_hi * 4) >> 32 and word
// i holds exactly bit (h_lo * SALT[i]) >> 27.
TEST(SplitBlock, OneKeySetsOneBitPerWordOfItsBlock) {
  for (const auto impl : split_block::available()) {
    SplitBlock<Xxh3> f(4 * 256, 8, impl);
    const auto key = peers_test::keys(3, 1);
    f.insert(key.data(), LEN);
    const uint64_t h = Xxh3::hash(key.data(), LEN);
    const uint32_t block = static_cast<uint32_t>(((h >> 32) * 4) >> 32);
    for (uint32_t b = 0; b < 4; ++b)
      for (uint32_t w = 0; w < 8; ++w) {
        const uint32_t expected =
            b == block ? uint32_t{1} << ((static_cast<uint32_t>(h) * split_block::SALT[w]) >> 27) : 0;
        EXPECT_EQ(f.word32(b * 8 + w), expected) << split_block::name(impl) << " block " << b << " word " << w;
      }
  }
}

}  // namespace
