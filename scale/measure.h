// Timing, counting and false-positive passes over any adapter type
// (scale/adapters.h). Every figure is a median of repetitions of at least
// repetition_seconds of timed queries, after one untimed repetition; keys are
// made between batches, outside the timed span.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/key_len.h"
#include "scale/perf_counters.h"
#include "scale/query_stream.h"
#include "scale/regimes.h"

namespace filter_bench::scale {

struct TimingSettings {
  uint32_t repetitions = 5;
  double repetition_seconds = 0.010;
  uint32_t batch = 2048;  // queries between two clock reads (and key making)

  // One timed repetition, and the untimed pass before each one but the
  // warm-up: a quarter of it, over the same series.
  uint64_t repetition_ns() const { return static_cast<uint64_t>(repetition_seconds * 1e9); }
  uint64_t untimed_ns() const { return repetition_ns() / 4; }
};

struct QueryFigures {
  double ns_median = 0, ns_min = 0, ns_max = 0;
  uint64_t warm_up_queries = 0;  // asked before the timed ones, not counted
  uint64_t queries = 0;          // timed queries, warm-up excluded
  // Per timed repetition: the untimed queries asked just before it, its own.
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  uint64_t present = 0;          // of them, keys that were inserted
  uint64_t answered_one = 0;
  uint64_t false_negatives = 0;  // inserted keys answered 0: a broken filter
  uint64_t counted_queries = 0;  // the filters' query counters over the timed queries
  uint64_t counted_accesses = 0; // their access counters likewise (0 without one)
  uint64_t batched_calls = 0;    // batched: the calls that answered the timed queries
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

// An adapter with a batched call: answers count packed keys in one call.
template <class Adapter>
concept HasBatchedQuery = requires(Adapter a, const unsigned char* keys, uint32_t count, uint8_t* answers) {
  { a.query_batch(keys, count, answers) } -> std::convertible_to<uint32_t>;
};

// An adapter that builds from packed keys in one call (insert_all uses it).
template <class Adapter>
concept HasBatchedInsert = requires(Adapter a, const unsigned char* keys, uint32_t count) {
  { a.insert_batch(keys, count) } -> std::convertible_to<uint32_t>;
};

namespace detail {

struct Tally {
  uint64_t ones = 0, lost = 0, present = 0;
};

// Kernel::per_key: the processor may overlap queries.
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

// Kernel::chained. slots holds 2 * count candidates: query i asks slot 2i or
// 2i + 1 by the previous answer (the first of a batch slot 0), and a
// speculation barrier after each query keeps the processor from running
// ahead on a predicted answer, so misses cannot overlap.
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

// One timed repetition of a series, as it is kept until the figures are
// made: its time per query and what the timed queries answered and counted.
struct Repetition {
  double ns_per_query = 0;
  uint64_t queries = 0;
  uint64_t untimed_before = 0;  // queries of the untimed pass just before it
};

// Queries drawn from one stream over filters (indexed by Slot::filter), one
// repetition at a time, so that the repetitions of many series can take
// turns. The first repetition is a warm-up and counts nothing. The filters'
// own counters are read after each repetition, only for the filters its
// slots named, against what was last read of them: every series over the
// same filters does the same, so each reads exactly the queries it asked and
// no filter object is touched before a timed span.
template <class Adapter>
class QuerySeries {
 public:
  QuerySeries(std::span<Adapter> filters, QueryStream stream, Timing timing, const TimingSettings& settings,
              const PerfCounters* counters, std::vector<uint32_t>* last_queries,
              std::vector<uint32_t>* last_accesses)
      : filters_(filters),
        stream_(std::move(stream)),
        kernel_(regime(timing).kernel.value),
        settings_(settings),
        counters_(counters),
        last_queries_(last_queries),
        last_accesses_(last_accesses),
        batch_(settings.batch > 0 ? settings.batch : 1),
        slots_(kernel_ == Kernel::chained ? 2 * batch_ : batch_) {
    if (kernel_ == Kernel::batched_call) {
      packed_.resize(batch_ * filter_bench::KEY_LEN);
      answers_.resize(batch_);
      order_.resize(batch_);
    }
  }

