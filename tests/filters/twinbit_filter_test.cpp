#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/key_len.h"
#include "filters/twinbit_filter.h"
#include "filters/internal/twinbit_layout.h"

namespace filter_bench {

namespace {

using Key = std::array<unsigned char, KEY_LEN>;

// The first four bytes hold i in little-endian order, so different i give different keys. For i =
// 500 they are 0xF4, 0x01, 0, 0, and byte 12 is 0xBC, the low byte of 500 * 91 = 45500. KEY_LEN
// must be at least 13.
Key key_of(uint32_t i) {
  Key k{};
  for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
  k[5] = 0x3C;
  k[12] = static_cast<unsigned char>(i * 91u);
  return k;
}

// Words and bits of a key, computed with plain % from hash objects of our own.
struct Probe {
  uint32_t word, p, q;
};

std::vector<Probe> probes_of(const unsigned char* key, uint32_t len, uint32_t m, uint32_t k) {
  SeededHash off;
  off.initialize(k);
  // Index k lies one past the probe hashes 0 to k - 1. The offset is 1 to 63, never 0, so the two
  // bits of a probe always differ.
  const uint32_t o = off.hash(key, len) % 63 + 1;
  std::vector<Probe> probes;
  for (uint32_t i = 0; i < k; ++i) {
    SeededHash h;
    h.initialize(i);
    const uint32_t v = h.hash(key, len);
    // One value gives both word and first bit: m = 1000 makes 16 words, so v = 130 picks word 2
    // and bit 2, and o = 63 puts the second bit at 65 % 64 = 1.
    probes.push_back({v % (m / 64 + 1), v % 64, (v % 64 + o) % 64});
  }
  return probes;
}

std::vector<Probe> probes_of(const Key& key, uint32_t m, uint32_t k) { return probes_of(key.data(), KEY_LEN, m, k); }

uint64_t bit(uint32_t n) { return uint64_t{1} << n; }

TEST(TwinBitLayout, WordsBitsAndOffset) {
  struct SizeCase { uint32_t m, words; };
  // An exact multiple of 64 still gets one word more, so 64 gives 2, and m = 0 keeps one word to
  // probe.
  for (const SizeCase c : {SizeCase{0, 1}, {1, 1}, {63, 1}, {64, 2}, {128, 3}, {23003, 360}})
    EXPECT_EQ(twinbit::word_count(c.m), c.words) << "m = " << c.m;

  struct WordCase { uint32_t value, words, word; };
  for (const WordCase c : {WordCase{0xFFFFFFFFu, 360, 255}, {360, 360, 0}, {0xFFFFFFFFu, 1, 0}, {0xFFFFFFFFu, 2, 1}})
    EXPECT_EQ(twinbit::word_index(c.value, FastMod(c.words)), c.word) << c.value << " over " << c.words;

  struct BitCase { uint32_t value, bit; uint64_t mask; };
  for (const BitCase c : {BitCase{0xFFFFFFFFu, 63, 0x8000000000000000ull}, {0, 0, 1}, {64, 0, 1},
                          {0xFFFFFFC0u, 0, 1}, {1, 1, 2}, {0x80000021u, 33, 0x200000000ull}}) {
    EXPECT_EQ(twinbit::first_bit(c.value), c.bit) << c.value;
    EXPECT_EQ(twinbit::bit_mask(c.bit), c.mask) << c.bit;
  }

  struct OffsetCase { uint32_t value, offset; };
  // 0xFFFFFFFF leaves 3 modulo 63, hence offset 4; 62 and 125 both leave 62 and reach the upper
  // end, 63.
  for (const OffsetCase c : {OffsetCase{0xFFFFFFFFu, 4}, {0, 1}, {62, 63}, {63, 1}, {125, 63}, {0x80000000u, 3}})
    EXPECT_EQ(twinbit::offset(c.value), c.offset) << c.value;

  struct SecondCase { uint32_t p, o, q; };
  for (const SecondCase c : {SecondCase{60, 10, 6}, {0, 63, 63}, {63, 1, 0}, {1, 63, 0}, {5, 1, 6}, {63, 63, 62}})
    EXPECT_EQ(twinbit::second_bit(c.p, c.o), c.q) << c.p << " + " << c.o;
}

// Entries 0 to k get prime indices 0 to k; entry k serves for the offset.
TEST(TwinBitFilter, HashObjectIndices) {
  for (const uint32_t k : {0u, 1u, 4u, 99u}) {
    const TwinBitFilter f(1000, k);
    for (uint32_t i = 0; i < MAX_HASHES; ++i) ASSERT_EQ(f.hashes[i].prime_index, i <= k ? i : 0) << "k = " << k;
  }
}

// The filter's words match the plain model after the inserts; every
// inserted key answers 1 with k accesses, every other key answers and counts
// what the model says. m = 0 and 63 put every probe in word 0, so hash
// objects that share a word must both leave their bits.
TEST(TwinBitFilter, MatchesModel) {
  struct Case { uint32_t m, k, n; };
  for (const Case c : {Case{0, 3, 6}, {63, 2, 8}, {64, 4, 12}, {1000, 5, 60}, {23003, 2, 2000},
                       {23003, 4, 2000}, {23003, 8, 2000}, {20000, 99, 40}}) {
    SCOPED_TRACE(testing::Message() << "m = " << c.m << ", k = " << c.k);
    const uint32_t W = c.m / 64 + 1;
    TwinBitFilter f(c.m, c.k);
    std::vector<uint64_t> model(W, 0);
    for (uint32_t i = 0; i < c.n; ++i) {
      const Key a = key_of(i);
      for (const Probe& p : probes_of(a, c.m, c.k)) model[p.word] |= bit(p.p) | bit(p.q);
      ASSERT_EQ(f.insert(a.data(), KEY_LEN), 1);
    }
    for (uint32_t w = 0; w < W; ++w) ASSERT_EQ(f.words[w], model[w]) << "word " << w;
    for (uint32_t i = 0; i < c.n; ++i) {
      const Key a = key_of(i);
      ASSERT_EQ(f.query(a.data(), KEY_LEN), 1) << "inserted key " << i;
    }
    EXPECT_EQ(f.access_count, c.n * c.k);
    uint32_t accesses = f.access_count, negatives = 0;
    // These keys were never inserted, yet bits of other keys may cover theirs, so the expected
    // answer comes from the model and is not simply 0.
    for (uint32_t i = c.n; i < c.n + 3000; ++i) {
      const Key q = key_of(i);
      int answer = 1;
      for (const Probe& p : probes_of(q, c.m, c.k)) {
        // Counted before the bits are tested, because the word that ends a query has been read
        // too.
        ++accesses;
        if ((model[p.word] & bit(p.p)) == 0 || (model[p.word] & bit(p.q)) == 0) {
          answer = 0;
          break;
        }
      }
      negatives += answer == 0;
      ASSERT_EQ(f.query(q.data(), KEY_LEN), answer) << "key " << i;
      ASSERT_EQ(f.access_count, accesses) << "key " << i;
    }
    if (c.m >= 1000) {
      EXPECT_GT(negatives, 0u);
    }
    EXPECT_EQ(f.insert_count, c.n);
    EXPECT_EQ(f.query_count, c.n + 3000);
  }
}

// Every word all ones except one bit of the key: the query stops in the word
// that lacks it, whichever of the two bits it is, and counts the words read.
TEST(TwinBitFilter, StopsInFirstWordWithAClearBit) {
  const uint32_t m = 23003, k = 4;
  const Key q = key_of(777);
  const std::vector<Probe> probes = probes_of(q, m, k);
  // Two probes in one word could share the cleared bit; the query would then stop at the earlier
  // probe and the expected access counts below would be wrong.
  for (uint32_t i = 0; i < k; ++i)
    for (uint32_t j = 0; j < i; ++j) ASSERT_NE(probes[i].word, probes[j].word) << "pick a key with distinct words";

  struct Case { uint32_t probe; bool first; uint32_t accesses; };
  for (const Case c : {Case{0, true, 1}, {0, false, 1}, {1, true, 2}, {1, false, 2}, {3, true, 4}, {3, false, 4}}) {
    TwinBitFilter f(m, k);
    for (uint32_t w = 0; w < twinbit::word_count(m); ++w) f.words[w] = ~uint64_t{0};
    const Probe& p = probes[c.probe];
    f.words[p.word] &= ~bit(c.first ? p.p : p.q);
    EXPECT_EQ(f.query(q.data(), KEY_LEN), 0) << "probe " << c.probe << (c.first ? " bit p" : " bit q");
    EXPECT_EQ(f.access_count, c.accesses) << "probe " << c.probe << (c.first ? " bit p" : " bit q");
  }
  TwinBitFilter f(m, k);
  EXPECT_EQ(f.query(q.data(), KEY_LEN), 0) << "empty filter";
  EXPECT_EQ(f.access_count, 1u);
}

// Keys of other lengths than KEY_LEN take the general path.
TEST(TwinBitFilter, OtherKeyLengths) {
  const uint32_t m = 5000, k = 3;
  const std::vector<unsigned char> bytes(40, 0xA7);
  for (const uint32_t len : {0u, 1u, 12u, 14u, 25u, 40u}) {
    TwinBitFilter f(m, k);
    std::vector<uint64_t> model(m / 64 + 1, 0);
    for (const Probe& p : probes_of(bytes.data(), len, m, k)) model[p.word] |= bit(p.p) | bit(p.q);
    EXPECT_EQ(f.query(bytes.data(), len), 0) << "len " << len;
    f.insert(bytes.data(), len);
    for (uint32_t w = 0; w < m / 64 + 1; ++w) ASSERT_EQ(f.words[w], model[w]) << "len " << len;
    EXPECT_EQ(f.query(bytes.data(), len), 1) << "len " << len;
    // The query on the empty filter stopped after one word and the one after the insert read all
    // k, so the total is 1 + 3 = 4.
    EXPECT_EQ(f.access_count, 1u + k) << "len " << len;
  }
}

}  // namespace

}  // namespace filter_bench
