// The rows' floors and ratios, the batched and equal-memory regimes, the
// rounds that interleave series, the peer table and filter_scale's refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "filters/filter_memory.h"
#include "scale/adapters.h"
#include "scale/csv.h"
#include "scale/floors.h"
#include "scale/fp_models.h"
#include "scale/options.h"
#include "scale/runs.h"

namespace {

using namespace filter_bench::scale;

constexpr TimingSettings QUICK{5, 0.0002, 256};

std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string item; std::getline(in, item, by);) out.push_back(item);
  if (!line.empty() && line.back() == by) out.emplace_back();
  return out;
}

// The CSV line of row as column name -> value.
std::map<std::string, std::string> columns(const Row& row) {
  const PerfCounters counters(default_counters(), false);
  RunRecord record;
  const std::vector<std::string> names = split(csv_header(counters), ',');
  const std::vector<std::string> values = split(csv_line(row, counters, record), ',');
  EXPECT_EQ(names.size(), values.size());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) out[names[i]] = values[i];
  return out;
}

Row timed_row(Timing timing) {
  Row row;
  row.mode = "sizes";
  row.variant = "bf";
  row.regime = &regime(timing);
  row.timed = true;
  row.floor_hash = FloorHash::lookup2;
  row.floor_hashes = {6, 1, 3};
  row.floors = {10, 100, 12, 3, 2.5, 1.5};  // reads 10 / 100 ns, lookup2 12 / 3 ns, XXH3 2.5 / 1.5 ns
  for (QueryFigures& f : row.mixes) {
    f.ns_median = 240;
    f.ns_min = 200;
    f.ns_max = 260;
    f.queries = 1000;
    f.accesses_per_query = 2;
  }
  return row;
}

// Each regime holds the row against its own floors: its accesses at one
// independent read each, a dependent row at least one dependent read;
// batched against the bulk hash cost. Every regime row has its case here.
TEST(ScaleFloors, EachRegimeHasItsFloorsAndRatios) {
  struct Case {
    Timing timing;
    double pos_hash, neg_memory;
  } cases[] = {{Timing::independent, 72, 20}, {Timing::dependent, 72, 100}, {Timing::batched, 18, 20}};
  ASSERT_EQ(std::size(cases), REGIME_COUNT) << "a regime without its case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(timing_name(c.timing));
    EXPECT_EQ(columns(timed_row(c.timing))["timing"], timing_name(c.timing));
    auto col = columns(timed_row(c.timing));
    EXPECT_DOUBLE_EQ(std::stod(col["pos_floor_hash_ns"]), c.pos_hash);
    EXPECT_DOUBLE_EQ(std::stod(col["neg_floor_memory_ns"]), c.neg_memory);
    EXPECT_NEAR(std::stod(col["pos_over_hash_floor"]), 240 / c.pos_hash, 1e-4);
    EXPECT_NEAR(std::stod(col["neg_over_memory_floor"]), 240 / c.neg_memory, 1e-4);
    EXPECT_NEAR(std::stod(col["pos_net_ns"]), 240 - c.pos_hash, 1e-4);
    EXPECT_NEAR(std::stod(col["pos_spread"]), 60.0 / 240, 1e-6);
    EXPECT_EQ(col["pos_binds"], c.pos_hash >= c.neg_memory ? "lookup2" : "memory");  // the same accesses
    EXPECT_EQ(col["read_dependent_ns"], "100");
  }
}

