// The rows timed from many threads: the aggregate arithmetic and the
// floors on fixtures, the CPUs the threads take and the team's pinning, and
// the threads' answers replayed on one thread.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "keygen/key_generator.h"
#include "scale/adapters.h"
#include "scale/pinning.h"
#include "scale/query_stream.h"
#include "scale/runs.h"
#include "scale/thread_rows.h"
#include "scale/threaded_series.h"
#include "scale/threads.h"
#include "scale/threads_csv.h"
#ifdef FILTER_SCALE_PEERS
#include "scale/peer_adapters.h"
#endif

namespace {

using namespace filter_bench::scale;

// A span of 2000 ns over three threads' 100, 50 and 400 queries; a batch
// that straddles an end of the span counts for its share inside.
TEST(ThreadFigures, TheAggregateIsTheSpanOverAllQueriesInIt) {
  const ThreadSpan threads[] = {{100}, {50}, {400}};
  const SpanFigures f = span_figures(2000, threads);
  EXPECT_DOUBLE_EQ(f.queries, 550);
  EXPECT_DOUBLE_EQ(f.aggregate_ns, 2000.0 / 550);
  EXPECT_EQ(f.thread_ns, (std::vector<double>{20, 40, 5}));
  // span [1000, 2000]
  EXPECT_DOUBLE_EQ(queries_within(1200, 1300, 1000, 2000, 2048), 2048);
  EXPECT_DOUBLE_EQ(queries_within(1000, 2000, 1000, 2000, 2048), 2048);
  EXPECT_DOUBLE_EQ(queries_within(1900, 2300, 1000, 2000, 2048), 512);
  EXPECT_DOUBLE_EQ(queries_within(800, 1200, 1000, 2000, 2048), 1024);
  EXPECT_DOUBLE_EQ(queries_within(500, 900, 1000, 2000, 2048), 0);
  EXPECT_DOUBLE_EQ(queries_within(2100, 2400, 1000, 2000, 2048), 0);

  // Three rounds: the medians of the aggregate and of each round's median
  // thread; the spread across threads per round, its median and its largest.
  const SpanFigures rounds[] = {{4, {10, 20, 30}, 100}, {2, {10, 10, 10}, 200}, {8, {5, 20, 35}, 50}};
  const ThreadFigures t = thread_figures(rounds);
  EXPECT_DOUBLE_EQ(t.ns_median, 4);
  EXPECT_DOUBLE_EQ(t.ns_min, 2);
  EXPECT_DOUBLE_EQ(t.ns_max, 8);
  EXPECT_DOUBLE_EQ(t.thread_ns, 20);
  EXPECT_DOUBLE_EQ(t.thread_spread, 1.0);       // (30 - 10) / 20, 0, (35 - 5) / 20
  EXPECT_DOUBLE_EQ(t.thread_spread_max, 1.5);
}

ThreadRow threaded_row(Timing timing, uint32_t threads) {
  ThreadRow t;
  Row& row = t.row;
  row.mode = "sizes";
  row.variant = "bf";
  row.regime = &regime(timing);
  row.timed = true;
  row.floor_hashes = {6, 1, 3};
  row.floor_hash = FloorHash::lookup2;
  row.floors = {10, 100, 12, 3, 0, 0};  // one thread: reads 10 / 100 ns, lookup2 12 / 3 ns
  row.mixes[0].accesses_per_query = 6;
  row.mixes[1].accesses_per_query = 1.5;
  // mixed: no counter, so one access
  t.threads = threads;
  t.timed = true;
  t.random_read_ns = 2;  // aggregate at this count
  for (ThreadFigures& f : t.mixes) {
    f.ns_median = 24;
    f.ns_min = 20;
    f.ns_max = 30;
    f.queries = 1000;
  }
  return t;
}

std::vector<std::string> split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string item; std::getline(in, item, by);) out.push_back(item);
  if (!line.empty() && line.back() == by) out.emplace_back();
  return out;
}

std::map<std::string, std::string> columns(const ThreadRow& t) {
  const std::vector<std::string> names = split(threads_csv_header(), ',');
  const std::vector<std::string> values = split(threads_csv_line(t, RunRecord{}), ',');
  EXPECT_EQ(names.size(), values.size());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) out[names[i]] = values[i];
  return out;
}

