// What a mode holds at once, and a build that runs out of memory anyway.
#include "scale/memory_needs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "scale/options.h"

namespace {

using namespace filter_bench::scale;

const Variant& row_of(const char* name) {
  const Variant* v = find_variant(name);
  EXPECT_NE(v, nullptr) << name;
  return *v;
}

Planned cell(const char* variant, uint32_t m, uint32_t n, uint32_t filters, uint64_t floor_bytes) {
  return {&row_of(variant), Job{"sizes", m, n, 6, filters, {Pick::single}, {Timing::independent}, 1000, 1},
          floor_bytes};
}

// Each size's floor counts once beside all of its cells; many filters count
// their objects as well as their arrays; the sizes go largest first, packed
// within half of --build-memory.
TEST(ScaleMemoryNeeds, GroupsCountFloorsOnceAndObjectsOfManyFilters) {
  const uint64_t big = uint64_t{1} << 27, small = uint64_t{1} << 20;  // bytes
  const std::vector<Planned> plan = {
      cell("bf", 8 * small, 800000, 1, small), cell("bf", 8 * big, 100, 1, big),
      cell("onemem", 8 * big, 100, 1, big), cell("onemem", 8 * small, 800000, 1, small)};
  const std::vector<Group> groups = plan_groups(plan, 4 * big);
  ASSERT_EQ(groups.size(), 2u) << "the large size alone passes half the budget";
  EXPECT_EQ(groups[0].sizes, std::vector<uint64_t>{big});
  EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(groups[0].floors, big);
  const uint64_t objects = row_of("bf").object_bytes + row_of("onemem").object_bytes;
  EXPECT_EQ(groups[0].built, row_of("bf").bytes_for(8 * big, 100) + row_of("onemem").bytes_for(8 * big, 100) + objects);
  EXPECT_EQ(groups[0].largest_build, 0u) << "both fill their arrays in place";
  EXPECT_EQ(groups[1].members, (std::vector<std::size_t>{0, 3}));

  // 100,000 filters of 8 bytes: their objects outweigh their arrays.
  const std::vector<Planned> many = {cell("bf", 64, 1, 100000, 800000)};
  const Group g = plan_groups(many, uint64_t{1} << 40).front();
  EXPECT_EQ(g.built, (row_of("bf").bytes_for(64, 1) + row_of("bf").object_bytes) * 100000);
  EXPECT_GT(row_of("bf").object_bytes, row_of("bf").bytes_for(64, 1));
  EXPECT_EQ(g.held(), g.built + 800000);
}

// A cell built from all its keys at once holds them until built: the
// largest such build is the group's peak beyond what it keeps.
TEST(ScaleMemoryNeeds, ABuildFromAllKeysAddsItsCopyToThePeak) {
  const Variant* leveldb = find_variant("leveldb");
  if (leveldb == nullptr) GTEST_SKIP() << "built without libleveldb-dev: every filter here fills in place";
  // 12.5 MB: past FP_SPREAD_MAX_BYTES, built once.
  Planned p{leveldb, Job{"sizes", 100000000, 1000000, 0, 1, {Pick::single}, {Timing::independent}, 1000, 1}, 12500000};
  const Group g = plan_groups(std::vector<Planned>{p}, uint64_t{1} << 40).front();
  EXPECT_EQ(g.largest_build, uint64_t{leveldb->held_bytes_per_key + leveldb->build_bytes_per_key} * 1000000);
  EXPECT_EQ(g.peak(), g.held() + g.largest_build);
}

// A build that runs out of memory ends the group with one line naming the
// variant, the size and the options to lower; the builds after it do not
// start, and no cell is kept.
TEST(ScaleMemoryNeeds, ABuildThatRunsOutOfMemoryIsNamed) {
  const std::vector<Planned> plan = {cell("bf", 1 << 20, 1000, 1, 1 << 17), cell("onemem", 1 << 20, 1000, 1, 1 << 17),
                                     cell("twinbit", 1 << 20, 1000, 1, 1 << 17)};
  const Group group = plan_groups(plan, uint64_t{1} << 30).front();
  ASSERT_EQ(group.members.size(), 3u);
  std::vector<std::unique_ptr<Cell>> cells;
  std::atomic<int> builds{0};
  const std::string line = build_group(mode_row(Mode::sizes), plan, group, 1, uint64_t{1} << 30,
                                       [&](const Planned& p) -> std::unique_ptr<Cell> {
                                         ++builds;
                                         if (std::string(p.variant->name) == "onemem") throw std::bad_alloc();
                                         return nullptr;
                                       },
                                       cells);
  EXPECT_EQ(line,
            "out of memory building onemem sizes m = 1048576 (" + byte_text(cell_memory(plan[1]).building) +
                "); lower --max-bits or --build-memory, or give fewer --variants");
  EXPECT_TRUE(cells.empty());
  EXPECT_LT(builds.load(), 3) << "one thread, the failing build not last: what follows it is skipped";

  const std::string fine = build_group(mode_row(Mode::many), plan, group, 2, uint64_t{1} << 30,
                                       [&](const Planned&) { return std::unique_ptr<Cell>(); }, cells);
  EXPECT_EQ(fine, "");
  EXPECT_EQ(cells.size(), 3u);
}

TEST(ScaleMemoryNeeds, ByteText) {
  EXPECT_EQ(byte_text(1000), "1000 B");
  EXPECT_EQ(byte_text(1536), "1.5 KiB");
  EXPECT_EQ(byte_text(uint64_t{13} << 28), "3.25 GiB");
  EXPECT_EQ(byte_text(uint64_t{1} << 36), "64 GiB");
}

}  // namespace
