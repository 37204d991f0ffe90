// A filter of another project through scale/user_filter.h: the face it
// lacks is taken as the header says, its row is measured as the table's
// rows are, and a row joins the table only with a free name and what a
// cell needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scale/user_filter.h"

namespace {

using namespace filter_bench::scale;

constexpr TimingSettings QUICK{5, 0.0002, 256};

// This is 64-bit FNV-1a over the KEY_LEN key bytes: each byte is xored in before the multiply, and
// the product wraps modulo 2^64, which is well defined for unsigned integers.
uint64_t fnv(const unsigned char* key) {
  uint64_t h = 14695981039346656037ull;
  for (uint32_t i = 0; i < filter_bench::KEY_LEN; ++i) h = (h ^ key[i]) * 1099511628211ull;
  return h;
}

// The required face alone: one bit per key in m bits.
class OneBit {
 public:
  static constexpr const char* NAME = "one_bit";
  // Rounds up to whole bytes, so m = 4096 gives 512 and m = 9 gives 2. Widening m first keeps the
  // + 7 from wrapping when m is near 2^32.
  static uint64_t bytes_for(uint32_t m, uint32_t) { return (uint64_t{m} + 7) / 8; }
  // Only m matters here; the other two arguments are ignored. The vector starts zeroed, so an
  // empty filter answers false to every key.
  OneBit(uint32_t m, uint32_t, uint32_t) : m_(m), bits_(bytes_for(m, 0)) {}
  // Bits are set and never cleared, so an inserted key keeps answering true whatever is added
  // later.
  void insert(const unsigned char* key) { bits_[bit(key) / 8] |= static_cast<uint8_t>(1u << (bit(key) % 8)); }
  bool query(const unsigned char* key) const { return (bits_[bit(key) / 8] >> (bit(key) % 8)) & 1u; }
  uint64_t bytes() const { return bits_.size(); }

 private:
  // The result is below m_, so bit / 8 stays inside the bytes_for(m) bytes. m must not be 0, since
  // the remainder would then divide by zero.
  uint64_t bit(const unsigned char* key) const { return fnv(key) % m_; }
  uint32_t m_;
  std::vector<uint8_t> bits_;
};

// Every optional member, each with a value the defaults would not give.
class Everything : public OneBit {
 public:
  static constexpr const char* NAME = "everything";
  static constexpr FloorHash FLOOR_HASH = FloorHash::lookup2;
  static std::optional<std::string> cannot_build(uint32_t m, uint32_t, uint32_t) {
    if (m < 1024) return "needs m >= 1024";
    return std::nullopt;
  }
  using OneBit::OneBit;
  // Differs from the 4096 bits that the inherited array holds in the test below, so a value
  // derived from the size would be noticed.
  uint64_t bits() const { return 1000; }
  uint32_t k() const { return 7; }
  // Counts only keys that came through query_batch; a per-key query leaves it alone. It holds a
  // value even at 0, unlike a filter with no counter at all.
  std::optional<uint32_t> accesses() const { return accesses_; }
  uint32_t hashes_positive() const { return 3; }
  uint32_t hashes_negative() const { return 2; }
  // Keys lie back to back, KEY_LEN bytes each. Every answer is written as 0 or 1 and added to the
  // sum in the same statement, so the returned count equals the sum of the answers.
  uint32_t query_batch(const unsigned char* keys, uint32_t count, uint8_t* answers) {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < count; ++i) ones += answers[i] = query(keys + i * filter_bench::KEY_LEN) ? 1 : 0;
    accesses_ += count;
    return ones;
  }

 private:
  uint32_t accesses_ = 0;
};

static_assert(UserFilter<OneBit> && UserFilter<Everything>);
static_assert(AdapterFace<UserAdapter<OneBit>> && AdapterFace<UserAdapter<Everything>>);
static_assert(!HasBatchedQuery<UserAdapter<OneBit>> && HasBatchedQuery<UserAdapter<Everything>>);
// Offers the name, the static size, the constructor, insert and query, but no bytes() on the built
// object; bytes_for alone must not satisfy the concept.
struct WithoutBytes {
  static constexpr const char* NAME = "without_bytes";
  static uint64_t bytes_for(uint32_t, uint32_t) { return 8; }
  WithoutBytes(uint32_t, uint32_t, uint32_t) {}
  void insert(const unsigned char*) {}
  bool query(const unsigned char*) { return true; }
};
static_assert(!UserFilter<WithoutBytes>, "bytes() is required");