  // One repetition of at least settings.repetition_seconds, after an
  // untimed quarter of that: the series before it in the round may have
  // been over other arrays, and a filter that fits a cache is timed there,
  // not while it comes back into it.
  void repeat() {
    uint64_t untimed = 0;
    if (warmed_up_) {
      uint64_t discarded_q = 0, discarded_a = 0;
      untimed = run_for(settings_.untimed_ns(), warm_up_tally_, false, discarded_q, discarded_a).second;
    }
    const bool count_events = counters_ != nullptr && warmed_up_;
    detail::Tally& into = warmed_up_ ? tally_ : warm_up_tally_;
    uint64_t counted_q = 0, counted_a = 0;
    const uint64_t calls_before = calls_;
    const auto [elapsed, queries] = run_for(settings_.repetition_ns(), into, count_events, counted_q, counted_a);
    if (!warmed_up_) {
      warmed_up_ = true;
      figures_.warm_up_queries = queries;
      return;
    }
    figures_.queries += queries;
    figures_.batched_calls += calls_ - calls_before;
    figures_.counted_queries += counted_q;
    figures_.counted_accesses += counted_a;
    repetitions_.push_back({static_cast<double>(elapsed) / static_cast<double>(queries), queries, untimed});
  }

  const std::vector<Repetition>& repetitions() const { return repetitions_; }

  // The figures over the repetitions so far.
  QueryFigures figures() const {
    QueryFigures f = figures_;
    std::vector<double> ns;
    for (const Repetition& r : repetitions_) ns.push_back(r.ns_per_query);
    if (!ns.empty()) {
      f.ns_median = detail::median(ns);
      f.ns_min = *std::min_element(ns.begin(), ns.end());
      f.ns_max = *std::max_element(ns.begin(), ns.end());
    }
    for (const Repetition& r : repetitions_) f.runs.push_back({r.untimed_before, r.queries});
    f.present = tally_.present;
    f.answered_one = tally_.ones;
    f.false_negatives = tally_.lost;
    if (!filters_.empty() && filters_[0].accesses() && f.queries > 0)
      f.accesses_per_query = static_cast<double>(f.counted_accesses) / static_cast<double>(f.queries);
    if (counters_ != nullptr)
      for (std::size_t i = 0; i < counters_->size(); ++i)
        if (counters_->available(i) && totals_.counted(i) && f.queries > 0)
          f.counts_per_query[i] = totals_.total(i) / static_cast<double>(f.queries);
    return f;
  }

 private:
  // Batches of queries until their timed spans add up to want ns: {ns, queries}.
  std::pair<uint64_t, uint64_t> run_for(uint64_t want, detail::Tally& into, bool count_events, uint64_t& counted_q,
                                        uint64_t& counted_a) {
    CounterSample begin, end;
    uint64_t elapsed = 0, queries = 0;
    do {
      stream_.fill(slots_.data(), slots_.size());
      if (kernel_ == Kernel::batched_call) pack();
      if (count_events) counters_->read(begin);
      const uint64_t t0 = detail::now_ns();
      switch (kernel_) {
        case Kernel::per_key: detail::query_independent(filters_.data(), slots_.data(), batch_, into); break;
        case Kernel::chained: detail::query_dependent(filters_.data(), slots_.data(), batch_, into); break;
        case Kernel::batched_call: query_batched(into); break;
      }
      const uint64_t t1 = detail::now_ns();
      if (count_events) {
        counters_->read(end);
        totals_.add(begin, end);
      }
      if (kernel_ == Kernel::batched_call) tally_answers(into);
      read_filter_counters(counted_q, counted_a);
      elapsed += t1 - t0;
      queries += batch_;
    } while (elapsed < want);
    return {elapsed, queries};
  }

