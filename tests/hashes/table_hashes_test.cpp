/*
 * Pins crc32_hash and table_hash by stored values for short keys, and the tables crctab and box by
 * selected entries. The tables are read directly, so a damaged entry can show even where no short
 * key reaches it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "hashes/hash_tables.h"
#include "hashes/table_hashes.h"
#include "known_value.h"

namespace filter_bench {

namespace {

TEST(Crc32Hash, KnownValues) {
  expect_known_values({
      {"empty", crc32_hash, {}, 0},
      {"check value 1..9", crc32_hash, text("123456789"), 0xCBF43926u},
      {"abc", crc32_hash, text("abc"), 0x352441C2u},
      {"0x00", crc32_hash, raw({0x00}), 0xD202EF8Du},
      {"0xFF", crc32_hash, raw({0xFF}), 0xFF000000u},
  });
}

TEST(Crc32Hash, TableEntries) {
  using hash_tables::crctab;
  EXPECT_EQ(crctab[0], 0u);
  EXPECT_EQ(crctab[1], 0x77073096u);
  // Index 128 has just its top bit set, which reaches the bottom after seven shifts; the eighth
  // step then leaves the reflected CRC-32 polynomial itself.
  EXPECT_EQ(crctab[128], 0xEDB88320u);
  EXPECT_EQ(crctab[255], 0x2D02EF8Du);
}

TEST(TableHash, KnownValues) {
  expect_known_values({
      {"empty", table_hash, {}, 0},
      {"0x00", table_hash, raw({0x00}), 0xDFBA48A5u},
      {"0xFF", table_hash, raw({0xFF}), 0xD1CD451Eu},
      {"0x00 0x01", table_hash, raw({0x00, 0x01}), 0x820B826Au},
  });
}

TEST(TableHash, BoxHasGivenEndsAndDistinctEntries) {
  using hash_tables::box;
  const uint32_t head[] = {0xF53E1837u, 0x5F14C86Bu, 0x9EE3964Cu, 0xFA796D53u};
  const uint32_t tail[] = {0x3C034CBAu, 0xACDA62FCu, 0x11923B8Bu, 0x45EF170Au};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(box[i], head[i]) << "entry " << i;
    EXPECT_EQ(box[252 + i], tail[i]) << "entry " << 252 + i;
  }
  // Sorting a copy leaves the table alone and brings equal entries together, the only place where
  // adjacent_find can see them.
  auto sorted = box;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace

}  // namespace filter_bench
