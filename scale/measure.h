// Timing, counting and false-positive passes over any adapter type
// (scale/adapters.h). Every figure is a median of repetitions of at least
// repetition_seconds of timed queries, after one untimed repetition; keys are
// made between batches, outside the timed span.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scale/perf_counters.h"
#include "scale/query_stream.h"

namespace scale {

// independent: the processor may overlap queries. dependent: which of two
// prepared keys a query asks depends on the previous answer, and a
// speculation barrier after each query keeps the processor from running
// ahead on a predicted answer, so misses cannot overlap.
enum class Timing { independent, dependent };
const char* timing_name(Timing timing);

struct TimingSettings {
  uint32_t repetitions = 5;
  double repetition_seconds = 0.010;
  uint32_t batch = 2048;  // queries between two clock reads (and key making)
};

struct QueryFigures {
  double ns_median = 0, ns_min = 0, ns_max = 0;
  uint64_t warm_up_queries = 0;  // asked before the timed ones, not counted
  uint64_t queries = 0;          // timed queries, warm-up excluded
  uint64_t present = 0;          // of them, keys that were inserted
  uint64_t answered_one = 0;
  uint64_t false_negatives = 0;  // inserted keys answered 0: a broken filter
  uint64_t counted_queries = 0;  // the filters' query counters over the timed queries
  uint64_t counted_accesses = 0; // their access counters likewise (0 without one)
  std::optional<double> accesses_per_query;  // from the filters' counters
  std::array<std::optional<double>, MAX_COUNTERS> counts_per_query{};
};

inline void speculation_barrier() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("lfence" ::: "memory");
#else
  asm volatile("" ::: "memory");
#endif
}

namespace detail {

struct Tally {
  uint64_t ones = 0, lost = 0, present = 0;
};

template <class Adapter>
[[gnu::noinline]] void query_independent(Adapter* filters, const Slot* slots, std::size_t count,
                                         Tally& tally) {
  uint64_t ones = 0, lost = 0, present = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& s = slots[i];
    const int answer = filters[s.filter].query(s.key.data());
    ones += static_cast<uint64_t>(answer == 1);
    lost += static_cast<uint64_t>(s.present && answer != 1);
    present += static_cast<uint64_t>(s.present);
  }
  tally.ones += ones;
  tally.lost += lost;
  tally.present += present;
}

// slots holds 2 * count candidates: query i asks slot 2i or 2i + 1 by the
// previous answer (the first of a batch slot 0).
template <class Adapter>
[[gnu::noinline]] void query_dependent(Adapter* filters, const Slot* slots, std::size_t count,
                                       Tally& tally) {
  uint64_t ones = 0, lost = 0, present = 0;
  uint32_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& s = slots[2 * i + previous];
    const int answer = filters[s.filter].query(s.key.data());
    previous = static_cast<uint32_t>(answer) & 1u;
    ones += previous;
    lost += static_cast<uint64_t>(s.present && answer != 1);
    present += static_cast<uint64_t>(s.present);
    speculation_barrier();
  }
  tally.ones += ones;
  tally.lost += lost;
  tally.present += present;
}

inline uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

