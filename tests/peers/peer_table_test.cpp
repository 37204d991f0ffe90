// Every row of the peers' type list, as one typed table: no false
// negatives, a false-positive rate within its model's band, batched answers
// equal to per-key ones. A row joins the list and so these tests; its
// description is held to filter_scale's table file.
#include "peers/peer_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "test_keys.h"

namespace {

using namespace filter_bench::peers;
using peers_test::LEN;

// Unwraps a RowList into the testing::Types that TYPED_TEST_SUITE takes. The primary template has
// no definition, so anything but a RowList fails to compile.
template <class List>
struct AsTypes;
template <class... Rows>
struct AsTypes<RowList<Rows...>> {
  using type = testing::Types<Rows...>;
};

// Passed as the third argument of TYPED_TEST_SUITE, this puts the row's NAME in the test names
// where gtest would otherwise put the type's index.
struct RowName {
  template <class R>
  static std::string GetName(int) {
    return R::NAME;
  }
};

// Multiplied by the fixture's N of 20000, these ask for 160000, 240000 and 320000 bits.
constexpr double BITS_PER_KEY[] = {8, 12, 16};

template <class R>
class PeerRowTest : public testing::Test {
 protected:
  static constexpr std::size_t N = 20000;
  // The number of absent keys sets how tight the rate check can be, since the deviation shrinks
  // with its square root.
  static constexpr std::size_t ABSENT = 400000;

