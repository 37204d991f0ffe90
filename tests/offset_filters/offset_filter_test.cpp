#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "hashes/classic_hashes.h"
#include "hashes/jenkins_hashes.h"
#include "hashes/table_hashes.h"
#include "offset_filters/filter_hashes.h"
#include "offset_filters/offset_filter.h"

namespace filter_bench {

namespace {

static_assert(!std::is_copy_constructible_v<ZeroBasedOffsetFilter>);
static_assert(!std::is_copy_assignable_v<ZeroBasedOffsetFilter>);
static_assert(std::is_nothrow_move_constructible_v<ZeroBasedOffsetFilter>);
static_assert(std::is_nothrow_move_assignable_v<ZeroBasedOffsetFilter>);
static_assert(!std::is_copy_constructible_v<OneBasedOffsetFilter>);
static_assert(!std::is_copy_assignable_v<OneBasedOffsetFilter>);
static_assert(std::is_nothrow_move_constructible_v<OneBasedOffsetFilter>);
static_assert(std::is_nothrow_move_assignable_v<OneBasedOffsetFilter>);

constexpr uint32_t LEN = 13;
using Key = std::array<unsigned char, LEN>;

Key key_of(uint32_t i) {
  Key k{};
  for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
  k[12] = 0xA5;
  return k;
}

// Hashed position of the key under entry i of the table, reduced modulo m.
uint32_t pos(uint32_t i, const Key& key, uint32_t m) { return FILTER_HASHES[i](key.data(), LEN) % m; }

// First counter key that satisfies pred.
Key find_key(const std::function<bool(const Key&)>& pred) {
  for (uint32_t i = 0; i < 1'000'000; ++i)
    if (pred(key_of(i))) return key_of(i);
  ADD_FAILURE() << "no key found";
  return key_of(0);
}

template <class Filter>
std::set<uint32_t> set_positions(const Filter& f) {
  std::set<uint32_t> out;
  for (uint32_t p = 0; p < 8 * offset_window::byte_count(f.m); ++p)
    if (f.bits[p / 8] & (0x80u >> (p & 7))) out.insert(p);
  return out;
}

template <class Filter>
void set_position(Filter& f, uint32_t p) {
  f.bits[p / 8] |= static_cast<unsigned char>(0x80u >> (p & 7));
}

// The two classes store offset d as the user offset d + BASE and answer NONE
// when nothing is found; the tests below are written in stored offsets.
template <class Filter>
struct Traits;
template <>
struct Traits<ZeroBasedOffsetFilter> {
  static constexpr uint32_t BASE = 0;
  static constexpr int NONE = -1;
};
template <>
struct Traits<OneBasedOffsetFilter> {
  static constexpr uint32_t BASE = 1;
  static constexpr int NONE = 0;
};

template <class Filter>
class OffsetFilterTest : public ::testing::Test {
 protected:
  static constexpr uint32_t BASE = Traits<Filter>::BASE;
  static constexpr int NONE = Traits<Filter>::NONE;
  static int answer(uint32_t d) { return static_cast<int>(d + BASE); }
};

using FilterTypes = ::testing::Types<ZeroBasedOffsetFilter, OneBasedOffsetFilter>;
TYPED_TEST_SUITE(OffsetFilterTest, FilterTypes);

struct Shape {
  uint32_t m, k, w;
};

TEST(FilterHashes, TableOrder) {
  const std::array<HashFn, 18> expected = {
      js_hash,        mul19_hash,  oaat_hash, elf_hash,  rs_hash,   table_hash,
      sdbm_hash,      mul33_hash,  mul33_720_hash,       mul5_hash, ap_hash,
      bkdr_hash,      jenkins_hash_11,        crc32_hash, rotate_hash, djb_hash,
      fnv_hash,       superfast_hash,
  };
  for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(FILTER_HASHES[i], expected[i]) << "entry " << i;
}

TYPED_TEST(OffsetFilterTest, FreshFilterAnswersNoneWithOneAccess) {
  for (const Shape s : {Shape{1, 1, 1}, Shape{1000, 1, 57}, Shape{1007, 8, 57}, Shape{5003, 18, 20}}) {
    SCOPED_TRACE(testing::Message() << "m=" << s.m << " k=" << s.k << " w=" << s.w);
    TypeParam f(s.m, s.k, s.w);
    EXPECT_EQ(f.m, s.m);
    EXPECT_EQ(f.k, s.k);
    EXPECT_EQ(f.w, s.w);
    EXPECT_EQ(f.hashes, FILTER_HASHES);
    EXPECT_EQ(f.insert_count, 0u);
    EXPECT_TRUE(set_positions(f).empty());
    for (uint32_t i = 0; i < 50; ++i) {
      const Key key = key_of(i);
      EXPECT_EQ(f.query(key.data(), LEN), this->NONE);
      EXPECT_EQ(f.access_count, i + 1);
    }
  }
}

// One key stored alone with each offset in turn, at the positions where the
// window read is tightest: r & 7 = 7 (window ends at bit 0 of the 8 bytes) and
// r = m - 1 (the read ends at the array's last byte when m % 8 != 0).
TYPED_TEST(OffsetFilterTest, EveryOffsetReadsBackAtEdgePositions) {
  struct Case {
    const char* name;
    Shape s;
    std::function<bool(uint32_t r, uint32_t m)> at;
  };
  const auto low_bit_7 = [](uint32_t r, uint32_t) { return (r & 7) == 7; };
  const auto last = [](uint32_t r, uint32_t m) { return r == m - 1; };
  const std::vector<Case> cases = {
      {"r&7=7", {1000, 1, 57}, low_bit_7},
      {"r&7=7, k=8", {1'000'003, 8, 57}, low_bit_7},
      {"r=m-1, last byte", {1007, 1, 57}, last},
      {"r=m-1, r&7=7", {1000, 1, 57}, last},
      {"r=m-1, k=4", {1007, 4, 57}, last},
      {"m=1", {1, 1, 57}, last},
      {"r&7=7, w=8", {1007, 3, 8}, low_bit_7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Key key = find_key([&](const Key& k) { return c.at(pos(0, k, c.s.m), c.s.m); });
    for (uint32_t d = 0; d < c.s.w; ++d) {
      SCOPED_TRACE(testing::Message() << "d=" << d);
      TypeParam f(c.s.m, c.s.k, c.s.w);
      ASSERT_EQ(f.insert(key.data(), LEN, d + this->BASE), 1);
      EXPECT_EQ(f.insert_count, 1u);
      EXPECT_EQ(f.query(key.data(), LEN), this->answer(d));
      EXPECT_EQ(f.access_count, c.s.k);
    }
  }
}

// Insert sets exactly bit r_i + d for the first k table entries, most
// significant bit first in each byte; query reads the same layout.
TYPED_TEST(OffsetFilterTest, BitLayout) {
  const uint32_t m = 1009, k = 3, w = 57;
  const Key key = key_of(42);
  for (const uint32_t d : {0u, 1u, 6u, 7u, 8u, 56u}) {
    SCOPED_TRACE(testing::Message() << "d=" << d);
    std::set<uint32_t> expected;
    for (uint32_t i = 0; i < k; ++i) expected.insert(pos(i, key, m) + d);

    TypeParam inserted(m, k, w);
    inserted.insert(key.data(), LEN, d + this->BASE);
    EXPECT_EQ(set_positions(inserted), expected);

    TypeParam by_hand(m, k, w);
    for (const uint32_t p : expected) set_position(by_hand, p);
    EXPECT_EQ(by_hand.query(key.data(), LEN), this->answer(d));
  }
}

TYPED_TEST(OffsetFilterTest, LargestStoredOffsetWins) {
  struct Case {
    std::vector<uint32_t> offsets;  // stored offsets, in insertion order
    uint32_t largest;
  };
  const std::vector<Case> cases = {
      {{2 - this->BASE, 5 - this->BASE}, 5 - this->BASE},
      {{5 - this->BASE, 2 - this->BASE}, 5 - this->BASE},
      {{3, 3}, 3},
      {{0, 56, 7}, 56},
  };
  const Key key = key_of(7);
  for (const Case& c : cases) {
    TypeParam f(1'000'003, 8, 57);
    for (const uint32_t d : c.offsets) ASSERT_EQ(f.insert(key.data(), LEN, d + this->BASE), 1);
    EXPECT_EQ(f.query(key.data(), LEN), this->answer(c.largest));
    EXPECT_EQ(f.insert_count, c.offsets.size());
  }
}

// Accepted: the two ends of the range (0 and w-1, or 1 and w). Rejected: just
// past the top, far past it, and one below the bottom (unsigned: 2^32-1 for
// the zero-based class, 0 for the one-based class).
TYPED_TEST(OffsetFilterTest, OffsetRangeEnforced) {
  const Key key = key_of(3);
  for (const uint32_t w : {1u, 8u, 57u}) {
    struct Case {
      uint32_t offset;
      bool accepted;
    };
    const uint32_t base = this->BASE;
    const std::vector<Case> cases = {
        {base, true}, {base + w - 1, true}, {base + w, false}, {base + w + 1000, false}, {base - 1, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "w=" << w << " offset=" << c.offset);
      TypeParam f(1000, 4, w);
      EXPECT_EQ(f.insert(key.data(), LEN, c.offset), c.accepted ? 1 : 0);
      EXPECT_EQ(f.insert_count, c.accepted ? 1u : 0u);
      EXPECT_EQ(set_positions(f).empty(), !c.accepted);
      EXPECT_EQ(f.query(key.data(), LEN), c.accepted ? static_cast<int>(c.offset) : this->NONE);
    }
  }
}

TYPED_TEST(OffsetFilterTest, ZeroHashesStoreNothingAndAnswerLargest) {
  const Key key = key_of(9);
  for (const uint32_t w : {1u, 20u, 57u}) {
    SCOPED_TRACE(testing::Message() << "w=" << w);
    TypeParam f(1000, 0, w);
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE), 1);
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE + w - 1), 1);
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE + w), 0);
    EXPECT_EQ(f.insert_count, 2u);
    EXPECT_TRUE(set_positions(f).empty());
    EXPECT_EQ(f.query(key.data(), LEN), this->answer(w - 1));
    EXPECT_EQ(f.query(key_of(10).data(), LEN), this->answer(w - 1));
    EXPECT_EQ(f.access_count, 0u);
  }
}