template <class Adapter>
struct CounterSnapshot {
  std::vector<uint32_t> queries, accesses;
  explicit CounterSnapshot(std::span<const Adapter> filters) {
    queries.reserve(filters.size());
    accesses.reserve(filters.size());
    for (const Adapter& f : filters) {
      queries.push_back(f.queries());
      accesses.push_back(f.accesses().value_or(0));
    }
  }
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace detail

// Times queries drawn from stream over filters (indexed by Slot::filter).
template <class Adapter>
QueryFigures measure_queries(std::span<Adapter> filters, QueryStream& stream, Timing timing,
                             const TimingSettings& settings, const PerfCounters* counters) {
  const std::size_t batch = settings.batch > 0 ? settings.batch : 1;
  const bool dependent = timing == Timing::dependent;
  std::vector<Slot> slots(dependent ? 2 * batch : batch);
  const uint64_t repetition_ns = static_cast<uint64_t>(settings.repetition_seconds * 1e9);

  detail::Tally tally;
  CounterTotals totals;
  CounterSample begin, end;
  auto repetition = [&](detail::Tally& into, bool count_events) {
    uint64_t elapsed = 0, queries = 0;
    do {
      stream.fill(slots.data(), slots.size());
      if (count_events) counters->read(begin);
      const uint64_t t0 = detail::now_ns();
      if (dependent)
        detail::query_dependent(filters.data(), slots.data(), batch, into);
      else
        detail::query_independent(filters.data(), slots.data(), batch, into);
      const uint64_t t1 = detail::now_ns();
      if (count_events) {
        counters->read(end);
        totals.add(begin, end);
      }
      elapsed += t1 - t0;
      queries += batch;
    } while (elapsed < repetition_ns);
    return std::pair{static_cast<double>(elapsed) / static_cast<double>(queries), queries};
  };

  detail::Tally warm_up;
  QueryFigures figures;
  figures.warm_up_queries = repetition(warm_up, false).second;
  const detail::CounterSnapshot<Adapter> before{std::span<const Adapter>(filters)};
  std::vector<double> ns;
  for (uint32_t r = 0; r < std::max<uint32_t>(settings.repetitions, 1); ++r) {
    const auto [per_query, queries] = repetition(tally, counters != nullptr);
    ns.push_back(per_query);
    figures.queries += queries;
  }
  figures.ns_median = detail::median(ns);
  figures.ns_min = *std::min_element(ns.begin(), ns.end());
  figures.ns_max = *std::max_element(ns.begin(), ns.end());
  figures.present = tally.present;
  figures.answered_one = tally.ones;
  figures.false_negatives = tally.lost;

  uint64_t counted_queries = 0, counted_accesses = 0;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    counted_queries += static_cast<uint32_t>(filters[i].queries() - before.queries[i]);
    counted_accesses += static_cast<uint32_t>(filters[i].accesses().value_or(0) - before.accesses[i]);
  }
  figures.counted_queries = counted_queries;
  figures.counted_accesses = counted_accesses;
  if (!filters.empty() && filters[0].accesses() && figures.queries > 0)
    figures.accesses_per_query =
        static_cast<double>(counted_accesses) / static_cast<double>(figures.queries);
  if (counters != nullptr)
    for (std::size_t i = 0; i < counters->size(); ++i)
      if (counters->available(i) && totals.counted(i))
        figures.counts_per_query[i] = totals.total(i) / static_cast<double>(figures.queries);
  return figures;
}

// Inserts key indices inserted_index(first_filter + i, 0..n-1) into
// filters[i]; returns the nanoseconds per key of the insert calls alone.
// tick(done) is called after each batch.
template <class Adapter, class Tick>
double insert_all(std::span<Adapter> filters, const KeyLayout& layout, uint32_t first_filter, uint32_t batch,
                  Tick&& tick) {
  batch = batch > 0 ? batch : 1;
  std::vector<keygen::FlowKey> keys(batch);
  uint64_t elapsed = 0, done = 0, sink = 0;
  for (uint32_t f = 0; f < filters.size(); ++f) {
    for (uint32_t j0 = 0; j0 < layout.keys_per_filter; j0 += batch) {
      const uint32_t count = std::min(batch, layout.keys_per_filter - j0);
      for (uint32_t i = 0; i < count; ++i) keys[i] = layout.key(layout.inserted_index(first_filter + f, j0 + i));
      const uint64_t t0 = detail::now_ns();
      for (uint32_t i = 0; i < count; ++i) sink += static_cast<uint64_t>(filters[f].insert(keys[i].data()));
      elapsed += detail::now_ns() - t0;
      done += count;
      tick(done);
    }
  }
  if (sink != done) return -1;  // insert always answers 1
  return done ? static_cast<double>(elapsed) / static_cast<double>(done) : 0;
}

// Queries count absent keys (each against a filter picked by pick) and
// returns the share answered 1.
template <class Adapter>
double false_positive_rate(std::span<Adapter> filters, const KeyLayout& layout, Pick pick,
                           uint64_t count, uint64_t absent_offset, uint64_t rng_seed) {
  QueryStream stream(layout, Mix::negative, pick, rng_seed, absent_offset);
  std::vector<Slot> slots(4096);
  uint64_t ones = 0, done = 0;
  while (done < count) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(slots.size(), count - done));
    stream.fill(slots.data(), chunk);
    for (std::size_t i = 0; i < chunk; ++i)
      ones += static_cast<uint64_t>(filters[slots[i].filter].query(slots[i].key.data()) == 1);
    done += chunk;
  }
  return count ? static_cast<double>(ones) / static_cast<double>(count) : 0;
}

// Nanoseconds per lookup2 hash of a 13-byte key, as the filters compute
// them: a full 64-bit Bloom filter answers every query after all its k
// hashes, so (time at k = 8 - time at k = 1) / 7 is the cost of one more.
// The lowest of a few tries: it is the floor that timed queries are checked
// against.
double lookup2_hash_ns(const TimingSettings& settings);

}  // namespace scale