// A threaded row is noisy when a timed mix's rounds spread past the noise
// target: those rows keep every round and get no further ones.
TEST(ThreadFigures, ARowWhoseRoundsSpreadPastTheTargetIsNoisy) {
  ThreadRow t = threaded_row(Timing::batched, 4);  // rounds 20-30 ns around 24
  EXPECT_EQ(columns(t)["noisy"], "yes");
  for (ThreadFigures& f : t.mixes) f.ns_min = 23, f.ns_max = 25;  // 8 %
  EXPECT_EQ(columns(t)["noisy"], "no");
  t.mixes[1].ns_max = 27;  // one mix at 17 %
  EXPECT_EQ(columns(t)["noisy"], "yes");
  t.timed = false;
  EXPECT_EQ(columns(t)["noisy"], "");
}

// The hashes spread over T cores, one thread's latency over T threads,
// the accesses at the T threads' aggregate read; the highest binds. Every
// regime has its case.
TEST(ThreadFigures, EachRegimesFloorsAtTThreads) {
  struct Case {
    Timing timing;
    uint32_t threads;
    double pos_hash, pos_latency, neg_latency;
    const char *pos_binds, *neg_binds;
  } cases[] = {
      // pos: 6 hashes x 12 / 4, 6 reads x 10 / 4, 6 x 2; neg: 1 x 12 / 4, 1.5 x 10 / 4, 1.5 x 2
      {Timing::independent, 4, 18, 15, 3.75, "hash", "latency"},
      // at least one dependent read of 100 ns, over 8
      {Timing::dependent, 8, 9, 12.5, 12.5, "latency", "latency"},
      {Timing::batched, 4, 4.5, 15, 3.75, "latency", "latency"},
      {Timing::batched, 15, 1.2, 4, 1, "bandwidth", "bandwidth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(timing_name(c.timing)) + " x " + std::to_string(c.threads));
    const ThreadRow t = threaded_row(c.timing, c.threads);
    const ThreadFloors pos = thread_floors(t, 0), neg = thread_floors(t, 1);
    EXPECT_DOUBLE_EQ(pos.hash_ns, c.pos_hash);
    EXPECT_DOUBLE_EQ(pos.latency_ns, c.pos_latency);
    EXPECT_DOUBLE_EQ(pos.bandwidth_ns, 12);
    EXPECT_DOUBLE_EQ(neg.latency_ns, c.neg_latency);
    EXPECT_DOUBLE_EQ(neg.bandwidth_ns, 3);
    EXPECT_DOUBLE_EQ(thread_floors(t, 2).bandwidth_ns, 2) << "no counter: one line";
    EXPECT_STREQ(floor_kind_name(pos.binds), c.pos_binds);
    EXPECT_STREQ(floor_kind_name(neg.binds), c.neg_binds);
    auto col = columns(t);
    EXPECT_EQ(col["threads"], std::to_string(c.threads));
    EXPECT_EQ(col["pos_binds"], c.pos_binds);
    EXPECT_NEAR(std::stod(col["pos_over_floor"]), 24 / pos.highest(), 1e-4);
    EXPECT_NEAR(std::stod(col["pos_over_bandwidth_floor"]), 2.0, 1e-4);
    EXPECT_NEAR(std::stod(col["pos_spread"]), 10.0 / 24, 1e-5);
    EXPECT_EQ(col["mixed_ns"], "") << "not timed from threads";
    EXPECT_EQ(col["mixed_binds"], "");
  }
  // A row over XXH3 is held to XXH3's cost; one over a hash no floor
  // times (a library's own) to none.
  ThreadRow t = threaded_row(Timing::batched, 4);
  t.row.floor_hash = FloorHash::xxh3;
  t.row.floors.xxh3_bulk_ns = 2;
  EXPECT_DOUBLE_EQ(thread_floors(t, 0).hash_ns, 6 * 2 / 4.0);
  t.row.floor_hash = FloorHash::none;
  EXPECT_DOUBLE_EQ(thread_floors(t, 0).hash_ns, 0);
  // Without a counter, the lines the adapter says a query reads.
  t.row.floor_lines = {7, 3, 5};
  t.row.mixes[2].accesses_per_query.reset();
  EXPECT_DOUBLE_EQ(thread_floors(t, 2).bandwidth_ns, 5 * 2);
  EXPECT_EQ(columns(t)["floor_hash"], floor_hash_name(FloorHash::none));
}

TEST(ThreadFigures, ARowWithoutABatchedCallIsMarkedInEveryFigure) {
  ThreadRow t;
  t.row.mode = "sizes";
  t.row.variant = "libbloom";
  t.row.regime = &regime(Timing::batched);
  t.row.batched_call = "none";
  t.threads = 4;
  auto col = columns(t);
  for (const char* name : {"pos_ns", "neg_thread_ns", "mixed_over_floor", "pos_binds"})
    EXPECT_EQ(col[name], "no_batched_call") << name;
  EXPECT_EQ(col["false_negatives"], "");
}

// One CPU per core first (the given one before all), then the cores'
// other threads; CPUs of two packages are cores apart even with one id.
TEST(ThreadCpus, OneCpuPerCoreFirst) {
  const CpuPlace smt[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 0, 1}, {4, 0, 2}, {5, 0, 2}};
  EXPECT_EQ(thread_cpus(smt, 3), (std::vector<int>{3, 0, 4, 1, 2, 5}));
  EXPECT_EQ(thread_cpus(smt, -1), (std::vector<int>{0, 2, 4, 1, 3, 5}));
  EXPECT_EQ(thread_cpus(smt, 9), (std::vector<int>{0, 2, 4, 1, 3, 5})) << "a CPU not allowed is not taken";
  const CpuPlace two_packages[] = {{7, 1, 0}, {2, 0, 0}, {5, 0, 0}};
  EXPECT_EQ(thread_cpus(two_packages, 5), (std::vector<int>{5, 7, 2}));
  EXPECT_EQ(thread_cpus({}, 0), std::vector<int>{});
}