constexpr unsigned char KEY_A[filter_bench::KEY_LEN] = {1, 2, 3};
constexpr unsigned char KEY_B[filter_bench::KEY_LEN] = {4, 5, 6};

TEST(UserFilter, WhatTheFilterLacksIsTakenAsTheHeaderSays) {
  // With m = 4096 the array takes 512 bytes, and 512 * 8 is again 4096 bits. The k of 5 can only
  // come from the constructor argument, as OneBit keeps none.
  UserAdapter<OneBit> plain(4096, 100, 5);
  EXPECT_EQ(UserAdapter<OneBit>::cannot_build(1, 1, 1), std::nullopt);
  EXPECT_EQ(plain.bytes(), 512u);
  EXPECT_EQ(plain.bits(), 4096u);
  EXPECT_EQ(plain.k(), 5u);
  EXPECT_EQ(plain.accesses(), std::nullopt);
  EXPECT_EQ(plain.array(), nullptr);
  EXPECT_FALSE(plain.huge_pages());
  EXPECT_EQ(UserAdapter<OneBit>::FLOOR_HASH, FloorHash::none);
  EXPECT_EQ(plain.hashes_positive() + plain.hashes_negative(), 0u);
  EXPECT_EQ(plain.insert(KEY_A), 1);
  EXPECT_EQ(plain.query(KEY_A), 1);
  // The answer is not checked, because KEY_B may share KEY_A's bit; the call is there to bring the
  // query count to 2.
  plain.query(KEY_B);
  EXPECT_EQ(plain.queries(), 2u);
  const uint64_t before = plain.read_metadata();
  plain.query(KEY_B);
  EXPECT_EQ(plain.read_metadata(), before + 1) << "the object's reads include the query counter";

  UserAdapter<Everything> full(4096, 100, 5);
  EXPECT_EQ(UserAdapter<Everything>::cannot_build(512, 1, 1), "needs m >= 1024");
  EXPECT_EQ(full.bits(), 1000u);
  EXPECT_EQ(full.k(), 7u);
  EXPECT_EQ(UserAdapter<Everything>::FLOOR_HASH, FloorHash::lookup2);
  EXPECT_EQ(full.hashes_positive(), 3u);
  EXPECT_EQ(full.hashes_negative(), 2u);
  full.insert(KEY_B);
  unsigned char packed[2 * filter_bench::KEY_LEN] = {};
  std::copy(KEY_A, KEY_A + filter_bench::KEY_LEN, packed);
  std::copy(KEY_B, KEY_B + filter_bench::KEY_LEN, packed + filter_bench::KEY_LEN);
  // Starting from 9 shows up an answer that was never written. KEY_A was not inserted but may
  // collide with KEY_B, so only the second answer is fixed at 1.
  uint8_t answers[2] = {9, 9};
  const uint32_t ones = full.query_batch(packed, 2, answers);
  EXPECT_EQ(ones, answers[0] + answers[1]);
  EXPECT_EQ(answers[1], 1);
  EXPECT_EQ(full.queries(), 2u);
  // The batch adds its key count, 2, to the filter's own counter, and the query count above
  // likewise goes up per key and not per call.
  EXPECT_EQ(full.accesses(), 2u);
}