// Each row is held to the hash it computes: XXH3 rows to the XXH3 floor
// (per key or packed, by the regime), rows of a library's own hash to none;
// the binding floor names which.
TEST(ScaleFloors, EachRowHasTheFloorOfItsOwnHash) {
  struct Case {
    FloorHash hash;
    Timing timing;
    double pos_hash;  // one hash per query
    const char* binds;
  } cases[] = {{FloorHash::xxh3, Timing::independent, 2.5, "memory"},
               {FloorHash::xxh3, Timing::batched, 1.5, "memory"},
               {FloorHash::lookup2, Timing::independent, 12, "lookup2"},
               {FloorHash::none, Timing::independent, 0, "memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(floor_hash_name(c.hash)) + " " + timing_name(c.timing));
    Row row = timed_row(c.timing);
    row.floor_hash = c.hash;
    row.floor_hashes = {1, 1, 1};
    row.mixes[0].accesses_per_query = 0.5;  // a memory floor of 5 ns
    auto col = columns(row);
    EXPECT_DOUBLE_EQ(std::stod(col["pos_floor_hash_ns"]), c.pos_hash);
    EXPECT_EQ(col["floor_hash"], floor_hash_name(c.hash));
    EXPECT_EQ(col["pos_binds"], std::string(c.pos_hash > 5 ? "lookup2" : c.binds));
    EXPECT_EQ(col["xxh3_ns"], "2.5");
    EXPECT_EQ(col["xxh3_bulk_ns"], "1.5");
  }
}

// The hash floors run as series of the rounds, XXH3's beside lookup2's.
TEST(ScaleFloors, TheHashFloorsAreTimedInTheRounds) {
  HashFloor floor(QUICK);
  EXPECT_EQ(floor.series_count(), HashFloor::has_xxh3() ? 6u : 4u);
  Timed* items[] = {&floor};
  Context context;
  run_rounds(items, 5, context);
  EXPECT_GT(floor.per_key_ns(), 0);
  EXPECT_GT(floor.bulk_ns(), 0);
  if (!HashFloor::has_xxh3()) GTEST_SKIP() << "built without libxxhash-dev: no XXH3 floor";
  EXPECT_GT(floor.xxh3_ns(), 0);
  EXPECT_GT(floor.xxh3_bulk_ns(), 0);
}

// Every row takes its hash and counts from its type: the filters and the
// lookup2 peers lookup2, the XXH3 peers XXH3 (one hash per query), the
// libraries none; onemem's hashing stops after two on a negative.
TEST(ScaleFloors, TheRowsHashesComeFromTheirTypes) {
  Context context;
  context.timing = QUICK;
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    const std::string name = v.name;
    const Row row = v.run(Job{"fp", 1 << 16, 5000, v.sizes_k, 1, {}, {}, 1000, 3}, context).front();
    const bool library = name == "libbloom" || name == "leveldb";
    const bool xxh3 = name.size() > 5 && name.substr(name.size() - 5) == "_xxh3";
    EXPECT_EQ(row.floor_hash, library ? FloorHash::none : xxh3 ? FloorHash::xxh3 : FloorHash::lookup2);
    if (xxh3) {
      EXPECT_EQ(row.floor_hashes, (std::array<uint32_t, 3>{1, 1, 1}));
    }
    if (name == "rblock_onemem" || name == "onemem") {
      EXPECT_EQ(row.floor_hashes[0], row.k + 1);
      EXPECT_EQ(row.floor_hashes[1], 2u);
    }
    if (name.size() > 8 && name.substr(name.size() - 8) == "_lookup2") {
      EXPECT_EQ(row.floor_hashes[0], 2u);
    }
  }
}