  // The row's filter over keys 0 .. N - 1 at bits_per_key, its best k.
  static typename R::Filter built(double bits_per_key) {
    typename R::Filter f = make_filter<R>(static_cast<uint64_t>(bits_per_key * N), R::best_k(bits_per_key));
    const std::vector<unsigned char> keys = peers_test::keys(0, N);
    for (std::size_t i = 0; i < N; ++i) f.insert(&keys[i * LEN], LEN);
    // Finishing comes after the last insert and before any query, and an empty string means
    // success. The check is EXPECT because gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(finish_filter(f), "");
    return f;
  }
};

TYPED_TEST_SUITE(PeerRowTest, AsTypes<PeerRows>::type, RowName);

TYPED_TEST(PeerRowTest, EveryInsertedKeyAnswersOne) {
  const std::vector<unsigned char> present = peers_test::keys(0, TestFixture::N);
  for (const double bpk : BITS_PER_KEY) {
    const auto f = TestFixture::built(bpk);
    // The answers start at 0, so one the batch leaves unwritten counts as lost.
    std::vector<uint8_t> batched(TestFixture::N);
    f.query_batch(present.data(), LEN, TestFixture::N, batched.data());
    std::size_t lost = 0, lost_batched = 0;
    for (std::size_t i = 0; i < TestFixture::N; ++i) {
      lost += !f.query(&present[i * LEN], LEN);
      // Batched answers must be exactly 1; another nonzero value counts as lost too.
      lost_batched += batched[i] != 1;
    }
    EXPECT_EQ(lost, 0u) << bpk << " bits per key";
    EXPECT_EQ(lost_batched, 0u) << bpk << " bits per key";
  }
}

TYPED_TEST(PeerRowTest, FalsePositivesWithinTheModelsBand) {
  // Numbering from 2^40 keeps these keys apart from the inserted ones, which are numbered below N,
  // so every one answered here is a false positive.
  const std::vector<unsigned char> absent = peers_test::keys(uint64_t{1} << 40, TestFixture::ABSENT);
  for (const double bpk : BITS_PER_KEY) {
    const auto f = TestFixture::built(bpk);
    std::size_t ones = 0;
    for (std::size_t i = 0; i < TestFixture::ABSENT; ++i) ones += f.query(&absent[i * LEN], LEN);
    const double rate = static_cast<double>(ones) / TestFixture::ABSENT;
    // For a model rate of 0.02, four deviations come to about 0.0009 and the 15 % to 0.003, so the
    // band is about 0.0039 either way.
    const double model = f.fp_model(TestFixture::N);
    // Four binomial deviations, and 15 % for what the model leaves out.
    const double band = 4 * std::sqrt(model * (1 - model) / TestFixture::ABSENT) + 0.15 * model;
    EXPECT_NEAR(rate, model, band) << "k = " << f.k() << ", " << f.bytes() * 8.0 / TestFixture::N
                                   << " bits per key";
  }
}

// Present and absent keys interleaved, in calls of counts that no block
// divides, from 0 on, with every kernel; nothing past a call's last answer
// is written.
TYPED_TEST(PeerRowTest, BatchedAnswersEqualPerKeyAnswers) {
  const std::size_t total = 3 * 1000 + 7;
  const std::vector<unsigned char> present = peers_test::keys(0, total);
  const std::vector<unsigned char> absent = peers_test::keys(uint64_t{1} << 41, total);
  std::vector<unsigned char> asked(total * LEN);
  // Every third key, from index 0, is an inserted one: 1003 of the 3007. The present keys asked
  // lie within the fixture's 0 .. N - 1 because total is below N.
  for (std::size_t i = 0; i < total; ++i)
    std::memcpy(&asked[i * LEN], i % 3 == 0 && i < TestFixture::N ? &present[i * LEN] : &absent[i * LEN], LEN);
  for (const double bpk : BITS_PER_KEY) {
    const auto f = TestFixture::built(bpk);
    std::vector<uint8_t> per_key(total);
    for (std::size_t i = 0; i < total; ++i) per_key[i] = static_cast<uint8_t>(f.query(&asked[i * LEN], LEN));
    for (const Kernel kernel : filter_bench::bulk::available()) {
      SCOPED_TRACE(std::string(filter_bench::bulk::name(kernel)) + ", " + std::to_string(bpk) + " bits per key");
      // 2 is neither answer, so a slot never written shows up as a difference. The extra slot at
      // the end guards the last call.
      std::vector<uint8_t> batched(total + 1, 2);
      std::size_t first = 0;
      // These calls cover 812 keys, starting at 0, 0, 1, 6, 15, 48 and 112, which leaves 2195 for
      // the call after the loop.
      for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{9},
                                      std::size_t{33}, std::size_t{64}, std::size_t{700}}) {
        f.query_batch(&asked[first * LEN], LEN, count, &batched[first], kernel);
        // The slot just past this call still holds 2 only because the calls run in ascending
        // order; a later call fills it.
        EXPECT_EQ(batched[first + count], 2) << "a call of " << count << " wrote past its last answer";
        first += count;
      }
      f.query_batch(&asked[first * LEN], LEN, total - first, &batched[first], kernel);
      EXPECT_EQ(batched[total], 2);
      std::size_t differ = 0, ones = 0;
      for (std::size_t i = 0; i < total; ++i) {
        differ += batched[i] != per_key[i];
        ones += batched[i] == 1;
      }
      EXPECT_EQ(differ, 0u);
      // A lower bound, since absent keys may also answer 1: (3007 + 2) / 3 = 1003 present keys.
      EXPECT_GE(ones, (total + 2) / 3) << "every present key";
    }
  }
}

// The rows whose filter has a batched insert.
template <class R>
concept InsertsBatched = requires(typename R::Filter f, const unsigned char* k) { f.insert_batch(k, LEN, 1); };

// Filters a RowList at compile time: rows move one by one from Rest, and those satisfying
// InsertsBatched are appended to Kept, so their order is preserved.
template <class Kept, class Rest>
struct KeepBatched;
template <class... Kept>
struct KeepBatched<RowList<Kept...>, RowList<>> {
  using type = testing::Types<Kept...>;
};
// conditional_t only names the two continuations; the trailing ::type instantiates just the chosen
// one. For rows A, B, C with only B batched, the result is Types<B>.
template <class... Kept, class R, class... Rest>
struct KeepBatched<RowList<Kept...>, RowList<R, Rest...>> {
  using type = typename std::conditional_t<InsertsBatched<R>, KeepBatched<RowList<Kept..., R>, RowList<Rest...>>,
                                           KeepBatched<RowList<Kept...>, RowList<Rest...>>>::type;
};

