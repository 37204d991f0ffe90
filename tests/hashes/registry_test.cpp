#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "hashes/registry.h"

namespace filter_bench {

namespace {

TEST(Registry, VerificationValuesArePinned) {
  for (const HashEntry& e : hash_registry())
    EXPECT_EQ(verification_value(e.fn), e.verification) << e.name;
}

TEST(Registry, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const HashEntry& e : hash_registry()) {
    EXPECT_TRUE(names.insert(e.name).second) << "duplicate " << e.name;
    EXPECT_EQ(find_hash(e.name), &e) << e.name;
  }
  EXPECT_EQ(find_hash("no_such_hash"), nullptr);
  EXPECT_EQ(find_hash(""), nullptr);
}

// The key sits at the very end of an exact heap block, off word alignment, so
// a read past key[len - 1] is caught by the sanitizers; without them, the same
// bytes followed by other bytes must hash alike.
TEST(Registry, EveryHashReadsExactlyLenBytes) {
  std::mt19937 rng(3);
  for (const HashEntry& e : hash_registry()) {
    const unsigned char none = 0;
    EXPECT_EQ(e.fn(nullptr, 0), e.fn(&none, 0)) << e.name;
    for (uint32_t len = 0; len <= 64; ++len) {
      std::vector<unsigned char> padded(len + 8);
      for (auto& b : padded) b = static_cast<unsigned char>(rng());
      const auto block = std::make_unique<unsigned char[]>(len + 1);
      unsigned char* key = block.get() + 1;
      if (len > 0) std::memcpy(key, padded.data(), len);
      ASSERT_EQ(e.fn(key, len), e.fn(padded.data(), len)) << e.name << ", length " << len;
    }
  }
}

}  // namespace

}  // namespace filter_bench