  // Keys packed back to back in filter order (a stable sort by filter, made
  // outside the timed span): one batched call per run of keys to one filter,
  // as a caller with many filters would group its keys.
  void pack() {
    for (uint32_t i = 0; i < batch_; ++i) order_[i] = i;
    if (filters_.size() > 1)
      std::stable_sort(order_.begin(), order_.end(),
                       [&](uint32_t a, uint32_t b) { return slots_[a].filter < slots_[b].filter; });
    for (uint32_t i = 0; i < batch_; ++i)
      std::copy(slots_[order_[i]].key.begin(), slots_[order_[i]].key.end(),
                packed_.data() + std::size_t{i} * filter_bench::KEY_LEN);
  }

  [[gnu::noinline]] void query_batched(detail::Tally& into) {
    if constexpr (HasBatchedQuery<Adapter>) query_runs(into);
  }

  void query_runs(detail::Tally& into) {
    uint32_t ones = 0;
    for (uint32_t i = 0; i < batch_;) {
      const uint32_t f = slots_[order_[i]].filter;
      uint32_t end = i + 1;
      while (end < batch_ && slots_[order_[end]].filter == f) ++end;
      ones += filters_[f].query_batch(packed_.data() + std::size_t{i} * filter_bench::KEY_LEN, end - i,
                                      answers_.data() + i);
      ++calls_;
      i = end;
    }
    into.ones += ones;
  }

  // Outside the timed span: inserted keys answered 0, key by key.
  void tally_answers(detail::Tally& into) const {
    for (uint32_t i = 0; i < batch_; ++i) {
      const bool present = slots_[order_[i]].present;
      into.present += present;
      into.lost += present && answers_[i] != 1;
    }
  }

  void read_filter_counters(uint64_t& queries, uint64_t& accesses) {
    for (const Slot& s : slots_) {
      const Adapter& f = filters_[s.filter];
      const uint32_t q = f.queries(), a = f.accesses().value_or(0);
      queries += static_cast<uint32_t>(q - (*last_queries_)[s.filter]);
      accesses += static_cast<uint32_t>(a - (*last_accesses_)[s.filter]);
      (*last_queries_)[s.filter] = q;
      (*last_accesses_)[s.filter] = a;
    }
  }

  std::span<Adapter> filters_;
  QueryStream stream_;
  Kernel kernel_;
  TimingSettings settings_;
  const PerfCounters* counters_;
  std::vector<uint32_t>* last_queries_;
  std::vector<uint32_t>* last_accesses_;
  uint32_t batch_;
  std::vector<Slot> slots_;
  std::vector<unsigned char> packed_;
  std::vector<uint8_t> answers_;
  std::vector<uint32_t> order_;
  bool warmed_up_ = false;
  uint64_t calls_ = 0;
  detail::Tally tally_, warm_up_tally_;
  CounterTotals totals_;
  QueryFigures figures_;
  std::vector<Repetition> repetitions_;
};

// The object reads of a query without its bits, over the filters a stream
// picks: each slot's filter object (Adapter::read_metadata) or only the
// table every filter shares (Adapter::read_seeds). Timed and counted as
// queries are; the first repetition is a warm-up.
template <class Adapter>
class MetadataSeries {
 public:
  MetadataSeries(std::span<const Adapter> filters, QueryStream stream, bool seeds_only,
                 const TimingSettings& settings, const PerfCounters* counters)
      : filters_(filters),
        stream_(std::move(stream)),
        seeds_only_(seeds_only),
        settings_(settings),
        counters_(counters),
        slots_(settings.batch > 0 ? settings.batch : 1) {}