// A row without an access counter takes its memory floor from the lines its
// type says a query reads: a classic layout (classic_xxh3, libbloom, LevelDB)
// all k for a present key and about two for an absent one at 10 bits per
// key, the fuse filters three whatever the answer, the blocked ones one.
// The filters count their accesses and keep one line a mix.
TEST(ScaleFloors, EachRowsMemoryFloorReadsTheLinesOfItsLayout) {
  Context context;
  context.timing = QUICK;
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    const std::string name = v.name;
    const Row row = v.run(Job{"fp", 1 << 16, 6553, v.sizes_k, 1, {}, {}, 1000, 3}, context).front();
    const bool classic = name == "classic_xxh3" || name == "libbloom" || name == "leveldb";
    if (classic) {
      EXPECT_DOUBLE_EQ(row.floor_lines[0], row.k);
      EXPECT_GT(row.floor_lines[1], 1.5);
      EXPECT_LT(row.floor_lines[1], 2.5);
      EXPECT_DOUBLE_EQ(row.floor_lines[2], (row.floor_lines[0] + row.floor_lines[1]) / 2);
    } else if (name.rfind("fuse8_", 0) == 0) {
      EXPECT_EQ(row.floor_lines, (std::array<double, 3>{3, 3, 3}));
    } else {
      EXPECT_EQ(row.floor_lines, (std::array<double, 3>{1, 1, 1}));
    }
  }
  Row row = timed_row(Timing::independent);
  row.floor_lines = {7, 2, 4.5};
  for (QueryFigures& f : row.mixes) f.accesses_per_query.reset();
  auto col = columns(row);
  EXPECT_DOUBLE_EQ(std::stod(col["pos_floor_memory_ns"]), 70);
  EXPECT_DOUBLE_EQ(std::stod(col["neg_floor_memory_ns"]), 20);
  row.mixes[0].accesses_per_query = 3;  // a counter, where there is one, wins
  EXPECT_DOUBLE_EQ(std::stod(columns(row)["pos_floor_memory_ns"]), 30);
}

TEST(ScaleFloors, APeerWithoutABatchedCallIsMarkedInEveryFigure) {
  Row row;
  row.mode = "sizes";
  row.variant = "libbloom";
  row.regime = &regime(Timing::batched);
  row.batched_call = "none";
  auto col = columns(row);
  for (const char* name : {"pos_ns", "neg_ns", "mixed_ns", "pos_net_ns", "neg_over_memory_floor"})
    EXPECT_EQ(col[name], "no_batched_call") << name;
  EXPECT_EQ(col["batched_call"], "none");
}

// Batched queries answer and count as per-key ones do, in and out of the
// run of one filter; a filter without a batched call gets an untimed row.
TEST(ScaleBatched, AnswersAndCountsAsPerKeyQueries) {
  Context context;
  context.timing = QUICK;
  for (const Variant& v : variants()) {
    for (const uint32_t filters : {1u, 7u}) {
      SCOPED_TRACE(std::string(v.name) + " x " + std::to_string(filters));
      const uint32_t m = 1 << 16, n = 6000;
      if (v.cannot_build(m, n, v.sizes_k)) continue;
      const Job job{filters > 1 ? "many" : "sizes", m, n, v.sizes_k, filters,
                    {filters > 1 ? Pick::uniform : Pick::single}, {Timing::independent, Timing::batched}, 20000, 3};
      const std::vector<Row> rows = v.run(job, context);
      ASSERT_EQ(rows.size(), 2u);
      const Row& per_key = rows[0];
      const Row& batched = rows[1];
      EXPECT_EQ(batched.regime, &regime(Timing::batched));
      if (v.batched_call[0] == '\0') {
        EXPECT_FALSE(batched.timed);
        EXPECT_EQ(batched.batched_call, "none");
        continue;
      }
      ASSERT_TRUE(batched.timed);
      EXPECT_EQ(batched.batched_call, v.batched_call);
      const QueryFigures& pos = batched.mixes[0];
      EXPECT_EQ(pos.answered_one, pos.queries);
      EXPECT_EQ(pos.present, pos.queries);
      EXPECT_EQ(pos.counted_queries, pos.queries);
      EXPECT_EQ(batched.mixes[1].present, 0u);
      EXPECT_NEAR(static_cast<double>(batched.mixes[2].present) / batched.mixes[2].queries, 0.5, 0.1);
      EXPECT_GE(batched.mixes[2].answered_one, batched.mixes[2].present);
      EXPECT_EQ(batched.mixes[2].false_negatives, 0u);
      for (std::size_t i = 0; i < 3; ++i) {
        if (per_key.mixes[i].accesses_per_query) {
          EXPECT_NEAR(*batched.mixes[i].accesses_per_query, *per_key.mixes[i].accesses_per_query, 0.1);
        }
      }
      if (filters > 1) {
        ASSERT_TRUE(per_key.metadata.has_value());
        EXPECT_GT(per_key.metadata->queries, 0u);
      }
    }
  }
}

