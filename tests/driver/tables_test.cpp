// The shipped tables and console texts as users and the report rely on
// them, pinned here once: the other tests take them from the driver's
// headers, so a changed word, file, series or text fails only here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "driver/console_texts.h"
#include "driver/experiment.h"
#include "driver/sweeps.h"
#include "driver/variants.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"
#include "tests/filters/filter_types.h"

namespace filter_bench {

namespace {

// Rows are compared by position, so the order of the table is pinned along with its contents.
TEST(Tables, VariantRows) {
  struct Row {
    std::string word;
    KHandedOver k;
    std::string speed, memory, fp;  // memory empty: none
    Experiment experiment, per_key_experiment;
  };
  const Row want[] = {
      {"bf", KHandedOver::Same, "query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat",
       &run_experiment<BloomFilter>, &run_experiment<PerKey<BloomFilter>>},
      {"onemem", KHandedOver::Same, "query_speed_onemem.stat", "", "fp_onemem.stat", &run_experiment<OneMemFilter>,
       &run_experiment<PerKey<OneMemFilter>>},
      {"twinbit", KHandedOver::Half, "query_speed_twinBit.stat", "memory_access_twinBit.stat", "fp_twinBit.stat",
       &run_experiment<TwinBitFilter>, &run_experiment<PerKey<TwinBitFilter>>},
  };
  // A differing row count ends the test here, before the loop could index past the shorter table.
  ASSERT_EQ(variants().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Variant& got = variants()[i];
    SCOPED_TRACE(want[i].word);
    EXPECT_EQ(got.command_word, want[i].word);
    EXPECT_EQ(got.k_handed_over, want[i].k);
    EXPECT_EQ(got.query_speed_file, want[i].speed);
    // A row without a memory file holds a null pointer, mapped to "" to compare with the empty
    // string in want.
    EXPECT_EQ(got.memory_access_file == nullptr ? "" : got.memory_access_file, want[i].memory);
    EXPECT_EQ(got.false_positive_file, want[i].fp);
    EXPECT_EQ(got.experiment, want[i].experiment);
    EXPECT_EQ(got.per_key_experiment, want[i].per_key_experiment);
    // Compares addresses: the lookup must return the table's own row, not a copy, and a second row
    // with the same word must not come first.
    EXPECT_EQ(find_variant(variants(), want[i].word), &got);
  }
  // Half is integer division, so an odd k rounds down: 7 / 2 = 3.
  EXPECT_EQ(variants()[2].handed_k(7), 3u);
  EXPECT_EQ(variants()[0].handed_k(7), 7u);
  // Words match exactly: other case, a trailing space, a prefix and the empty word all find
  // nothing.
  for (const char* word : {"BF", "bf ", "", "Onemem", "twin"}) EXPECT_EQ(find_variant(variants(), word), nullptr);
}

// The experiment of each filter the typed filter tests run over.
template <class... Filters>
std::vector<std::pair<Experiment, std::string>> typed_experiments(FilterList<Filters...>) {
  return {{&run_experiment<Filters>, FilterTraits<Filters>::NAME}...};
}

// A variant's filter is the one its experiment runs: it must be among the
// filters of the typed tests (TypedFilters in tests/filters/filter_types.h),
// so that no variant is measured whose filter those tests never ran.
TEST(Tables, EveryVariantFilterIsTyped) {
  const auto typed = typed_experiments(TypedFilters{});
  for (const Variant& row : variants()) {
    const auto found = std::find_if(typed.begin(), typed.end(), [&](const auto& t) { return t.first == row.experiment; });
    if (found == typed.end()) {
      ADD_FAILURE() << "variant \"" << row.command_word << "\": its filter is not in TypedFilters "
                    << "(tests/filters/filter_types.h), so the typed filter tests never ran over it";
    } else {
      EXPECT_EQ(found->second, row.command_word) << "the typed tests name the filter of variant " << row.command_word;
    }
  }
}

TEST(Tables, SweepRows) {
  struct Row {
    std::string word;
    uint32_t first, step, last, m, n, k;
    decltype(Sweep::run) run;
  };
  // Both ends belong to the series: m takes (44803 - 32003) / 640 + 1 = 21 values, n takes 51 and
  // k takes 7. The 0 in each row stands in the column of the parameter being swept.
  const Row want[] = {
      {"m", 32003, 640, 44803, 0, 4000, 6, &sweep_m},
      {"n", 1000, 20, 2000, 22003, 0, 8, &sweep_n},
      {"k", 4, 2, 16, 23003, 2000, 0, &sweep_k},
  };
  ASSERT_EQ(sweeps().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const Sweep& got = sweeps()[i];
    const Row& w = want[i];
    SCOPED_TRACE(w.word);
    EXPECT_EQ(got.word, w.word);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    EXPECT_EQ((std::array{got.first, got.step, got.last}), (std::array{w.first, w.step, w.last}));
    // The swept parameter's fixed value is not read.
    EXPECT_EQ(got.run == &sweep_m ? 0 : got.m, w.m);
    EXPECT_EQ(got.run == &sweep_n ? 0 : got.n, w.n);
    EXPECT_EQ(got.run == &sweep_k ? 0 : got.k, w.k);
    EXPECT_EQ(got.run, w.run);
    EXPECT_EQ(find_sweep(sweeps(), w.word), &got);
  }
  for (const char* word : {"M", "x", "", "mn", "k "}) EXPECT_EQ(find_sweep(sweeps(), word), nullptr);
}

// Most of these are printf formats, so the number and type of their placeholders must agree with
// the arguments of the calls that print them.
TEST(Tables, ConsoleTexts) {
  EXPECT_STREQ(OPEN_FAILED_TEXT, "open file %s failed!\n");
  EXPECT_STREQ(LOADING_TEXT, "\nstart to build BFs, please wait...\n");
  EXPECT_STREQ(MALLOC_FAILED_TEXT, "malloc memory failed!");
  // The carriage return moves back to the start of the line, so each figure overwrites the last;
  // %% prints one percent sign, as in "\r0.01%".
  EXPECT_STREQ(PROGRESS_TEXT, "\r%.2f%%");
  EXPECT_STREQ(SET_FAILED_TEXT, "set reads failed! Please have a check!\n");
  EXPECT_STREQ(QUERY_SPEED_TEXT, "Starting to test query speed:%d,%d,%d\n");
  EXPECT_STREQ(FP_RATE_TEXT, "Starting to test FP rate:%d,%d,%d\n");
  EXPECT_STREQ(CLOSING_TEXT, "Congrats! Mission -%s  changing %s Complete! Press any key to continue...");
}

}  // namespace

}  // namespace filter_bench
