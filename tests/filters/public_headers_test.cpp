// The public headers of the filters library bring in none of its internals:
// each name below is declared again here, which fails to compile as soon as
// one of them leaks through bloom_filter.h, onemem_filter.h,
// twinbit_filter.h, bulk_impl.h or seeded_hash.h.
#include <gtest/gtest.h>

#include "filters/bloom_filter.h"
#include "filters/bulk_impl.h"
#include "filters/onemem_filter.h"
#include "filters/seeded_hash.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

struct FastMod {};          // internal/fast_mod.h
enum class BitOrder : int;  // internal/bit_order.h (a different underlying type)
namespace bulk {
struct Tally {};   // internal/bulk_count.h
struct Kernels {}; // internal/bulk_kernels.h
}  // namespace bulk
namespace bloom {
struct byte_index {};  // internal/bloom_layout.h
}  // namespace bloom
namespace onemem {
struct word_index {};  // internal/onemem_layout.h
}  // namespace onemem
namespace twinbit {
struct word_index {};  // internal/twinbit_layout.h
}  // namespace twinbit
struct seeds_of {};      // internal/seeds.h
struct with_key_len {};  // internal/key_len_dispatch.h

namespace {

TEST(PublicHeaders, UsableWithoutTheInternals) {
  BloomFilter bf(64, 2);
  OneMemFilter om(64, 2);
  TwinBitFilter tb(64, 2);
  const unsigned char key[3] = {1, 2, 3};
  EXPECT_EQ(bf.insert(key, 3), 1);
  EXPECT_EQ(bf.query(key, 3), 1);
  EXPECT_EQ(om.insert(key, 3), 1);
  EXPECT_EQ(om.query(key, 3), 1);
  EXPECT_EQ(tb.insert(key, 3), 1);
  EXPECT_EQ(tb.query(key, 3), 1);
  EXPECT_EQ(bf.count_members(key, 0, bulk::Impl::Scalar), 0u);
}

}  // namespace

}  // namespace filter_bench
