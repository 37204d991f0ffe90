/*
 * Draws batches of slots from a query stream and checks each slot's key, present flag and filter
 * against a map of inserted keys built from the same layout. Absent keys must miss that map, and
 * present keys must map to the filter they ask. The filter picks are judged by how often each
 * filter is hit over many slots.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scale/query_stream.h"

namespace keygen = filter_bench::keygen;
namespace scale = filter_bench::scale;

namespace {

using scale::KeyLayout;
using scale::Mix;
using scale::Pick;
using scale::QueryStream;
using scale::Slot;

std::string bytes_of(const keygen::FlowKey& key) { return std::string(key.begin(), key.end()); }

// The seed is fixed at 99, so two draws with the same layout, mix and pick differ only by their
// offset.
std::vector<Slot> draw(const KeyLayout& layout, Mix mix, Pick pick, std::size_t count, uint64_t offset = 0) {
  QueryStream stream(layout, mix, pick, 99, offset);
  std::vector<Slot> slots(count);
  stream.fill(slots.data(), count);
  return slots;
}

// Every inserted key of every filter, and the filter it belongs to.
std::map<std::string, uint32_t> inserted_keys(const KeyLayout& layout) {
  // emplace keeps the first owner of a repeated key, so a duplicate leaves the map smaller than
  // filters * keys_per_filter.
  std::map<std::string, uint32_t> keys;
  for (uint32_t f = 0; f < layout.filters; ++f)
    for (uint32_t j = 0; j < layout.keys_per_filter; ++j)
      keys.emplace(bytes_of(layout.key(layout.inserted_index(f, j))), f);
  return keys;
}

TEST(KeyStream, InsertedAndAbsentRangesAreDistinct) {
  const KeyLayout layout{keygen::DEFAULT_SEED, 7, 3000};
  const auto inserted = inserted_keys(layout);
  ASSERT_EQ(inserted.size(), 7u * 3000);  // no two inserted keys alike
  std::set<std::string> absent;
  // Two streams with the offsets the runs give them ask different keys.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{1} << 40})
    for (const Slot& s : draw(layout, Mix::negative, Pick::uniform, 20000, offset)) {
      EXPECT_FALSE(s.present);
      EXPECT_EQ(inserted.count(bytes_of(s.key)), 0u);
      absent.insert(bytes_of(s.key));
    }
  // 2 streams of 20,000 slots: a key repeated within one stream or shared by both would make the
  // set smaller.
  EXPECT_EQ(absent.size(), 40000u);
}

TEST(KeyStream, PresentKeysBelongToTheFilterTheyAsk) {
  const KeyLayout layout{keygen::DEFAULT_SEED, 5, 1000};
  const auto inserted = inserted_keys(layout);
  std::size_t present = 0;
  for (const Mix mix : {Mix::positive, Mix::mixed}) {
    for (const Slot& s : draw(layout, mix, Pick::uniform, 10000)) {
      const auto it = inserted.find(bytes_of(s.key));
      EXPECT_EQ(it != inserted.end(), s.present);
      if (it != inserted.end()) {
        EXPECT_EQ(it->second, s.filter);
      }
      // With even, independent chances the 10,000 mixed slots have a standard deviation of 50, so
      // the tolerance of 300 below is six of them.
      present += s.present;
    }
  }
  // 10,000 positive and about 5,000 of the mixed ones.
  EXPECT_NEAR(static_cast<double>(present), 15000, 300);
}

TEST(KeyStream, FilterPicks) {
  const KeyLayout layout{keygen::DEFAULT_SEED, 1000, 10};
  const std::size_t count = 200000;
  std::vector<std::size_t> hits(layout.filters);
  for (const Slot& s : draw(layout, Mix::negative, Pick::skewed, count)) ++hits[s.filter];
  std::size_t hot = 0;
  for (uint32_t f = 0; f < 200; ++f) hot += hits[f];
  EXPECT_NEAR(static_cast<double>(hot) / count, 0.8, 0.01);  // 80 % to the first 20 %
  // The last filter lies in the cold 80 %: about 200,000 * 0.2 / 800 = 50 hits are expected, so
  // the skew must not starve it.
  EXPECT_GT(hits[999], 0u);

  std::fill(hits.begin(), hits.end(), 0);
  for (const Slot& s : draw(layout, Mix::negative, Pick::uniform, count)) ++hits[s.filter];
  hot = 0;
  for (uint32_t f = 0; f < 200; ++f) hot += hits[f];
  EXPECT_NEAR(static_cast<double>(hot) / count, 0.2, 0.01);

  for (const Slot& s : draw(layout, Mix::mixed, Pick::single, 1000)) EXPECT_EQ(s.filter, 0u);
}

}  // namespace