// The query stops at the first window that empties the intersection.
TYPED_TEST(OffsetFilterTest, AccessCountStopsAtFirstEmptyIntersection) {
  const uint32_t m = 1'000'003, k = 3, w = 57;
  // A key whose three windows are disjoint, so each hand-set bit lies in one.
  const Key key = find_key([&](const Key& c) {
    const uint32_t r[3] = {pos(0, c, m), pos(1, c, m), pos(2, c, m)};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (i != j && r[i] <= r[j] && r[j] < r[i] + w) return false;
    return true;
  });
  struct Case {
    uint32_t windows_set;  // bit 0 of window i set by hand for i < windows_set
    uint32_t accesses;
    bool found;
  };
  for (const Case c : {Case{0, 1, false}, Case{1, 2, false}, Case{2, 3, false}, Case{3, 3, true}}) {
    SCOPED_TRACE(testing::Message() << "windows set: " << c.windows_set);
    TypeParam f(m, k, w);
    for (uint32_t i = 0; i < c.windows_set; ++i) set_position(f, pos(i, key, m));
    EXPECT_EQ(f.query(key.data(), LEN), c.found ? this->answer(0) : this->NONE);
    EXPECT_EQ(f.access_count, c.accesses);
  }
}

// Arguments outside the limits are adjusted; the adjusted filter works at its
// extremes without reading or writing outside the array.
TYPED_TEST(OffsetFilterTest, OutOfLimitArgumentsAdjusted) {
  struct Case {
    Shape given, used;
  };
  const std::vector<Case> cases = {
      {{0, 1, 57}, {1, 1, 57}},        {{0, 100, 100}, {1, 18, 57}},   {{1000, 19, 57}, {1000, 18, 57}},
      {{1007, 1000, 57}, {1007, 18, 57}}, {{1000, 4, 0}, {1000, 4, 1}}, {{1007, 4, 58}, {1007, 4, 57}},
      {{1007, 4, 1000}, {1007, 4, 57}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "m=" << c.given.m << " k=" << c.given.k << " w=" << c.given.w);
    TypeParam f(c.given.m, c.given.k, c.given.w);
    EXPECT_EQ(f.m, c.used.m);
    EXPECT_EQ(f.k, c.used.k);
    EXPECT_EQ(f.w, c.used.w);
    const Key key = find_key([&](const Key& k) { return pos(0, k, c.used.m) == c.used.m - 1; });
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE), 1);
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE + c.used.w - 1), 1);
    EXPECT_EQ(f.insert(key.data(), LEN, this->BASE + c.used.w), 0);
    EXPECT_EQ(f.query(key.data(), LEN), this->answer(c.used.w - 1));
    EXPECT_EQ(f.access_count, c.used.k);
  }
}

