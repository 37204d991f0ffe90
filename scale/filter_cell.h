// The cell of one adapter type (scale/adapters.h describes the face) and
// its row of the table: build the job's filters, insert their keys, count
// false positives, then time positive, negative and mixed queries per pick
// and regime. A header, so that a row can be made for an adapter of another
// project (scale/user_filter.h) as for the project's own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "filters/filter_memory.h"
#include "scale/adapter_face.h"
#include "scale/fp_interval.h"
#include "scale/machine.h"
#include "scale/measure.h"
#include "scale/query_stream.h"
#include "scale/regimes.h"
#include "scale/rounds.h"
#include "scale/runs.h"
#include "scale/threaded_series.h"

namespace filter_bench::scale {
namespace detail {

inline std::string with_commas(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Threads that fill many filters: half the processors, at most 8.
inline uint32_t insert_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(cores / 2, 1, 8);
}

// A timed row's rounds: the fewest its mixes kept, the most they lost, and
// whether it is noisy.
inline void set_round_marks(Row& row, double noise_target) {
  std::array<RoundFigures, MIXES.size()> judged{};
  row.rounds_kept = UINT32_MAX;
  for (std::size_t i = 0; i < MIXES.size(); ++i) {
    const QueryFigures& f = row.mixes[i];
    judged[i].interval = f.interval;
    judged[i].kept = f.rounds_kept;
    row.rounds_kept = std::min(row.rounds_kept, f.rounds_kept);
    row.rounds_disturbed = std::max(row.rounds_disturbed, f.rounds_disturbed);
  }
  row.noisy = is_noisy(judged, noise_target);
}

}  // namespace detail

template <class Adapter>
class FilterCell : public Cell {
 public:
  FilterCell(const Job& job, const Context& context)
      : job_(job), layout_{job.seed, job.filters, job.n}, noise_target_(context.timing.noise_target) {
    filters_.reserve(job.filters);
    for (uint32_t f = 0; f < job.filters; ++f) filters_.emplace_back(job.m, job.n, job.k);
    const std::span<Adapter> all(filters_);
    what_ = std::string(Adapter::NAME) + " " + job.mode + " m = " + std::to_string(job.m) +
            (job.filters > 1 ? " x " + detail::with_commas(job.filters) + " filters" : "");
    fill(context);

    Row& base = base_;
    base.mode = job.mode;
    base.variant = Adapter::NAME;
    base.m = job.m;
    base.n = job.n;
    base.k = filters_.front().k();
    base.filters = job.filters;
    base.filter_bytes = filters_.front().bytes();
    base.total_bytes = base.filter_bytes * job.filters;
    base.bits_per_key = job.n ? static_cast<double>(filters_.front().bits()) / job.n : 0;
    base.floor_hash = Adapter::FLOOR_HASH;
    base.floor_hashes = {filters_.front().hashes_positive(), filters_.front().hashes_negative(),
                         (filters_.front().hashes_positive() + filters_.front().hashes_negative()) / 2};
    if constexpr (requires(const Adapter& a) { a.lines_positive(); a.lines_negative(); }) {
      const double pos = filters_.front().lines_positive(), neg = filters_.front().lines_negative();
      base.floor_lines = {pos, neg, (pos + neg) / 2};
    }
    base.insert_call = HasBatchedInsert<Adapter> ? "insert_batch" : "insert";
    base.huge_pages = filters_.front().huge_pages();
    base.huge_page_bytes = filter_bench::huge_page_bytes_at(filters_.front().array());
    if (job.filters > 1 && filter_bench::huge_pages_allowed()) {
      // Many small arrays, each on base pages as built: the regions that
      // hold them and the filter objects are moved onto huge pages, so
      // that a query's TLB misses do not depend on where the heap put them.
      std::vector<filter_bench::ByteRange> ranges;
      ranges.reserve(filters_.size() + 1);
      for (const Adapter& f : filters_) ranges.push_back({f.array(), static_cast<std::size_t>(f.bytes())});
      ranges.push_back({filters_.data(), filters_.size() * sizeof(Adapter)});
      base.huge_page_bytes = filter_bench::collapse_to_huge_pages(ranges.data(), ranges.size());
      base.huge_pages = base.huge_page_bytes > 0;
    }

    const bool spread = job.filters == 1 && job.fp_keys > 0 && base.filter_bytes <= FP_SPREAD_MAX_BYTES;
    context.progress(what_ + ": false positives on " + detail::with_commas(job.fp_keys) + " absent keys" +
                     (spread ? ", and of " + std::to_string(FP_SPREAD_FILTERS) + " more filters" : ""));
    const Pick fp_pick = job.filters > 1 ? Pick::uniform : Pick::single;
    const uint64_t hits = false_positives(all, layout_, fp_pick, job.fp_keys, 0, job.seed ^ 0xF00D);
    base.fp_false_positives = hits;
    base.fp_rate = job.fp_keys ? static_cast<double>(hits) / static_cast<double>(job.fp_keys) : 0;
    base.fp_keys = job.fp_keys;
    std::vector<double> rates;
    if (spread) {
      rates.push_back(base.fp_rate);
      for (uint32_t s = 1; s <= FP_SPREAD_FILTERS; ++s)
        if (const std::optional<double> r = rate_of_another_filter(s)) rates.push_back(*r);
    }
    const Interval interval = fp_interval(hits, job.fp_keys, rates, job.fp_keys);
    base.fp_low = interval.low;
    base.fp_high = interval.high;
    base.fp_interval = interval.method;

    read_counters(std::span<const Adapter>(filters_), last_queries_, last_accesses_);
    // Timed absent keys come after the false-positive ones.
    uint64_t absent_offset = job.fp_keys;
    for (const Pick pick : job.picks)
      for (const Timing timing : job.timings) {
        const bool runs = !regime(timing).needs_batched_call.value || HasBatchedQuery<Adapter>;
        for (std::size_t i = 0; i < MIXES.size(); ++i) {
          if (runs) {
            series_.emplace_back(all, QueryStream(layout_, MIXES[i], pick, job.seed + 31 * i + 7, absent_offset),
                                 timing, context.timing, context.counters, &last_queries_, &last_accesses_);
            row_of_series_.push_back(slots_.size());
          }
          absent_offset += uint64_t{1} << 40;  // far beyond what one measurement asks
        }
        // From threads the uniform pick of many filters only: the skewed
        // one's hot fifth mostly sits in the caches, and its rows would
        // cost the run as much time again.
        slots_.push_back({pick, timing, runs ? series_.size() - 3 : SIZE_MAX, SIZE_MAX,
                          !job.thread_counts.empty() && pick != Pick::skewed &&
                              regime(timing).from_threads.value});
      }
    // From threads: the slots marked so, their positive and negative mixes
    // once per thread count, keys of their own (absent ones far from the
    // one-thread series').
    if constexpr (HasUncountedQuery<Adapter>) {
      if (context.threads != nullptr && !job.thread_counts.empty()) {
        const uint64_t ring = ring_queries(base.total_bytes, context.threads->l3, context.timing.batch);
        uint64_t threaded_absent = uint64_t{1} << 56;
        for (RowSlot& slot : slots_) {
          if (!slot.threaded || slot.first == SIZE_MAX) continue;
          slot.first_threaded = threaded_.size();
          for (const uint32_t threads : job.thread_counts)
            for (std::size_t i = 0; i < THREAD_MIXES; ++i) {
              threaded_.emplace_back(std::span<const Adapter>(filters_), layout_, MIXES[i], slot.pick, slot.timing,
                                     threads, job.seed + 31 * i + 7 + 1009 * uint64_t{threads}, threaded_absent,
                                     context.timing, *context.threads, ring);
              threaded_absent += uint64_t{1} << 40;
            }
        }
      }
    }
    if (job.filters > 1)
      for (const Pick pick : job.picks)
        for (const bool seeds_only : {false, true})
          if (!seeds_only || HasSharedSeeds<Adapter>)
            metadata_.emplace_back(std::span<const Adapter>(filters_),
                                   QueryStream(layout_, Mix::negative, pick, job.seed + 101, uint64_t{1} << 62),
                                   seeds_only, context.timing, context.counters);
  }