TEST(ThreadCpus, DefaultCountsAndTheCountsAsked) {
  EXPECT_EQ(default_thread_counts(1), std::vector<uint32_t>{1});
  EXPECT_EQ(default_thread_counts(2), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(default_thread_counts(3), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(default_thread_counts(15), (std::vector<uint32_t>{1, 2, 4, 8, 15}));
  EXPECT_EQ(default_thread_counts(16), (std::vector<uint32_t>{1, 2, 4, 8, 16}));
  struct Case {
    std::vector<uint32_t> asked;
    uint32_t cpus;
    std::vector<uint32_t> counts;
    std::string error;
  } cases[] = {
      {{0}, 15, {15}, ""},
      {{1, 0}, 2, {1, 2}, ""},
      {{8, 1, 8, 0}, 8, {1, 8}, ""},
      {{0, 1}, 1, {1}, ""},
      {{16}, 15, {}, "--threads: 16 threads, but this program may run on 15 CPUs (one thread per CPU)"},
      {{2}, 1, {}, "--threads: 2 threads, but this program may run on 1 CPU (one thread per CPU)"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> counts;
    std::string error;
    EXPECT_EQ(resolve_thread_counts(c.asked, c.cpus, counts, error), c.error.empty()) << error;
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(counts, c.counts);
    }
  }
}

// Every worker runs on the CPU it was given and on no other; all leave
// the start line at one release time, after the last one came to it.
TEST(ThreadTeam, WorkersArePinnedAndStartTogether) {
  remember_cpus();
  std::vector<int> cpus = thread_cpus(allowed_cpu_places(), -1);
  ASSERT_FALSE(cpus.empty());
  cpus.resize(std::min<std::size_t>(cpus.size(), 4));
  ThreadTeam team(cpus);
  ASSERT_EQ(team.pinning_error(), "");
  const uint32_t n = team.size();
  std::vector<int> ran_on(n, -1), allowed(n, 0);
  std::vector<uint64_t> arrived(n), released(n);
  team.run(n, [&](uint32_t t, StartLine& start) {
    ran_on[t] = sched_getcpu();
    allowed[t] = allowed_cpu_count();
    arrived[t] = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
    released[t] = start.wait();
  });
  for (uint32_t t = 0; t < n; ++t) {
    EXPECT_EQ(ran_on[t], cpus[t]) << "worker " << t;
    EXPECT_EQ(allowed[t], 1) << "worker " << t;
    EXPECT_EQ(released[t], released[0]) << "worker " << t;
    EXPECT_GE(released[t], arrived[t]) << "worker " << t;
  }
  // A run of fewer workers leaves the others out; a failure of one comes
  // back from run(), and the others do not wait for it at the start line.
  std::atomic<uint32_t> ran{0};
  team.run(1, [&](uint32_t, StartLine& start) {
    start.wait();
    ++ran;
  });
  EXPECT_EQ(ran.load(), 1u);
  EXPECT_THROW(team.run(n,
                        [&](uint32_t t, StartLine& start) {
                          if (t + 1 == n) throw std::invalid_argument("worker failed");
                          start.wait();
                        }),
               std::invalid_argument);
}

// The same keys asked of one shared filter by T threads at once, per key
// and batched through the counter-free calls, answer as query answers them
// on one thread, for every thread count up to 8 this machine allows.
template <class Adapter>
void replay(const char* what, uint32_t m, uint32_t n, uint32_t k) {
  SCOPED_TRACE(what);
  const KeyLayout layout{filter_bench::keygen::DEFAULT_SEED, 1, n};
  std::vector<Adapter> filter;
  filter.emplace_back(m, n, k);
  insert_all(std::span<Adapter>(filter), layout, 0, 1024, [](uint64_t) {});
  if constexpr (requires(Adapter& a) { a.finish(); }) {
    ASSERT_EQ(filter[0].finish(), "");
  }
  std::vector<int> cpus = thread_cpus(allowed_cpu_places(), -1);
  cpus.resize(std::min<std::size_t>(cpus.size(), 8));
  ThreadTeam team(cpus);
  const uint32_t keys = 4096;
  for (const uint32_t threads : default_thread_counts(team.size())) {
    // Thread t's keys: half inserted, from a stream of its own.
    std::vector<std::vector<Slot>> slots(threads, std::vector<Slot>(keys));
    std::vector<std::vector<unsigned char>> packed(threads);
    for (uint32_t t = 0; t < threads; ++t) {
      QueryStream(layout, Mix::mixed, Pick::single, 100 + t, uint64_t{t} << 34).fill(slots[t].data(), keys);
      for (const Slot& s : slots[t]) packed[t].insert(packed[t].end(), s.key.begin(), s.key.end());
    }
    std::vector<std::vector<uint8_t>> per_key(threads, std::vector<uint8_t>(keys)), batched = per_key;
    const Adapter& shared = filter[0];
    const uint32_t counted_before = filter[0].queries();
    team.run(threads, [&](uint32_t t, StartLine& start) {
      start.wait();
      for (uint32_t round = 0; round < 4; ++round) {
        for (uint32_t i = 0; i < keys; ++i)
          per_key[t][i] = static_cast<uint8_t>(shared.query_uncounted(slots[t][i].key.data()));
        if constexpr (HasUncountedBatch<Adapter>)
          for (uint32_t i = 0; i < keys; i += 1000)
            shared.query_batch_uncounted(packed[t].data() + std::size_t{i} * filter_bench::KEY_LEN,
                                         std::min(1000u, keys - i), batched[t].data() + i);
      }
    });
    EXPECT_EQ(filter[0].queries(), counted_before) << "the threads counted";
    uint32_t ones = 0;
    for (uint32_t t = 0; t < threads; ++t)
      for (uint32_t i = 0; i < keys; ++i) {
        const int expected = filter[0].query(slots[t][i].key.data());
        ones += static_cast<uint32_t>(expected);
        ASSERT_EQ(per_key[t][i], expected) << threads << " threads: thread " << t << ", key " << i;
        if constexpr (HasUncountedBatch<Adapter>) {
          ASSERT_EQ(batched[t][i], expected) << threads << " threads: thread " << t << ", key " << i << " batched";
        }
      }
    EXPECT_EQ(filter[0].queries() - counted_before, threads * keys) << "only the replay counted";
    EXPECT_GT(ones, threads * keys / 3);
    EXPECT_LT(ones, threads * keys) << "the absent keys did not all answer 1";
  }
}

TEST(ThreadReplay, EveryThreadAnswersAsOneThread) {
  replay<BloomAdapter>("bf", 1 << 20, 100000, 6);
  replay<OneMemAdapter>("onemem", 1 << 20, 100000, 6);
  replay<TwinBitAdapter>("twinbit", 1 << 20, 100000, 3);
#ifdef FILTER_SCALE_PEERS
  replay<PeerAdapter<filter_bench::peers::RblockXxh3>>("rblock_xxh3", 1 << 20, 100000, 6);
  replay<PeerAdapter<filter_bench::peers::SbbfLookup2>>("sbbf_lookup2", 1 << 20, 100000, 8);
  replay<PeerAdapter<filter_bench::peers::Fuse8Xxh3>>("fuse8_xxh3", 1 << 20, 100000, 3);
#endif
}

// Whole cells timed from threads, as filter_scale times them: one row per
// thread count after each one-thread row; every inserted key answers 1, a
// positive series' keys are all inserted, a negative one's none; the
// threads' rows count their queries; an adapter without a batched call
// gets untimed batched rows; 50/50 queries stay one thread's.
TEST(ThreadReplay, CellsTimedFromThreadsAnswerAsOneThread) {
  std::vector<int> cpus = thread_cpus(allowed_cpu_places(), -1);
  cpus.resize(std::min<std::size_t>(cpus.size(), 4));
  ThreadTeam team(cpus);
  ThreadTiming timing;
  timing.team = &team;
  timing.scratch.resize(team.size());
  timing.l3 = 1 << 20;
  Context context;
  context.timing = {5, 0.0002, 256};
  context.threads = &timing;
  const std::vector<uint32_t> counts = default_thread_counts(team.size());
  for (const Variant& v : variants()) {
    for (const uint32_t filters : {1u, 5u}) {
      SCOPED_TRACE(std::string(v.name) + " x " + std::to_string(filters));
      const uint32_t m = 1 << 16, n = 6000;
      if (v.cannot_build(m, n, v.sizes_k)) continue;
      const std::vector<Pick> picks =
          filters > 1 ? std::vector<Pick>{Pick::uniform, Pick::skewed} : std::vector<Pick>{Pick::single};
      const Job job{filters > 1 ? "many" : "sizes", m, n, v.sizes_k, filters, picks,
                    {Timing::independent, Timing::dependent, Timing::batched}, 20000, 3, counts};
      std::unique_ptr<Cell> cell = v.build(job, context);
      Timed* items[] = {cell.get()};
      RoundLog log;  // no budget: the rounds asked only
      run_rounds(items, context, log);
      const std::vector<Row> rows = cell->rows(0, log);
      std::vector<ThreadRow> threaded;
      cell->add_thread_rows(rows, threaded);
      // Of many filters the uniform pick only, the regimes their rows mark.
      std::vector<Row> from_threads;
      for (const Row& row : rows)
        if (row.mode != "many_skewed" && row.regime->from_threads.value) from_threads.push_back(row);
      EXPECT_LT(from_threads.size(), rows.size());
      ASSERT_EQ(threaded.size(), from_threads.size() * counts.size());
      for (std::size_t i = 0; i < threaded.size(); ++i) {
        const ThreadRow& t = threaded[i];
        SCOPED_TRACE(std::string(timing_word(t.row)) + " x " + std::to_string(t.threads));
        EXPECT_EQ(t.threads, counts[i % counts.size()]);
        EXPECT_EQ(t.row.regime, from_threads[i / counts.size()].regime);
        EXPECT_EQ(t.row.mode, from_threads[i / counts.size()].mode);
        if (!from_threads[i / counts.size()].timed) {
          EXPECT_FALSE(t.timed);
          continue;
        }
        ASSERT_TRUE(t.timed);
        const ThreadFigures &pos = t.mixes[0], &neg = t.mixes[1], &mixed = t.mixes[2];
        EXPECT_GT(pos.queries, 0u);
        EXPECT_EQ(pos.present, pos.queries);
        EXPECT_EQ(pos.answered_one, pos.queries);
        EXPECT_EQ(neg.present, 0u);
        EXPECT_LT(neg.answered_one, neg.queries / 5 + 1);
        EXPECT_EQ(mixed.queries, 0u) << "50/50 queries are not timed from threads";
        for (std::size_t m = 0; m < THREAD_MIXES; ++m) {
          EXPECT_EQ(t.mixes[m].false_negatives, 0u);
          EXPECT_GT(t.mixes[m].ns_median, 0);
          EXPECT_GT(t.mixes[m].thread_ns, 0);
        }
      }
    }
  }
}

}  // namespace