  void repeat() {
    const bool count_events = counters_ != nullptr && warmed_up_;
    const uint32_t k = filters_.empty() ? 0 : filters_[0].k();
    // Reads until their timed spans add up to ns: {ns, reads}.
    auto read_for = [&](uint64_t ns, bool count) {
      CounterSample begin, end;
      uint64_t elapsed = 0, reads = 0;
      do {
        // Only the filter picks matter here, not the keys.
        if (!seeds_only_)
          for (Slot& slot : slots_) slot.filter = stream_.pick_filter();
        if (count) counters_->read(begin);
        const uint64_t t0 = detail::now_ns();
        sink_ += seeds_only_ ? read_seeds(k) : read_objects();
        const uint64_t t1 = detail::now_ns();
        if (count) {
          counters_->read(end);
          totals_.add(begin, end);
        }
        elapsed += t1 - t0;
        reads += slots_.size();
      } while (elapsed < ns);
      return std::pair<uint64_t, uint64_t>{elapsed, reads};
    };
    // An untimed quarter first, as for the queries.
    if (warmed_up_) read_for(settings_.untimed_ns(), false);
    const std::pair<uint64_t, uint64_t> timed = read_for(settings_.repetition_ns(), count_events);
    const uint64_t elapsed = timed.first, reads = timed.second;
    if (!warmed_up_) {
      warmed_up_ = true;
      return;
    }
    queries_ += reads;
    ns_.push_back(static_cast<double>(elapsed) / static_cast<double>(reads));
  }

  QueryFigures figures() const {
    QueryFigures f;
    f.queries = queries_;
    if (!ns_.empty()) {
      f.ns_median = detail::median(ns_);
      f.ns_min = *std::min_element(ns_.begin(), ns_.end());
      f.ns_max = *std::max_element(ns_.begin(), ns_.end());
    }
    if (counters_ != nullptr)
      for (std::size_t i = 0; i < counters_->size(); ++i)
        if (counters_->available(i) && totals_.counted(i) && queries_ > 0)
          f.counts_per_query[i] = totals_.total(i) / static_cast<double>(queries_);
    return f;
  }

 private:
  [[gnu::noinline]] uint64_t read_objects() const {
    uint64_t x = 0;
    for (const Slot& s : slots_) x += filters_[s.filter].read_metadata();
    return x;
  }
  [[gnu::noinline]] uint64_t read_seeds(uint32_t k) const {
    uint64_t x = 0;
    if constexpr (requires { Adapter::read_seeds(k); })
      for (const Slot& s : slots_) {
        x += Adapter::read_seeds(k) + s.filter;
        asm volatile("" : "+r"(x));  // one read of the table per query, not one in all
      }
    return x;
  }