  std::size_t series_count() const override { return series_.size() + metadata_.size() + threaded_.size(); }
  double repeat(std::size_t series, uint32_t round) override {
    if (series < series_.size()) return series_[series].repeat(round);
    if (series < series_.size() + metadata_.size()) return metadata_[series - series_.size()].repeat(round);
    return threaded_[series - series_.size() - metadata_.size()].repeat();
  }
  std::string label() const override { return what_; }
  std::size_t row_of(std::size_t series) const override {
    return series < row_of_series_.size() ? row_of_series_[series] : NO_ROW;
  }

  std::vector<Row> rows(double clock_ghz, const RoundLog& log) const override {
    std::vector<Row> rows;
    if (slots_.empty()) {
      Row row = base_;
      row.load = load_average();
      rows.push_back(row);
      return rows;
    }
    for (const RowSlot& slot : slots_) {
      Row row = base_;
      if (job_.filters > 1) row.mode = job_.mode + "_" + pick_name(slot.pick);
      row.regime = &regime(slot.timing);
      row.clock_ghz = clock_ghz;
      row.load = load_average();
      if (row.regime->needs_batched_call.value) {
        if constexpr (HasBatchedQuery<Adapter>) row.batched_call = Adapter::BATCHED_CALL;
        else row.batched_call = "none";
      }
      if (!metadata_.empty()) {
        const std::size_t p = static_cast<std::size_t>(std::find(job_.picks.begin(), job_.picks.end(), slot.pick) -
                                                       job_.picks.begin());
        const std::size_t per_pick = HasSharedSeeds<Adapter> ? 2 : 1;
        row.metadata = metadata_[per_pick * p].figures(&log);
        if (HasSharedSeeds<Adapter>) row.seed_table = metadata_[per_pick * p + 1].figures(&log);
      }
      if (slot.first != SIZE_MAX) {
        row.timed = true;
        for (std::size_t i = 0; i < MIXES.size(); ++i) row.mixes[i] = series_[slot.first + i].figures(&log);
        detail::set_round_marks(row, noise_target_);
      }
      rows.push_back(row);
    }
    return rows;
  }