// The k each model finds best: the argmin of its own model over 1..30; for
// the standard Bloom filter near ln 2 * bits per key; and a filter built
// with it shows no more false positives than one two hashes away.
TEST(ScaleEqualMemory, BestKIsTheModelsArgminAndMeasuresSo) {
  const uint32_t m = 1 << 18;
  for (const Variant& v : variants()) {
    if (v.fp_model == nullptr) continue;
    for (const double bpk : {8.0, 16.0}) {
      const uint32_t n = static_cast<uint32_t>(m / bpk);
      const uint32_t k = best_k(v, m, n);
      SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(bpk) + " bits per key: k " + std::to_string(k));
      for (uint32_t other = 1; other <= 30; ++other) EXPECT_LE(v.fp_model(m, n, k), v.fp_model(m, n, other));
      if (std::string(v.name) == "bf") {
        EXPECT_NEAR(k, 0.693 * bpk, 1.0);
      }
      Context context;
      context.timing = QUICK;
      auto fp_at = [&](uint32_t kk) {
        return v.run(Job{"fp", m, n, kk, 1, {}, {}, 400000, 11}, context).front().fp_rate;
      };
      const double at_best = fp_at(k);
      EXPECT_LE(at_best, fp_at(k + 2) * 1.1);
      if (k > 2) {
        EXPECT_LE(at_best, fp_at(k - 2) * 1.1);
      }
      EXPECT_NEAR(at_best, v.fp_model(m, n, k), 0.3 * v.fp_model(m, n, k) + 2e-4);
    }
  }
}

// Every series gets its warm-up and one repetition per round; the order
// changes between rounds.
TEST(ScaleRounds, EverySeriesOncePerRoundInAChangingOrder) {
  struct Recorder : Timed {
    std::vector<std::size_t>* log;
    explicit Recorder(std::vector<std::size_t>* l) : log(l) {}
    std::size_t series_count() const override { return 6; }
    void repeat(std::size_t s) override { log->push_back(s); }
    std::string label() const override { return "recorder"; }
  };
  std::vector<std::size_t> log;
  Recorder recorder(&log);
  Timed* items[] = {&recorder};
  Context context;
  run_rounds(items, 5, context);
  ASSERT_EQ(log.size(), 6u * 6);
  std::vector<std::vector<std::size_t>> rounds;
  for (std::size_t r = 0; r < 6; ++r) {
    std::vector<std::size_t> round(log.begin() + 6 * r, log.begin() + 6 * r + 6);
    rounds.push_back(round);
    std::sort(round.begin(), round.end());
    EXPECT_EQ(round, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5})) << "round " << r;
  }
  bool changed = false;
  for (std::size_t r = 2; r < 6; ++r) changed = changed || rounds[r] != rounds[1];
  EXPECT_TRUE(changed);
}

// The C++ rows and scale/peers.tsv, which the scripts read, say the same.
TEST(ScalePeers, TheTableFileMatchesTheRows) {
  std::ifstream in(PEERS_TSV);
  ASSERT_TRUE(in) << PEERS_TSV;
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(split(line, '\t'));
  const auto rows = all_rows();
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 5u) << "line " << i;
    EXPECT_EQ(lines[i][0], rows[i].name);
    EXPECT_EQ(lines[i][1], rows[i].package[0] ? rows[i].package : "-");
    EXPECT_EQ(lines[i][2], rows[i].k_policy);
    EXPECT_EQ(lines[i][3], rows[i].help);
    EXPECT_NE(std::string(usage_text()).find(rows[i].help), std::string::npos) << rows[i].name;
    EXPECT_TRUE(lines[i][4] == "yes" || lines[i][4] == "no") << "line " << i << ": main job column " << lines[i][4];
  }
  // The main job measures the three filters.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i][4], "yes") << lines[i][0];
}