TYPED_TEST(OffsetFilterTest, DefaultAndMovedFromFiltersAreInert) {
  const Key key = key_of(5);
  TypeParam empty;
  EXPECT_EQ(empty.insert(key.data(), LEN, this->BASE), 0);
  EXPECT_EQ(empty.query(key.data(), LEN), this->NONE);

  TypeParam a(1000, 4, 57);
  ASSERT_EQ(a.insert(key.data(), LEN, 3 + this->BASE), 1);
  TypeParam b(std::move(a));
  EXPECT_EQ(b.query(key.data(), LEN), this->answer(3));
  EXPECT_EQ(b.insert_count, 1u);
  EXPECT_EQ(a.insert(key.data(), LEN, this->BASE), 0);
  EXPECT_EQ(a.query(key.data(), LEN), this->NONE);

  TypeParam c(50, 2, 10);  // its array is freed by the assignment
  c = std::move(b);
  EXPECT_EQ(c.query(key.data(), LEN), this->answer(3));
  EXPECT_EQ(c.m, 1000u);
  EXPECT_EQ(b.query(key.data(), LEN), this->NONE);
}

// Random inserts, some keys several times: every stored key answers at least
// the largest offset stored for it, and every answer is in range.
TYPED_TEST(OffsetFilterTest, NeverAnswersLessThanLargestStored) {
  std::mt19937 rng(20240611);
  for (const Shape s : {Shape{1000, 3, 57}, Shape{1'000'003, 8, 57}, Shape{5003, 1, 8}, Shape{64, 18, 20},
                        Shape{1, 2, 57}, Shape{200, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << "m=" << s.m << " k=" << s.k << " w=" << s.w);
    std::vector<Key> keys(600);
    for (Key& key : keys)
      for (unsigned char& b : key) b = static_cast<unsigned char>(rng());
    TypeParam f(s.m, s.k, s.w);
    std::map<uint32_t, uint32_t> largest;  // key index -> largest stored offset
    for (int n = 0; n < 600; ++n) {
      const uint32_t i = rng() % 300;  // keys 300.. are never stored
      const uint32_t d = rng() % s.w;
      ASSERT_EQ(f.insert(keys[i].data(), LEN, d + this->BASE), 1);
      largest[i] = std::max(largest[i], d);
    }
    for (const auto& [i, d] : largest) {
      const int got = f.query(keys[i].data(), LEN);
      EXPECT_GE(got, this->answer(d)) << "key " << i;
      EXPECT_LE(got, this->answer(s.w - 1)) << "key " << i;
    }
    for (uint32_t i = 300; i < keys.size(); ++i) {
      const int got = f.query(keys[i].data(), LEN);
      EXPECT_GE(got, this->NONE);
      EXPECT_LE(got, this->answer(s.w - 1));
    }
  }
}

}  // namespace

}  // namespace filter_bench
