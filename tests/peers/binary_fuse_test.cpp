// The binary fuse filter's construction: duplicate keys removed or refused,
// retries with new seeds bounded, never a hang.
#include "peers/binary_fuse.h"

#include <gtest/gtest.h>

#include <numeric>

#include "test_keys.h"

namespace {

using filter_bench::peers::BinaryFuse8;
using filter_bench::peers::Xxh3;
using filter_bench::peers::binary_fuse::BuildOptions;
using filter_bench::peers::binary_fuse::BuildResult;
using filter_bench::peers::binary_fuse::Duplicates;
using filter_bench::peers::binary_fuse::Table;
using peers_test::LEN;

// n distinct keys, then the first `repeated` of them again.
std::vector<unsigned char> keys_with_repeats(std::size_t n, std::size_t repeated) {
  std::vector<unsigned char> k = peers_test::keys(0, n);
  k.insert(k.end(), k.begin(), k.begin() + static_cast<std::ptrdiff_t>(repeated * LEN));
  return k;
}

BuildResult build(BinaryFuse8<Xxh3>& f, const std::vector<unsigned char>& keys) {
  for (std::size_t i = 0; i < keys.size() / LEN; ++i) f.insert(&keys[i * LEN], LEN);
  return f.finish();
}

TEST(BinaryFuse, DuplicatesAreRemovedAndCounted) {
  BinaryFuse8<Xxh3> f;
  const auto keys = keys_with_repeats(50000, 1000);
  const BuildResult r = build(f, keys);
  ASSERT_TRUE(r.built) << r.message;
  EXPECT_EQ(r.duplicates, 1000u);
  EXPECT_EQ(r.keys, 50000u);
  EXPECT_NE(r.message.find("removed 1000"), std::string::npos) << r.message;
  std::size_t lost = 0;
  for (std::size_t i = 0; i < 50000; ++i) lost += !f.query(&keys[i * LEN], LEN);
  EXPECT_EQ(lost, 0u);
}

TEST(BinaryFuse, DuplicatesRefusedWhenAsked) {
  BinaryFuse8<Xxh3> f(BuildOptions{Duplicates::refuse});
  const BuildResult r = build(f, keys_with_repeats(50000, 1000));
  EXPECT_FALSE(r.built);
  EXPECT_EQ(r.duplicates, 1000u);
  EXPECT_EQ(r.attempts, 0u);
  EXPECT_NE(r.message.find("1000 keys repeat"), std::string::npos) << r.message;
  const auto probe = peers_test::keys(0, 1);
  EXPECT_FALSE(f.query(probe.data(), LEN));  // an unbuilt filter holds nothing
}

TEST(BinaryFuse, NoDuplicatesBuildsEvenWhenRefusing) {
  BinaryFuse8<Xxh3> f(BuildOptions{Duplicates::refuse});
  const BuildResult r = build(f, peers_test::keys(0, 30000));
  ASSERT_TRUE(r.built) << r.message;
  EXPECT_EQ(r.duplicates, 0u);
  EXPECT_EQ(r.message, "");
}

// Fewer slots than keys: no seed can peel them; the build stops after the
// attempts it was given and says so.
TEST(BinaryFuse, TooFewSlotsStopsAfterTheLastAttempt) {
  std::vector<uint64_t> hashes(20000);
  std::iota(hashes.begin(), hashes.end(), 1);
  for (const uint32_t attempts : {1u, 7u}) {
    Table t;
    const BuildResult r = t.build(hashes, BuildOptions{Duplicates::remove, attempts, 0.9});
    EXPECT_FALSE(r.built);
    EXPECT_EQ(r.attempts, attempts);
    EXPECT_NE(r.message.find("did not peel under " + std::to_string(attempts) + " seeds"), std::string::npos)
        << r.message;
    EXPECT_FALSE(t.contains(1));
  }
}

// Near the peeling threshold some seeds fail: a build that needed a attempts
// is refused when given a - 1, and keeps every key when built.
TEST(BinaryFuse, RetriesWithNewSeedsUntilOnePeels) {
  std::size_t retried = 0;
  // 1,000 keys at 1.2 slots per key: about four seeds in five peel.
  for (const double factor : {1.2}) {
    for (uint64_t set = 0; set < 16; ++set) {
      std::vector<uint64_t> hashes(1000);
      for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = peers_test::mix(set << 32 | i);
      Table t;
      const BuildResult r = t.build(hashes, BuildOptions{Duplicates::remove, 30, factor});
      if (!r.built) {
        EXPECT_EQ(r.attempts, 30u);
        continue;
      }
      std::size_t lost = 0;
      for (const uint64_t h : hashes) lost += !t.contains(h);
      EXPECT_EQ(lost, 0u) << "factor " << factor;
      if (r.attempts > 1) {
        ++retried;
        Table fewer;
        EXPECT_FALSE(fewer.build(hashes, BuildOptions{Duplicates::remove, r.attempts - 1, factor}).built);
      }
    }
  }
  EXPECT_GT(retried, 0u) << "no case needed a second seed: the factors no longer reach the threshold";
}

TEST(BinaryFuse, EmptyAndTinyKeySets) {
  for (const std::size_t n : {0u, 1u, 2u, 3u, 10u}) {
    BinaryFuse8<Xxh3> f;
    const auto keys = peers_test::keys(7, n);
    const BuildResult r = build(f, keys);
    ASSERT_TRUE(r.built) << n << ": " << r.message;
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(f.query(&keys[i * LEN], LEN)) << n;
  }
}

// About 9 bits per key for a large set (1.125 slots of 8 bits per key).
TEST(BinaryFuse, SizeFollowsThePapersRule) {
  std::vector<uint64_t> hashes(1000000);
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = peers_test::mix(i);
  Table t;
  ASSERT_TRUE(t.build(hashes).built);
  const double bits_per_key = t.bytes() * 8.0 / hashes.size();
  EXPECT_GT(bits_per_key, 9.0);
  EXPECT_LT(bits_per_key, 9.0 + 8.0 * t.segment_length() / hashes.size());
}

}  // namespace