  std::span<const Adapter> filters_;
  QueryStream stream_;
  bool seeds_only_;
  TimingSettings settings_;
  const PerfCounters* counters_;
  std::vector<Slot> slots_;
  bool warmed_up_ = false;
  uint64_t sink_ = 0, queries_ = 0;
  std::vector<double> ns_;
  CounterTotals totals_;
};

template <class Adapter>
concept HasSharedSeeds = requires { { Adapter::read_seeds(1u) } -> std::convertible_to<uint64_t>; };

// The counters of every filter as they read now: where a set of series over
// the same filters starts.
template <class Adapter>
void read_counters(std::span<const Adapter> filters, std::vector<uint32_t>& queries,
                   std::vector<uint32_t>& accesses) {
  queries.resize(filters.size());
  accesses.resize(filters.size());
  for (std::size_t i = 0; i < filters.size(); ++i) {
    queries[i] = filters[i].queries();
    accesses[i] = filters[i].accesses().value_or(0);
  }
}

// Times queries drawn from stream over filters: one series alone, its
// warm-up and settings.repetitions repetitions in a row.
template <class Adapter>
QueryFigures measure_queries(std::span<Adapter> filters, QueryStream& stream, Timing timing,
                             const TimingSettings& settings, const PerfCounters* counters) {
  std::vector<uint32_t> queries, accesses;
  read_counters(std::span<const Adapter>(filters), queries, accesses);
  QuerySeries<Adapter> series(filters, stream, timing, settings, counters, &queries, &accesses);
  for (uint32_t r = 0; r <= std::max<uint32_t>(settings.repetitions, 1); ++r) series.repeat();
  return series.figures();
}

// Inserts key indices inserted_index(first_filter + i, 0..n-1) into
// filters[i], batch keys at a time through insert_batch where the adapter
// has it, else key by key; returns the nanoseconds per key of the insert
// calls alone.
// tick(done) is called after each batch.
template <class Adapter, class Tick>
double insert_all(std::span<Adapter> filters, const KeyLayout& layout, uint32_t first_filter, uint32_t batch,
                  Tick&& tick) {
  batch = batch > 0 ? batch : 1;
  std::vector<keygen::FlowKey> keys(batch);
  const keygen::FlowKeys make = layout.keys();
  uint64_t elapsed = 0, done = 0, sink = 0;
  for (uint32_t f = 0; f < filters.size(); ++f) {
    for (uint32_t j0 = 0; j0 < layout.keys_per_filter; j0 += batch) {
      const uint32_t count = std::min(batch, layout.keys_per_filter - j0);
      for (uint32_t i = 0; i < count; ++i) keys[i] = make(layout.inserted_index(first_filter + f, j0 + i));
      const uint64_t t0 = detail::now_ns();
      if constexpr (HasBatchedInsert<Adapter>) {
        static_assert(sizeof(keygen::FlowKey) == filter_bench::KEY_LEN, "keys lie packed in the vector");
        sink += filters[f].insert_batch(keys.front().data(), count);
      } else {
        for (uint32_t i = 0; i < count; ++i) sink += static_cast<uint64_t>(filters[f].insert(keys[i].data()));
      }
      elapsed += detail::now_ns() - t0;
      done += count;
      tick(done);
    }
  }
  if (sink != done) return -1;  // insert always answers 1
  return done ? static_cast<double>(elapsed) / static_cast<double>(done) : 0;
}

// Queries count absent keys (each against a filter picked by pick) and
// returns how many answered 1. One filter with a batched call is asked
// through it, its keys packed (the answers are the per-key ones; the
// equal-memory mode asks 10,000,000 keys of filters far past the caches).
template <class Adapter>
uint64_t false_positives(std::span<Adapter> filters, const KeyLayout& layout, Pick pick, uint64_t count,
                         uint64_t absent_offset, uint64_t rng_seed) {
  QueryStream stream(layout, Mix::negative, pick, rng_seed, absent_offset);
  std::vector<Slot> slots(4096);
  [[maybe_unused]] std::vector<unsigned char> packed;
  [[maybe_unused]] std::vector<uint8_t> answers;
  uint64_t ones = 0, done = 0;
  while (done < count) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(slots.size(), count - done));
    stream.fill(slots.data(), chunk);
    if constexpr (HasBatchedQuery<Adapter>) {
      if (filters.size() == 1) {
        packed.resize(chunk * filter_bench::KEY_LEN);
        answers.resize(chunk);
        for (std::size_t i = 0; i < chunk; ++i)
          std::copy(slots[i].key.begin(), slots[i].key.end(), packed.data() + i * filter_bench::KEY_LEN);
        ones += filters[0].query_batch(packed.data(), static_cast<uint32_t>(chunk), answers.data());
        done += chunk;
        continue;
      }
    }
    for (std::size_t i = 0; i < chunk; ++i)
      ones += static_cast<uint64_t>(filters[slots[i].filter].query(slots[i].key.data()) == 1);
    done += chunk;
  }
  return ones;
}

// Nanoseconds per lookup2 hash of a 13-byte key, as the filters compute
// them: a full 64-bit Bloom filter answers every query after all its k
// hashes, so (time at k = 8 - time at k = 1) / 7 is the cost of one more.
// The lowest of a few tries: it is the floor that timed queries are checked
// against.
double lookup2_hash_ns(const TimingSettings& settings);

}  // namespace filter_bench::scale
