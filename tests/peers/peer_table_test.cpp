// Every row of the peers table: no false negatives, a false-positive rate
// within its model's band, batched answers equal to per-key ones.
#include "peers/peer_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "test_keys.h"

namespace {

using filter_bench::peers::Row;
using peers_test::LEN;

struct Case {
  const Row* row;
  double bits_per_key;
};

// A failure names its case as the test's name does, not by a dump of its
// bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.row->name << " at " << c.bits_per_key << " bits per key"; }

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.row->name) + "_" + std::to_string(static_cast<int>(info.param.bits_per_key)) + "bpk";
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (const Row& r : filter_bench::peers::rows())
    for (const double bpk : {8.0, 12.0, 16.0}) cases.push_back({&r, bpk});
  return cases;
}

class PeerRowTest : public testing::TestWithParam<Case> {
 protected:
  static constexpr std::size_t N = 20000;
  static constexpr std::size_t ABSENT = 400000;

  void SetUp() override {
    const Case& c = GetParam();
    m_bits_ = static_cast<uint64_t>(c.bits_per_key * N);
    filter_ = c.row->make(m_bits_, c.row->best_k(c.bits_per_key));
    present_ = peers_test::keys(0, N);
    for (std::size_t i = 0; i < N; ++i) filter_->insert(&present_[i * LEN], LEN);
    ASSERT_EQ(filter_->finish(), "");
  }

  uint64_t m_bits_ = 0;
  std::unique_ptr<filter_bench::peers::AnyFilter> filter_;
  std::vector<unsigned char> present_;
};

TEST_P(PeerRowTest, EveryInsertedKeyAnswersOne) {
  std::size_t lost = 0;
  for (std::size_t i = 0; i < N; ++i) lost += !filter_->query(&present_[i * LEN], LEN);
  EXPECT_EQ(lost, 0u);
}

TEST_P(PeerRowTest, FalsePositivesWithinTheModelsBand) {
  const std::vector<unsigned char> absent = peers_test::keys(uint64_t{1} << 40, ABSENT);
  std::size_t ones = 0;
  for (std::size_t i = 0; i < ABSENT; ++i) ones += filter_->query(&absent[i * LEN], LEN);
  const double rate = static_cast<double>(ones) / ABSENT;
  const double model = filter_->fp_model(N);
  // Four binomial deviations, and 15 % for what the model leaves out.
  const double band = 4 * std::sqrt(model * (1 - model) / ABSENT) + 0.15 * model;
  EXPECT_NEAR(rate, model, band) << "k = " << filter_->k() << ", " << filter_->bytes() * 8.0 / N << " bits per key";
}

TEST_P(PeerRowTest, BatchedAnswersEqualPerKeyAnswers) {
  // Present and absent keys interleaved, a count that no chunk divides.
  const std::size_t count = 3 * 1000 + 7;
  std::vector<unsigned char> asked(count * LEN);
  const std::vector<unsigned char> absent = peers_test::keys(uint64_t{1} << 41, count);
  for (std::size_t i = 0; i < count; ++i)
    std::memcpy(&asked[i * LEN], i % 3 == 0 ? &present_[i * LEN] : &absent[i * LEN], LEN);
  std::vector<uint8_t> batched(count, 2);
  filter_->query_batch(asked.data(), LEN, count, batched.data());
  std::size_t differ = 0, ones = 0;
  for (std::size_t i = 0; i < count; ++i) {
    differ += batched[i] != static_cast<uint8_t>(filter_->query(&asked[i * LEN], LEN));
    ones += batched[i];
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GE(ones, (count + 2) / 3);  // every present key
}

INSTANTIATE_TEST_SUITE_P(Rows, PeerRowTest, testing::ValuesIn(all_cases()), case_name);

TEST(PeerTable, NamesAreUniqueAndFound) {
  for (const Row& r : filter_bench::peers::rows()) {
    EXPECT_EQ(filter_bench::peers::find_row(r.name), &r) << r.name;
  }
  EXPECT_EQ(filter_bench::peers::find_row("no_such_peer"), nullptr);
}

}  // namespace
