#include "scale/build_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace scale = filter_bench::scale;

namespace {

using scale::BuildItem;

// Runs the schedule with builds that take a little while, and records what
// was held at once: the budget holds (except an item alone), every item is
// built once, and items that fit together do build side by side.
struct Watch {
  uint64_t held = 0, most = 0;
  std::size_t running = 0, most_running = 0;
  std::vector<int> built;
  std::vector<bool> over_budget_with_others;
};

Watch run(const std::vector<BuildItem>& items, uint32_t threads, uint64_t budget) {
  Watch w;
  std::mutex mutex;
  w.built.assign(items.size(), 0);
  scale::build_within(items, threads, budget, [&](std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      w.held += items[i].building;
      ++w.running;
      w.most = std::max(w.most, w.held);
      w.most_running = std::max(w.most_running, w.running);
      if (w.held > budget && w.running > 1) w.over_budget_with_others.push_back(true);
      ++w.built[i];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex);
    w.held -= items[i].building - items[i].built;
    --w.running;
  });
  return w;
}

TEST(BuildSchedule, HoldsTheBudget) {
  // Two large builds that each need most of the budget, many small ones.
  std::vector<BuildItem> items = {{70, 10}, {80, 10}};
  for (int i = 0; i < 12; ++i) items.push_back({5, 5});
  const Watch w = run(items, 4, 100);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(w.built[i], 1) << i;
  EXPECT_TRUE(w.over_budget_with_others.empty());
  EXPECT_LE(w.most, 100u);
  EXPECT_GT(w.most_running, 1u);  // the small ones went side by side
}

TEST(BuildSchedule, AnItemPastTheBudgetBuildsAlone) {
  const Watch w = run({{500, 50}, {10, 10}, {10, 10}}, 3, 100);
  EXPECT_EQ(w.built, (std::vector<int>{1, 1, 1}));
  EXPECT_TRUE(w.over_budget_with_others.empty());
  EXPECT_EQ(w.most, 500u);
}

// Among items of one size the slow ones start first: with one thread the
// order of the builds shows it.
TEST(BuildSchedule, SlowItemsOfEqualSizeStartFirst) {
  std::vector<std::size_t> order;
  scale::build_within(std::vector<BuildItem>{{10, 10, false}, {10, 10, true}, {50, 5, false}, {10, 10, true}}, 1,
                      100, [&](std::size_t i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{2, 1, 3, 0}));
}

TEST(BuildSchedule, NothingToBuild) {
  const Watch w = run({}, 4, 100);
  EXPECT_TRUE(w.built.empty());
}

// Sizes timed together: consecutive sizes while their bytes fit, a size
// larger than the budget alone, and no size lost or repeated.
TEST(GroupSizes, PacksConsecutiveSizesWithinTheBudget) {
  using Sizes = std::vector<std::pair<uint64_t, uint64_t>>;
  using Groups = std::vector<std::vector<uint64_t>>;
  struct Case {
    Sizes sizes;
    uint64_t budget;
    Groups groups;
  };
  const Case cases[] = {
      {{}, 100, {}},
      {{{4, 60}, {3, 30}, {2, 10}, {1, 5}}, 100, {{4, 3, 2}, {1}}},
      {{{4, 60}, {3, 30}, {2, 10}, {1, 5}}, 1000, {{4, 3, 2, 1}}},
      {{{4, 500}, {3, 30}, {2, 10}}, 100, {{4}, {3, 2}}},
      {{{4, 50}, {3, 500}, {2, 10}}, 100, {{4}, {3}, {2}}},
      {{{4, 100}, {3, 100}}, 100, {{4}, {3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scale::group_sizes(c.sizes, c.budget), c.groups) << c.budget;
}

}  // namespace
