#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/key_len.h"
#include "filters/onemem_filter.h"
#include "filters/internal/onemem_layout.h"

namespace filter_bench {

namespace {

using Key = std::array<unsigned char, KEY_LEN>;

// The first four bytes hold i, low byte first, so different i give different keys. For i = 258
// they are 2, 1, 0, 0, and byte 12 is 258 * 37 mod 256 = 74. KEY_LEN has to be at least 13 for
// that last index.
Key key_of(uint32_t i) {
  Key k{};
  for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
  k[7] = 0xC3;
  k[12] = static_cast<unsigned char>(i * 37u);
  return k;
}

// Word and mask of a key, computed with plain % from hash objects of our own.
struct Expected {
  uint32_t word;
  uint64_t mask;
  std::vector<uint32_t> bits;  // bit number of each bit hash object
};

// The word comes from prime index 8, which is also the index of bit hash object 8. The divisor m /
// 64 + 1 is never zero, so m = 0 still has one word.
Expected expected_of(const unsigned char* key, uint32_t len, uint32_t m, uint32_t k) {
  SeededHash sel;
  sel.initialize(8);
  Expected e{sel.hash(key, len) % (m / 64 + 1), 0, {}};
  for (uint32_t i = 0; i < k; ++i) {
    SeededHash h;
    h.initialize(i);
    const uint32_t r = h.hash(key, len) % 64;
    e.bits.push_back(r);
    // Bit number 0 is the top bit of the word: r = 33 gives 0x40000000. Equal bit numbers merge in
    // the mask, while bits keeps one entry for each hash object.
    e.mask |= 0x8000000000000000ull >> r;
  }
  return e;
}

Expected expected_of(const Key& key, uint32_t m, uint32_t k) { return expected_of(key.data(), KEY_LEN, m, k); }

TEST(OneMemLayout, WordsAndBits) {
  struct SizeCase { uint32_t m, words; };
  // A multiple of 64 gets one word more than its bits fill: m = 128 gives 128 / 64 + 1 = 3.
  for (const SizeCase c : {SizeCase{0, 1}, {1, 1}, {63, 1}, {64, 2}, {127, 2}, {128, 3}, {23003, 360}})
    EXPECT_EQ(onemem::word_count(c.m), c.words) << "m = " << c.m;

  struct WordCase { uint32_t value, words, word; };
  // The word is the remainder, not a scaled value: 0xFFFFFFFF over 360 words leaves 255.
  for (const WordCase c : {WordCase{0xFFFFFFFFu, 360, 255}, {0, 360, 0}, {359, 360, 359}, {360, 360, 0},
                           {0xFFFFFFFFu, 1, 0}, {12345, 1, 0}, {0xFFFFFFFFu, 2, 1}, {0x80000000u, 2, 0}})
    EXPECT_EQ(onemem::word_index(c.value, FastMod(c.words)), c.word) << c.value << " over " << c.words;

  struct BitCase { uint32_t value, bit; uint64_t mask; };
  // Only the low six bits of the value count: 0x80000021 ends in 0x21, which is bit number 33.
  for (const BitCase c : {BitCase{0xFFFFFFFFu, 63, 1}, {0, 0, 0x8000000000000000ull},
                          {64, 0, 0x8000000000000000ull}, {0xFFFFFFC0u, 0, 0x8000000000000000ull},
                          {1, 1, 0x4000000000000000ull}, {62, 62, 2}, {0x80000021u, 33, 0x40000000ull}}) {
    EXPECT_EQ(onemem::bit_number(c.value), c.bit) << c.value;
    EXPECT_EQ(onemem::bit_mask(c.bit), c.mask) << c.bit;
  }
}

TEST(OneMemFilter, HashObjectIndices) {
  for (const uint32_t k : {0u, 1u, 10u, 100u}) {
    const OneMemFilter f(1000, k);
    EXPECT_EQ(f.selector.prime_index, 8u) << "k = " << k;
    // Objects from k upward are not used by the filter and keep prime index 0.
    for (uint32_t i = 0; i < MAX_HASHES; ++i) ASSERT_EQ(f.hashes[i].prime_index, i < k ? i : 0) << "k = " << k;
  }
}

// The filter's words match the plain model after every insert; every
// inserted key answers 1 and every other key answers what the model says.
// m = 0 and 63 put every key in word 0; k = 10 shares the selector's value
// with bit hash object 8.
TEST(OneMemFilter, MatchesModel) {
  struct Case { uint32_t m, k, n; };
  for (const Case c : {Case{0, 3, 10}, {63, 5, 10}, {64, 4, 12}, {1000, 10, 60}, {23003, 8, 2000},
                       {23003, 16, 2000}, {4000, 100, 40}}) {
    SCOPED_TRACE(testing::Message() << "m = " << c.m << ", k = " << c.k);
    const uint32_t W = c.m / 64 + 1;
    OneMemFilter f(c.m, c.k);
    std::vector<uint64_t> model(W, 0);
    for (uint32_t i = 0; i < c.n; ++i) {
      const Key a = key_of(i);
      const Expected e = expected_of(a, c.m, c.k);
      model[e.word] |= e.mask;
      ASSERT_EQ(f.insert(a.data(), KEY_LEN), 1);
    }
    for (uint32_t w = 0; w < W; ++w) ASSERT_EQ(f.words[w], model[w]) << "word " << w;
    for (uint32_t i = 0; i < c.n; ++i) {
      const Key a = key_of(i);
      ASSERT_EQ(f.query(a.data(), KEY_LEN), 1) << "inserted key " << i;
    }
    uint32_t negatives = 0;
    // These keys were never inserted, so an answer of 1 is a false positive, and the filter must
    // give it exactly where the model does.
    for (uint32_t i = c.n; i < c.n + 3000; ++i) {
      const Key q = key_of(i);
      const Expected e = expected_of(q, c.m, c.k);
      const int answer = (model[e.word] & e.mask) == e.mask ? 1 : 0;
      negatives += answer == 0;
      ASSERT_EQ(f.query(q.data(), KEY_LEN), answer) << "key " << i;
    }
    // The smaller arrays have only one or two words, which a few keys can largely fill, so a
    // negative is not demanded of them.
    if (c.m >= 1000) {
      EXPECT_GT(negatives, 0u);
    }
    EXPECT_EQ(f.insert_count, c.n);
    EXPECT_EQ(f.query_count, c.n + 3000);
  }
}

// Keys of other lengths than KEY_LEN take the general path.
TEST(OneMemFilter, OtherKeyLengths) {
  const uint32_t m = 5000, k = 6;
  const std::vector<unsigned char> bytes(40, 0xA7);
  // The longest length equals the 40 bytes of the buffer. Length 0 reads no byte but still selects
  // a word and bits.
  for (const uint32_t len : {0u, 1u, 12u, 14u, 25u, 40u}) {
    OneMemFilter f(m, k);
    const Expected e = expected_of(bytes.data(), len, m, k);
    EXPECT_EQ(f.query(bytes.data(), len), 0) << "len " << len;
    f.insert(bytes.data(), len);
    // The full comparison also catches a bit set in a word other than the selected one.
    for (uint32_t w = 0; w < m / 64 + 1; ++w) ASSERT_EQ(f.words[w], w == e.word ? e.mask : 0) << "len " << len;
    EXPECT_EQ(f.query(bytes.data(), len), 1) << "len " << len;
  }
}

// A key whose bit hash objects share bit numbers sets fewer than k bits.
TEST(OneMemFilter, SharedBitNumbersSetOneBit) {
  uint32_t shared = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    OneMemFilter f(23003, 12);
    const Key a = key_of(i);
    const Expected e = expected_of(a, 23003, 12);
    // With 12 evenly spread bit numbers out of 64, about two keys in three have a repeat, so 20
    // keys are enough to meet one.
    const int distinct = __builtin_popcountll(e.mask);
    shared += distinct < 12;
    f.insert(a.data(), KEY_LEN);
    EXPECT_EQ(__builtin_popcountll(f.words[e.word]), distinct) << "key " << i;
    EXPECT_EQ(f.query(a.data(), KEY_LEN), 1);
  }
  EXPECT_GT(shared, 0u) << "no key with a shared bit number among those tried";
}

// A word with every bit set but one of the key's: the query answers 0
// whichever bit hash object's bit is missing, the last one included.
TEST(OneMemFilter, EveryBitIsTested) {
  const uint32_t m = 23003, k = 8;
  for (uint32_t i = 0; i < 5; ++i) {
    const Key q = key_of(100 + i);
    const Expected e = expected_of(q, m, k);
    OneMemFilter f(m, k);
    EXPECT_EQ(f.query(q.data(), KEY_LEN), 0) << "empty filter";
    f.words[e.word] = e.mask;
    EXPECT_EQ(f.query(q.data(), KEY_LEN), 1) << "exactly the key's bits";
    for (uint32_t j = 0; j < k; ++j) {
      // If two hash objects share this bit number, both find their bit clear; the answer is 0
      // either way.
      f.words[e.word] = ~(0x8000000000000000ull >> e.bits[j]);
      EXPECT_EQ(f.query(q.data(), KEY_LEN), 0) << "bit of hash object " << j << " clear";
    }
  }
}

}  // namespace

}  // namespace filter_bench