// A suite of its own, so that it can run over the shorter type list while still inheriting N.
template <class R>
class PeerBatchedInsertTest : public PeerRowTest<R> {};

using BatchedInsertRows = KeepBatched<RowList<>, PeerRows>::type;
TYPED_TEST_SUITE(PeerBatchedInsertTest, BatchedInsertRows, RowName);

// A batched insert, in calls of several sizes, sets the bits the per-key
// one sets.
TYPED_TEST(PeerBatchedInsertTest, SetsThePerKeyBits) {
  const std::vector<unsigned char> keys = peers_test::keys(0, TestFixture::N);
  for (const double bpk : BITS_PER_KEY) {
    const uint64_t m = static_cast<uint64_t>(bpk * TestFixture::N);
    const uint32_t k = TypeParam::best_k(bpk);
    auto per_key = make_filter<TypeParam>(m, k);
    // Same m and k as the per-key filter, without which the two arrays could not be compared.
    auto batched = make_filter<TypeParam>(m, k);
    for (std::size_t i = 0; i < TestFixture::N; ++i) per_key.insert(&keys[i * LEN], LEN);
    std::size_t first = 0;
    // The calls take 364 keys, and the one after the loop takes the other 19636.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{300}}) {
      batched.insert_batch(&keys[first * LEN], LEN, count);
      first += count;
    }
    batched.insert_batch(&keys[first * LEN], LEN, TestFixture::N - first);
    // Fatal on mismatch, because the memcmp below reads per_key.bytes() from both arrays.
    ASSERT_EQ(per_key.bytes(), batched.bytes());
    EXPECT_EQ(std::memcmp(per_key.array(), batched.array(), per_key.bytes()), 0) << bpk << " bits per key";
  }
}

// scale/peers.tsv: name, package, k policy, description, main job.
std::vector<std::vector<std::string>> table_lines() {
  std::ifstream in(PEERS_TSV);
  // If the file can't be opened the test is marked failed and the list comes back empty.
  EXPECT_TRUE(in) << PEERS_TSV;
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream s(line);
    // An empty field between tabs is kept, but getline yields nothing after a trailing tab, so a
    // line with an empty last column has one field fewer.
    for (std::string field; std::getline(s, field, '\t');) fields.push_back(field);
    lines.push_back(fields);
  }
  return lines;
}

TYPED_TEST(PeerRowTest, DescribedOnceAsFilterScalesTableSays) {
  std::size_t found = 0;
  for (const auto& line : table_lines()) {
    if (line.empty() || line[0] != TypeParam::NAME) continue;
    ++found;
    // Must stop the test here, since the checks below index up to field 3. The fifth field is only
    // required to exist.
    ASSERT_EQ(line.size(), 5u);
    EXPECT_EQ(line[1], "libxxhash-dev");
    EXPECT_EQ(line[2], TypeParam::FIXED_K ? "fixed" : "own");
    EXPECT_EQ(line[3], TypeParam::DESCRIPTION);
  }
  // Catches both a row without a line (0) and one described twice (2).
  EXPECT_EQ(found, 1u) << TypeParam::NAME << " needs one line in scale/peers.tsv";
}

// The other way round: every line of the peers' package is a row of the
// list, so a line cannot outlive its row.
TEST(PeerTable, EveryPeerLineOfTheTableFileIsARow) {
  std::set<std::string> names;
  for (const Row& r : rows()) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    // Compares addresses, so find_row must return a pointer to the very element that rows()
    // yields, not to an equal copy.
    EXPECT_EQ(find_row(r.name), &r) << r.name;
  }
  EXPECT_EQ(find_row("no_such_peer"), nullptr);
  std::size_t peer_lines = 0;
  for (const auto& line : table_lines()) {
    if (line.size() < 2 || line[1] != "libxxhash-dev") continue;
    ++peer_lines;
    EXPECT_NE(find_row(line[0]), nullptr) << line[0] << " is in scale/peers.tsv but not a row";
  }
  // The loop shows that each line names a row; the equal count also catches a repeated line or a
  // row left without one.
  EXPECT_EQ(peer_lines, rows().size());
}

}  // namespace
