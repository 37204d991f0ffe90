/*
 * Pins the classic string hashes to fixed values for the empty key and for "abc", so that a change
 * in a start value, multiplier or order of steps shows. Further tests cover properties that such
 * tables can miss: signed tail bytes, a bounded result range and single-byte keys.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hashes/classic_hashes.h"
#include "known_value.h"

namespace filter_bench {

namespace {

TEST(ClassicHashes, EmptyKey) {
  expect_known_values({
      {HASH_ROW(ap_hash), {}, 0},
      {HASH_ROW(bkdr_hash), {}, 0},
      {HASH_ROW(rotate_hash), {}, 1315423911u},
      {HASH_ROW(djb_hash), {}, 5381},
      {HASH_ROW(fnv_hash), {}, 0},
      {HASH_ROW(superfast_hash), {}, 0},
      {HASH_ROW(js_hash), {}, 1315423911u},
      {HASH_ROW(oaat_hash), {}, 0},
      {HASH_ROW(mul19_hash), {}, 0},
      {HASH_ROW(elf_hash), {}, 0},
      {HASH_ROW(rs_hash), {}, 0},
      {HASH_ROW(sdbm_hash), {}, 0},
      {HASH_ROW(mul33_720_hash), {}, 0},
      {HASH_ROW(mul5_hash), {}, 0},
      {HASH_ROW(mul33_hash), {}, 0},
  });
}

// Some rows can be followed by hand: mul5_hash gives (97 * 5 + 98) * 5 + 99 = 3014 = 0xBC6.
TEST(ClassicHashes, Abc) {
  const auto abc = text("abc");
  expect_known_values({
      {HASH_ROW(ap_hash), abc, 0x1E7896E3u},
      {HASH_ROW(bkdr_hash), abc, 0x001998F2u},
      {HASH_ROW(rotate_hash), abc, 0xE3522F10u},
      {HASH_ROW(djb_hash), abc, 0x0B885C8Bu},
      {HASH_ROW(fnv_hash), abc, 0x84F09160u},
      {HASH_ROW(superfast_hash), abc, 0xD2BE198Au},
      {HASH_ROW(js_hash), abc, 0x1A9B17A1u},
      {HASH_ROW(oaat_hash), abc, 0xED131F5Bu},
      {HASH_ROW(mul19_hash), abc, 0x00009072u},
      {HASH_ROW(elf_hash), abc, 0x00006783u},
      {HASH_ROW(rs_hash), abc, 0xB1012AACu},
      {HASH_ROW(sdbm_hash), abc, 0x3025F862u},
      {HASH_ROW(mul33_720_hash), abc, 0x000E0016u},
      {HASH_ROW(mul5_hash), abc, 0x00000BC6u},
      {HASH_ROW(mul33_hash), abc, 0x0001A9A6u},
  });
}

// In the first row the length 1 plus the signed byte -1 is 0, which the later shifts and additions
// keep at 0; an unsigned 255 would not cancel.
TEST(SuperFastHash, TailByteIsSigned) {
  expect_known_values({
      {"0xFF enters as -1", superfast_hash, raw({0xFF}), 0},
      {"unit 0xFFFE, then -128", superfast_hash, raw({0xFE, 0xFF, 0x80}), 0x00C7FEB3u},
  });
}

// The bound is 2^28. The fixed seed makes the 2000 keys, of 0 to 63 bytes, the same in each run.
TEST(ElfHash, TopNibbleAlwaysClear) {
  std::mt19937 rng(7);
  std::vector<unsigned char> key;
  for (int n = 0; n < 2000; ++n) {
    key.resize(rng() % 64);
    for (auto& b : key) b = static_cast<unsigned char>(rng());
    ASSERT_LT(elf_hash(key.data(), static_cast<uint32_t>(key.size())), 0x10000000u);
  }
}

// Multiplying a zero start value changes nothing, so the xor leaves the byte itself.
TEST(FnvHash, SingleByteIsTheByte) {
  for (uint32_t c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_EQ(fnv_hash(&b, 1), c);
  }
}

TEST(IntMixHash, KnownValues) {
  EXPECT_EQ(int_mix_hash(0), 0xC0A9496Au);
  EXPECT_EQ(int_mix_hash(1), 0x27922C9Du);
  EXPECT_EQ(int_mix_hash(0xFFFFFFFFu), 0x70F499D3u);
}

}  // namespace

}  // namespace filter_bench
