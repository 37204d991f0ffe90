// The register-blocked layout under onemem's hashing is onemem: the same
// words for the same keys.
#include "peers/register_blocked.h"

#include <gtest/gtest.h>

#include "filters/onemem_filter.h"
#include "test_keys.h"

namespace {

using filter_bench::peers::OnememLookup2;
using filter_bench::peers::RegisterBlocked;
using peers_test::LEN;

TEST(RegisterBlocked, OnememHashingGivesOnememsWords) {
  for (const uint32_t k : {1u, 6u, 9u}) {
    const uint32_t m = 100003;
    RegisterBlocked<OnememLookup2> peer(m, k);
    filter_bench::OneMemFilter onemem(m, k);
    const auto keys = peers_test::keys(0, 8000);
    for (std::size_t i = 0; i < 8000; ++i) {
      peer.insert(&keys[i * LEN], LEN);
      onemem.insert(&keys[i * LEN], static_cast<uint32_t>(LEN));
    }
    // For m = 100003 this is 1562 + 1 = 1563 words. The check is fatal because the loop below
    // indexes onemem.words by peer.size() too.
    ASSERT_EQ(peer.size(), m / 64 + 1);
    std::size_t differ = 0;
    for (std::size_t w = 0; w < peer.size(); ++w) differ += peer.words()[w] != onemem.words[w];
    EXPECT_EQ(differ, 0u) << "k = " << k;
    // Indices 4000 to 11999: the first half was inserted and the second was not, so answers for
    // stored and for absent keys are both compared.
    const auto asked = peers_test::keys(4000, 8000);
    // The count carries on from the word comparison, so a differing word fails the second check as
    // well.
    for (std::size_t i = 0; i < 8000; ++i)
      differ += peer.query(&asked[i * LEN], LEN) != (onemem.query(&asked[i * LEN], static_cast<uint32_t>(LEN)) == 1);
    EXPECT_EQ(differ, 0u) << "k = " << k;
  }
}

}  // namespace