  void add_thread_rows(std::span<const Row> rows, std::vector<ThreadRow>& out) const override {
    if (job_.thread_counts.empty() || rows.size() != slots_.size()) return;
    for (std::size_t r = 0; r < slots_.size(); ++r) {
      const RowSlot& slot = slots_[r];
      if (!slot.threaded) continue;
      for (std::size_t c = 0; c < job_.thread_counts.size(); ++c) {
        ThreadRow t;
        t.row = rows[r];
        t.threads = job_.thread_counts[c];
        t.timed = slot.first_threaded != SIZE_MAX;
        if (t.timed)
          for (std::size_t i = 0; i < THREAD_MIXES; ++i)
            t.mixes[i] = threaded_[slot.first_threaded + c * THREAD_MIXES + i].figures();
        out.push_back(std::move(t));
      }
    }
  }

 private:
  struct RowSlot {
    Pick pick;
    Timing timing;
    std::size_t first;           // the first of its three series; SIZE_MAX: not timed
    std::size_t first_threaded;  // the first of its threaded series, THREAD_MIXES per thread count; SIZE_MAX: none
    bool threaded;               // has rows from threads (untimed ones where it has no batched call)
  };

  // The rate of the same shape over the s-th other key set and its own
  // absent keys; none when a static filter could not be built from them.
  std::optional<double> rate_of_another_filter(uint32_t s) const {
    const KeyLayout layout{job_.seed + 0x9E3779B97F4A7C15ull * s, 1, job_.n};
    std::vector<Adapter> one;
    one.emplace_back(job_.m, job_.n, job_.k);
    insert_all(std::span<Adapter>(one), layout, 0, 1024, [](uint64_t) {});
    if constexpr (requires(Adapter& a) { a.finish(); })
      if (!one.front().finish().empty()) return std::nullopt;
    const uint64_t hits = false_positives(std::span<Adapter>(one), layout, Pick::single, job_.fp_keys, 0,
                                          layout.seed ^ 0xF00D);
    return static_cast<double>(hits) / static_cast<double>(job_.fp_keys);
  }