// Its row in one job of each kind the modes make (one filter; many filters
// with their object reads), in every regime: the batched one untimed where
// the filter has no batched call.
TEST(UserFilter, ItsRowIsMeasuredInEveryRegime) {
  Context context;
  context.timing = QUICK;
  const std::vector<Timing> all = {Timing::independent, Timing::dependent, Timing::batched};
  struct Case {
    Variant row;
    bool batched;
    FloorHash floor;
  };
  const Case cases[] = {
      {user_row<OneBit>({.help = "one bit"}), false, FloorHash::none},
      {user_row<Everything>({.help = "all", .k_policy = "own", .default_k = 0}), true, FloorHash::lookup2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.name);
    EXPECT_EQ(row_refusal(c.row, all_rows()), "");
    EXPECT_EQ(std::string(c.row.batched_call), c.batched ? "query_batch" : "");
    // Both jobs keep m at 1024 or more, which Everything needs. The load is light, 1000 keys in
    // 16384 bits and 200 in 4096, so about 5 to 6 % of the bits are set: enough for some false
    // positives.
    for (const Job& job : {Job{"sizes", 1 << 14, 1000, 4, 1, {Pick::single}, all, 20000, 5},
                           Job{"many", 4096, 200, 4, 6, {Pick::uniform}, all, 20000, 5}}) {
      SCOPED_TRACE(job.mode);
      const std::vector<Row> rows = c.row.run(job, context);
      ASSERT_EQ(rows.size(), all.size());
      for (const Row& row : rows) {
        SCOPED_TRACE(row.regime->name);
        EXPECT_EQ(row.variant, c.row.name);
        EXPECT_EQ(row.floor_hash, c.floor);
        const bool timed = row.regime->timing != Timing::batched || c.batched;
        ASSERT_EQ(row.timed, timed);
        if (row.regime->timing == Timing::batched) {
          // The variant holds an empty string where there is no batched call, while the measured
          // row says "none".
          EXPECT_EQ(row.batched_call, c.batched ? "query_batch" : "none");
        }
        if (timed) {
          EXPECT_GT(row.mixes[0].queries, 0u);
          EXPECT_EQ(row.mixes[0].answered_one, row.mixes[0].queries);
          // Mix 1 is left out of the sum.
          EXPECT_EQ(row.mixes[0].false_negatives + row.mixes[2].false_negatives, 0u);
          EXPECT_EQ(row.mixes[0].counted_queries, row.mixes[0].queries);
        }
        EXPECT_EQ(row.metadata.has_value(), job.filters > 1);
        EXPECT_GT(row.fp_rate, 0.0) << "one bit per key answers some absent keys 1";
      }
    }
  }
}

// Refused rows, each with its reason; a free row of each k policy joins.
TEST(UserFilter, ARowJoinsOnlyWithAFreeNameAndWhatACellNeeds) {
  const Variant good = user_row<OneBit>({.help = "one bit"});
  // Each change is made to a fresh copy of the good row, so every refused case differs from an
  // accepted row in one field only.
  auto with = [&](auto change) {
    Variant v = good;
    change(v);
    return v;
  };
  struct Case {
    Variant row;
    std::string why;
  };
  // A k of 0 passes under the "own" policy but is refused under the fixed one; 0 and 100 sit just
  // outside the accepted 1 to 99.
  const Case cases[] = {
      {good, ""},
      {user_row<Everything>({.help = "all", .k_policy = "own", .default_k = 0}), ""},
      {with([](Variant& v) { v.name = ""; }), "a row without a name"},
      {with([](Variant& v) { v.name = "one bit"; }), "row 'one bit': a name takes letters, digits, '_' and '-'"},
      {with([](Variant& v) { v.name = "a,b"; }), "row 'a,b': a name takes letters, digits, '_' and '-'"},
      {with([](Variant& v) { v.name = "bf"; }), "row 'bf': the name is taken"},
      // Named in the table though not built here: still taken.
      {with([](Variant& v) { v.name = all_rows().back().name; }),
       "row '" + std::string(all_rows().back().name) + "': the name is taken"},
      {with([](Variant& v) { v.build = nullptr; }), "row 'one_bit': not built (make it with user_row)"},
      {with([](Variant& v) { v.help = ""; }), "row 'one_bit': no help text"},
      {with([](Variant& v) { v.k_policy = "best"; }), "row 'one_bit': k policy 'best' is neither fixed nor own"},
      {with([](Variant& v) { v.sizes_k = 0; }), "row 'one_bit': a fixed k from 1 to 99"},
      {with([](Variant& v) { v.sizes_k = 100; }), "row 'one_bit': a fixed k from 1 to 99"},
  };
  for (const Case& c : cases) EXPECT_EQ(row_refusal(c.row, all_rows()), c.why) << c.row.name;
}

}  // namespace
