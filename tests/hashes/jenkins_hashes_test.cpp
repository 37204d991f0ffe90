/*
 * Pins eleven hash functions in three ways: by their value for an empty key, by stored values of
 * jenkins_hash_11 for short keys, and by agreement of the other ten with SeededHash. The first two
 * go through expect_known_values; the last feeds the same pseudo-random bytes to both sides.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "filters/seeded_hash.h"
#include "hashes/jenkins_hashes.h"
#include "known_value.h"

namespace filter_bench {

namespace {

TEST(JenkinsHashes, EmptyKey) {
  expect_known_values({
      {HASH_ROW(jenkins_hash_1), {}, 0x76FFAE84u},
      {HASH_ROW(jenkins_hash_2), {}, 0x74278B21u},
      {HASH_ROW(jenkins_hash_3), {}, 0x4ABADB2Au},
      {HASH_ROW(jenkins_hash_4), {}, 0x70FC41D1u},
      {HASH_ROW(jenkins_hash_5), {}, 0xD543BE9Eu},
      {HASH_ROW(jenkins_hash_6), {}, 0x6B2EB6DCu},
      {HASH_ROW(jenkins_hash_7), {}, 0xA96D8BA5u},
      {HASH_ROW(jenkins_hash_8), {}, 0x5B82437Cu},
      {HASH_ROW(jenkins_hash_9), {}, 0xCC8A195Cu},
      {HASH_ROW(jenkins_hash_10), {}, 0x99B6E40Cu},
      {HASH_ROW(jenkins_hash_11), {}, 0xBD49D10Du},
  });
}

TEST(JenkinsHashes, SeedZeroKnownValues) {
  expect_known_values({
      {"abc", jenkins_hash_11, text("abc"), 0x251E4793u},
      {"a..l, one block, nothing left", jenkins_hash_11, text("abcdefghijkl"), 0xC0239B9Fu},
      {"a..m, left-over count 1", jenkins_hash_11, text("abcdefghijklm"), 0xC7818D99u},
  });
}

// For example, jenkins_hash_3 must equal a SeededHash initialized with index 10. The row order
// matters to the failure message, which derives the function's number from n + 1.
TEST(JenkinsHashes, EqualSeededHashOfMatchingPrimeIndex) {
  struct Row {
    HashFn fn;
    uint32_t prime_index;
  };
  const Row rows[] = {{jenkins_hash_1, 90}, {jenkins_hash_2, 0},  {jenkins_hash_3, 10}, {jenkins_hash_4, 20},
                      {jenkins_hash_5, 30}, {jenkins_hash_6, 40}, {jenkins_hash_7, 50}, {jenkins_hash_8, 60},
                      {jenkins_hash_9, 70}, {jenkins_hash_10, 80}};
  std::mt19937 rng(11);
  std::vector<unsigned char> key;
  for (std::size_t n = 0; n < std::size(rows); ++n) {
    SeededHash seeded;
    seeded.initialize(rows[n].prime_index);
    // Lengths 0 to 40 reach each remainder modulo 12 at least three times. At length 0 of the
    // first row the vector has not allocated yet, so key.data() may be null.
    for (uint32_t len = 0; len <= 40; ++len) {
      key.resize(len);
      for (auto& b : key) b = static_cast<unsigned char>(rng());
      ASSERT_EQ(rows[n].fn(key.data(), len), seeded.hash(key.data(), len))
          << "jenkins_hash_" << n + 1 << ", length " << len;
    }
  }
}

}  // namespace

}  // namespace filter_bench