// Only the rows that hold their keys until built count memory beyond
// their arrays while they build.
TEST(ScalePeers, OnlyFiltersBuiltFromAllKeysHoldMoreWhileBuilt) {
  for (const Variant& v : variants()) {
    const std::string name = v.name;
    const bool at_once = name == "leveldb" || name.rfind("fuse8_", 0) == 0;
    EXPECT_EQ(v.held_bytes_per_key > 0, at_once) << name;
    EXPECT_EQ(v.build_bytes_per_key > 0, at_once) << name;
  }
}

// The process-wide switch decides how a large filter's array is placed,
// and its row says so; off, no byte of it is on a huge page.
TEST(ScaleHugePages, TheSwitchDecidesWhatTheRowSays) {
  Context context;
  context.timing = QUICK;
  const Variant& bf = *find_variant("bf");
  bool placed = false;
  for (const bool on : {false, true}) {
    filter_bench::set_huge_pages(on);
    const Row row = bf.run(Job{"fp", 1u << 25, 2000, 6, 1, {}, {}, 1000, 3}, context).front();
    if (!on) {
      EXPECT_FALSE(row.huge_pages);
      EXPECT_EQ(row.huge_page_bytes, 0u);
    }
    placed = on && row.huge_pages;
  }
  filter_bench::set_huge_pages(true);
  if (!placed) GTEST_SKIP() << "the kernel refused madvise(MADV_HUGEPAGE) here: no placement to check";
}

TEST(ScaleOptions, BadValuesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--timing", "bulk"}, "unknown timing 'bulk'"},
      {{"--modes", ""}, "no mode given"},
      {{"--modes", "sizes,equals"}, "unknown mode 'equals'"},
      {{"--equal-bits-per-key", "8,0"}, "'0' is not a number from 1 to 64"},
      {{"--equal-bits-per-key", ""}, "no value given"},
      {{"--size-step", "1"}, "needs 2 to 1024"},
      {{"--build-memory", "1000"}, "needs at least 2^20 bytes"},
      {{"--equal-keys", "999"}, "needs 1000 to 200000000"},
      {{"--k", "nosuch=3"}, "needs VARIANT=K"},
      {{"--huge-pages", "yes"}, "'yes' is neither on nor off"},
      {{"--build-threads", "0"}, "outside 1 to 64"},
      {{"--max-bits", "0xL3"}, "NxL3 needs N from 1 to 64"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"filter_scale"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    Options options;
    std::string error;
    EXPECT_FALSE(parse_options(static_cast<int>(argv.size()), argv.data(), options, error)) << c.args[0];
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // A peer that sizes itself takes no --k, named by its row.
  for (const Variant& v : variants()) {
    if (std::string(v.k_policy) == "fixed") continue;
    std::string a0 = "filter_scale", a1 = "--k", a2 = std::string(v.name) + "=3";
    char* argv[] = {a0.data(), a1.data(), a2.data()};
    Options options;
    std::string error;
    EXPECT_FALSE(parse_options(3, argv, options, error));
    EXPECT_NE(error.find("picks its own k"), std::string::npos) << error;
  }
}

// Sizes grow by the step from the smallest; the largest always comes last.
TEST(ScaleOptions, SizeSeries) {
  EXPECT_EQ(size_series(1u << 16, 1u << 30, 16),
            (std::vector<uint32_t>{1u << 16, 1u << 20, 1u << 24, 1u << 28, 1u << 30}));
  EXPECT_EQ(size_series(1u << 15, 1u << 20), (std::vector<uint32_t>{1u << 15, 1u << 17, 1u << 19, 1u << 20}));
  EXPECT_EQ(size_series(1000, 1000, 4), (std::vector<uint32_t>{1000}));
  Options o;
  std::string error;
  const char* argv[] = {"filter_scale", "--size-step", "16"};
  ASSERT_TRUE(parse_options(3, const_cast<char**>(argv), o, error)) << error;
  EXPECT_EQ(o.size_step, 16u);
}

}  // namespace