  // Many filters are filled side by side, a share each: they are separate
  // objects. The figure is the mean over all keys of each thread's time.
  void fill(const Context& context) {
    const Job& job = job_;
    const std::span<Adapter> all(filters_);
    const uint64_t total_keys = uint64_t{job.filters} * job.n;
    context.progress(what_ + ": inserting " + detail::with_commas(total_keys) + " keys");
    const uint32_t threads = std::min<uint32_t>(detail::insert_threads(), std::max<uint32_t>(job.filters / 64, 1));
    std::vector<double> insert_ns(threads);
    not_built_.assign(threads, std::string());
    std::vector<std::thread> workers;
    const uint32_t share = (job.filters + threads - 1) / threads;
    for (uint32_t t = 0; t < threads; ++t) {
      const uint32_t first = std::min(job.filters, t * share);
      const uint32_t count = std::min(job.filters - first, share);
      auto work = [&, t, first, count] {
        uint64_t next_report = uint64_t{1} << 24;
        insert_ns[t] = insert_all(all.subspan(first, count), layout_, first, 1024, [&](uint64_t done) {
          if (t != 0 || done < next_report) return;
          next_report += uint64_t{1} << 24;
          context.progress(what_ + ": " +
                           std::to_string(std::min<uint64_t>(done * threads * 100 / total_keys, 99)) +
                           " % inserted");
        });
        // A filter built from all its keys at once builds now; its build
        // time counts as insert time.
        if constexpr (requires(Adapter& a) { a.finish(); }) {
          const uint64_t t0 = detail::now_ns();
          for (uint32_t f = first; f < first + count; ++f) {
            std::string why = filters_[f].finish();
            if (!why.empty() && not_built_[t].empty()) not_built_[t] = std::move(why);
          }
          const uint64_t keys = uint64_t{count} * job.n;
          if (keys > 0) insert_ns[t] += static_cast<double>(detail::now_ns() - t0) / static_cast<double>(keys);
        }
      };
      if (threads == 1) work(); else workers.emplace_back(work);
    }
    for (std::thread& w : workers) w.join();
    for (const std::string& why : not_built_)
      if (!why.empty()) context.progress("warning: " + what_ + ": " + why);
    double insert_total = 0;
    for (uint32_t t = 0; t < threads; ++t) {
      const uint32_t first = std::min(job.filters, t * share);
      insert_total += insert_ns[t] * static_cast<double>(std::min(job.filters - first, share));
    }
    base_.insert_ns = insert_total / job.filters;
  }

  Job job_;
  KeyLayout layout_;
  std::vector<Adapter> filters_;
  std::string what_;
  Row base_;
  std::vector<uint32_t> last_queries_, last_accesses_;
  std::vector<QuerySeries<Adapter>> series_;
  std::vector<MetadataSeries<Adapter>> metadata_;  // per pick: objects, seed table
  std::vector<ThreadedSeries<Adapter>> threaded_;  // per timed slot: per thread count, per mix
  std::vector<RowSlot> slots_;
  std::vector<std::size_t> row_of_series_;  // per query series: its slot
  double noise_target_;
  std::vector<std::string> not_built_;  // per insert thread: the first filter it could not build
};

template <class Adapter>
std::unique_ptr<Cell> build_cell(const Job& job, const Context& context) {
  return std::make_unique<FilterCell<Adapter>>(job, context);
}

template <class Adapter>
constexpr const char* batched_call_of() {
  if constexpr (HasBatchedQuery<Adapter>) return Adapter::BATCHED_CALL;
  else return "";
}

// The bytes per key the adapter holds until built and while building.
template <class Adapter>
constexpr uint32_t held_bytes_per_key() {
  if constexpr (requires { Adapter::HELD_BYTES_PER_KEY; }) return Adapter::HELD_BYTES_PER_KEY;
  else return 0;
}
template <class Adapter>
constexpr uint32_t build_bytes_per_key() {
  if constexpr (requires { Adapter::BUILD_BYTES_PER_KEY; }) return Adapter::BUILD_BYTES_PER_KEY;
  else return 0;
}

// An object beyond its array: the adapter, what it holds on the heap, and
// the allocator's header of its array when that comes from new[].
template <class Adapter>
constexpr uint32_t object_bytes() {
  uint32_t heap = 0;
  if constexpr (requires { Adapter::OBJECT_HEAP_BYTES; }) heap = Adapter::OBJECT_HEAP_BYTES;
  return static_cast<uint32_t>(sizeof(Adapter)) + heap + 16;
}

template <AdapterFace Adapter>
constexpr Variant row(const char* package, const char* k_policy, const char* help, uint32_t sizes_k,
                      bool halves_many_k, double (*model)(uint32_t, uint32_t, uint32_t),
                      const char* model_kind = "design") {
  return {Adapter::NAME,        package,           k_policy,          help, sizes_k, halves_many_k,
          &Adapter::cannot_build, &Adapter::bytes_for, &build_cell<Adapter>, model, batched_call_of<Adapter>(),
          held_bytes_per_key<Adapter>(), build_bytes_per_key<Adapter>(),
          HasBatchedInsert<Adapter> ? "insert_batch" : "insert", object_bytes<Adapter>(),
          model_kind};
}

}  // namespace filter_bench::scale
