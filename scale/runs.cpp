#include "scale/runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "filters/filter_memory.h"
#include "scale/adapters.h"
#include "scale/floors.h"
#include "scale/fp_interval.h"
#include "scale/fp_models.h"
#ifdef FILTER_SCALE_LIBBLOOM
#include "scale/libbloom_adapter.h"
#endif
#ifdef FILTER_SCALE_LEVELDB
#include "scale/leveldb_adapter.h"
#endif
#ifdef FILTER_SCALE_PEERS
#include "scale/peer_adapters.h"
#endif

namespace scale {
namespace {

std::string with_commas(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Threads that fill many filters: half the processors, at most 8.
uint32_t insert_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(cores / 2, 1, 8);
}

// A timed row's rounds: the fewest its mixes kept, the most they lost, and
// whether it is noisy.
void set_round_marks(Row& row, double noise_target) {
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

template <class Adapter>
class FilterCell : public Cell {
 public:
  FilterCell(const Job& job, const Context& context)
      : job_(job), layout_{job.seed, job.filters, job.n}, noise_target_(context.timing.noise_target) {
    filters_.reserve(job.filters);
    for (uint32_t f = 0; f < job.filters; ++f) filters_.emplace_back(job.m, job.n, job.k);
    const std::span<Adapter> all(filters_);
    what_ = std::string(Adapter::NAME) + " " + job.mode + " m = " + std::to_string(job.m) +
            (job.filters > 1 ? " x " + with_commas(job.filters) + " filters" : "");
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
    context.progress(what_ + ": false positives on " + with_commas(job.fp_keys) + " absent keys" +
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
        slots_.push_back({pick, timing, runs ? series_.size() - 3 : SIZE_MAX});
      }
    if (job.filters > 1)
      for (const Pick pick : job.picks)
        for (const bool seeds_only : {false, true})
          if (!seeds_only || HasSharedSeeds<Adapter>)
            metadata_.emplace_back(std::span<const Adapter>(filters_),
                                   QueryStream(layout_, Mix::negative, pick, job.seed + 101, uint64_t{1} << 62),
                                   seeds_only, context.timing, context.counters);
  }

  std::size_t series_count() const override { return series_.size() + metadata_.size(); }
  double repeat(std::size_t series, uint32_t round) override {
    if (series < series_.size()) return series_[series].repeat(round);
    return metadata_[series - series_.size()].repeat(round);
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
        set_round_marks(row, noise_target_);
      }
      rows.push_back(row);
    }
    return rows;
  }

 private:
  struct RowSlot {
    Pick pick;
    Timing timing;
    std::size_t first;  // the first of its three series; SIZE_MAX: not timed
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
    context.progress(what_ + ": inserting " + with_commas(total_keys) + " keys");
    const uint32_t threads = std::min<uint32_t>(insert_threads(), std::max<uint32_t>(job.filters / 64, 1));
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

template <class Adapter>
constexpr Variant row(const char* package, const char* k_policy, const char* help, uint32_t sizes_k,
                      bool halves_many_k, double (*model)(uint32_t, uint32_t, uint32_t),
                      const char* model_kind = "design") {
  return {Adapter::NAME,        package,           k_policy,          help, sizes_k, halves_many_k,
          &Adapter::cannot_build, &Adapter::bytes_for, &build_cell<Adapter>, model, batched_call_of<Adapter>(),
          held_bytes_per_key<Adapter>(), build_bytes_per_key<Adapter>(),
          HasBatchedInsert<Adapter> ? "insert_batch" : "insert", object_bytes<Adapter>(),
          model_kind};
}

// The peers of peers/: built with libxxhash-dev (the XXH3 rows hash with
// it; all of the library needs its header).
[[maybe_unused]] constexpr const char* PEERS_PACKAGE = "libxxhash-dev";
constexpr const char* LEVELDB_HELP = "LevelDB's Bloom filter, whole bits per key, own k, 32-bit hash";
constexpr const char* LIBBLOOM_HELP = "Virkki's C Bloom filter, sized to the same bits per key; picks its own k";

// A peer whose package was missing at build time: named, never built.
[[maybe_unused]] constexpr Variant missing(const char* name, const char* package, const char* k_policy, const char* help) {
  return {name, package, k_policy, help, 0, false, nullptr, nullptr, nullptr, nullptr, "", 0, 0, "", 0, ""};
}

// The rows of this project's filters and of the libraries, in the order
// of scale/peers.tsv (a test holds the two alike). k = 6 is filter_bench's
// m sweep; twinbit runs half of it, as there.
constexpr Variant OWN_ROWS[] = {
    row<BloomAdapter>("", "fixed", "the standard Bloom filter, k bits anywhere (default k 6)", 6, false,
                      &bloom_rate),
    row<OneMemAdapter>("", "fixed", "k bits in one 64-bit word (default k 6)", 6, false, &onemem_rate),
    row<TwinBitAdapter>("", "fixed", "k words, two bits in each (default k 3 words)", 3, true, &twinbit_rate),
#ifdef FILTER_SCALE_LIBBLOOM
    row<LibbloomAdapter>("libbloom-dev", "own", LIBBLOOM_HELP, 0, false, &libbloom_rate),
#else
    missing("libbloom", "libbloom-dev", "own", LIBBLOOM_HELP),
#endif
#ifdef FILTER_SCALE_LEVELDB
    row<LeveldbAdapter>("libleveldb-dev", "own", LEVELDB_HELP, 0, false, &LeveldbAdapter::fp_model, "ideal_probing"),
#else
    missing("leveldb", "libleveldb-dev", "own", LEVELDB_HELP),
#endif
};

#ifdef FILTER_SCALE_PEERS
// The peers, one row each, from the one list that registers them
// (peers/peer_table.h): name, description, k policy and default k there.
template <class... PeerRow>
constexpr std::array<Variant, sizeof...(PeerRow)> peer_rows(filter_bench::peers::RowList<PeerRow...>) {
  return {row<PeerAdapter<PeerRow>>(PEERS_PACKAGE, PeerRow::FIXED_K ? "fixed" : "own", PeerRow::DESCRIPTION,
                                    PeerRow::DEFAULT_K, false, &PeerAdapter<PeerRow>::fp_model)...};
}
constexpr auto PEER_ROWS = peer_rows(filter_bench::peers::PeerRows{});
#else
// Without libxxhash-dev the list cannot be compiled: its rows come from
// scale/peers.tsv, which the build turned into missing(...) lines.
constexpr Variant PEER_ROWS[] = {
#include "scale_missing_peers.inc"
};
#endif

template <std::size_t A, std::size_t B>
constexpr std::array<Variant, A + B> joined(const Variant (&a)[A], const auto& b) {
  std::array<Variant, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}

constexpr auto ROWS = joined<std::size(OWN_ROWS), std::size(PEER_ROWS)>(OWN_ROWS, PEER_ROWS);

std::vector<Variant> built_rows() {
  std::vector<Variant> out;
  for (const Variant& v : ROWS)
    if (v.build != nullptr) out.push_back(v);
  return out;
}

const std::vector<Variant> BUILT = built_rows();

uint64_t next_random(uint64_t& state) {
  uint64_t x = (state += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

const char* floor_hash_name(FloorHash hash) {
  switch (hash) {
    case FloorHash::none: return "";
    case FloorHash::lookup2: return "lookup2";
    case FloorHash::xxh3: return "xxh3";
  }
  return "";
}

namespace {

// The rounds of one call of run_rounds: every series with its time per
// round (NaN where it did not run), the rows their series make up.
class RoundBook {
 public:
  struct Series {
    Timed* item;
    std::size_t index;
    std::optional<FloorKind> floor;
    std::size_t row;           // into rows_; NO_ROW
    std::vector<double> ns;    // per round of this call
  };

  explicit RoundBook(std::span<Timed* const> items) {
    std::map<std::pair<const Timed*, std::size_t>, std::size_t> row_index;
    for (Timed* item : items)
      for (std::size_t s = 0; s < item->series_count(); ++s) {
        std::size_t row = NO_ROW;
        if (const std::size_t r = item->row_of(s); r != NO_ROW) {
          const auto [at, added] = row_index.emplace(std::make_pair(item, r), rows_.size());
          if (added) rows_.emplace_back();
          row = at->second;
          rows_[row].push_back(series_.size());
        }
        series_.push_back({item, s, item->floor_kind(s), row, {}});
      }
  }

  std::vector<Series>& series() { return series_; }
  std::size_t rounds() const { return ids_.size(); }

  // Runs one round of the series members (indices into series()), in the
  // order given, as round id.
  void run(const std::vector<std::size_t>& members, uint32_t id) {
    ids_.push_back(id);
    for (Series& s : series_) s.ns.push_back(std::nan(""));
    for (const std::size_t m : members) series_[m].ns.back() = series_[m].item->repeat(series_[m].index, id);
  }

  // Marks this call's rounds in log by their floors; returns each round's
  // departure.
  std::vector<double> mark(RoundLog& log, double noise_target) const {
    std::vector<FloorRounds> floors;
    for (const Series& s : series_)
      if (s.floor) floors.push_back({*s.floor, s.ns});
    const std::vector<double> departures = floor_departures(floors, rounds());
    const std::vector<uint8_t> disturbed = disturbed_rounds(departures, disturbance_allowance(noise_target));
    for (std::size_t r = 0; r < rounds(); ++r) log.disturbed[ids_[r]] = disturbed[r];
    return departures;
  }

  // "+1 -0 +35* ...": each round's departure in per cent, * when disturbed.
  std::string departures_text(const std::vector<double>& departures, const RoundLog& log) const {
    std::string text;
    for (std::size_t r = 0; r < departures.size(); ++r) {
      char one[32];
      std::snprintf(one, sizeof one, "%s%+.0f%s", r ? " " : "", 100 * departures[r],
                    log.is_disturbed(ids_[r]) ? "*" : "");
      text += one;
    }
    return text;
  }

  // The series of the rows that want a further round, and how many rows.
  std::pair<std::vector<std::size_t>, std::size_t> wanting(const RoundLog& log, double noise_target,
                                                           uint32_t asked) const {
    std::vector<std::size_t> out;
    std::size_t rows = 0;
    for (const std::vector<std::size_t>& members : rows_) {
      std::vector<RoundFigures> judged;
      uint32_t run_in = 0;
      for (const std::size_t m : members) {
        std::vector<double> ns;
        std::vector<uint8_t> disturbed;
        for (std::size_t r = 0; r < rounds(); ++r) {
          if (std::isnan(series_[m].ns[r])) continue;
          ns.push_back(series_[m].ns[r]);
          disturbed.push_back(log.is_disturbed(ids_[r]) ? 1 : 0);
        }
        run_in = std::max<uint32_t>(run_in, static_cast<uint32_t>(ns.size()));
        judged.push_back(round_figures(ns, disturbed));
      }
      if (!wants_round(judged, noise_target, asked, run_in)) continue;
      ++rows;
      out.insert(out.end(), members.begin(), members.end());
    }
    return {out, rows};
  }

 private:
  std::vector<Series> series_;
  std::vector<std::vector<std::size_t>> rows_;  // per row: its series
  std::vector<uint32_t> ids_;                   // per round of this call: its id in the log
};

}  // namespace

double run_rounds(std::span<Timed* const> items, const Context& context, RoundLog& log) {
  RoundBook book(items);
  std::vector<RoundBook::Series>& series = book.series();
  context.progress("warming up " + std::to_string(series.size()) + " series");
  for (RoundBook::Series& s : series) s.item->repeat(s.index, WARM_UP);
  const TimingSettings& timing = context.timing;
  const uint32_t asked = std::max<uint32_t>(timing.repetitions, 1);
  std::vector<double> clocks;
  uint64_t state = context.order_seed;
  // One round of members, in a new order (Fisher-Yates): a slow spell of
  // the machine then hits other series each time instead of the same ones.
  auto round = [&](std::vector<std::size_t> members) {
    for (std::size_t i = members.size(); i > 1; --i)
      std::swap(members[i - 1], members[static_cast<std::size_t>(next_random(state) % i)]);
    const double before = context.clock_ghz();
    const uint32_t id = static_cast<uint32_t>(log.disturbed.size());
    log.disturbed.push_back(0);
    const uint64_t t0 = context.now_ns();
    book.run(members, id);
    const double seconds = static_cast<double>(context.now_ns() - t0) * 1e-9;
    const double after = context.clock_ghz();
    if (before > 0 && after > 0) clocks.push_back((before + after) / 2);
    return seconds;
  };
  std::vector<std::size_t> everything(series.size()), floors;
  for (std::size_t i = 0; i < series.size(); ++i) {
    everything[i] = i;
    if (series[i].floor) floors.push_back(i);
  }
  double rounds_seconds = 0;
  for (uint32_t r = 0; r < asked; ++r) {
    rounds_seconds += round(everything);
    context.progress("round " + std::to_string(r + 1) + " of " + std::to_string(asked) + " done, load " +
                     std::to_string(load_average()));
  }
  // Further rounds: the floors (the control) and the rows still wanting,
  // each expected to take as long a series as the rounds before did.
  const double per_series = series.empty() ? 0 : rounds_seconds / (asked * static_cast<double>(series.size()));
  double extra_seconds = 0;
  const double left_before = log.extra_seconds_left;
  uint32_t extra = 0;
  std::vector<double> departures = book.mark(log, timing.noise_target);
  for (;;) {
    auto [members, rows] = book.wanting(log, timing.noise_target, asked);
    if (rows == 0) break;
    members.insert(members.end(), floors.begin(), floors.end());
    const double expected = per_series * static_cast<double>(members.size());
    if (!round_fits(expected, extra_seconds, rounds_seconds, left_before)) break;
    const double seconds = round(members);
    extra_seconds += seconds;
    log.extra_seconds_left = std::max(0.0, log.extra_seconds_left - seconds);
    ++extra;
    departures = book.mark(log, timing.noise_target);
    context.progress("further round " + std::to_string(extra) + ": " + std::to_string(rows) +
                     " rows noisy or short of rounds, load " + std::to_string(load_average()));
  }
  if (!floors.empty())
    context.progress(std::to_string(book.rounds()) + " rounds (" + std::to_string(extra) +
                     " further); the floors' departure per round, % (* disturbed): " +
                     book.departures_text(departures, log));
  return median_of(clocks);
}

std::vector<Row> Variant::run(const Job& job, const Context& context) const {
  std::unique_ptr<Cell> cell = build(job, context);
  Timed* items[] = {cell.get()};
  RoundLog log;
  log.extra_seconds_left = context.timing.round_budget_seconds;
  const double ghz = run_rounds(items, context, log);
  return cell->rows(ghz, log);
}

std::span<const Variant> variants() { return BUILT; }
std::span<const Variant> all_rows() { return ROWS; }

const Variant* find_variant(const std::string& name) {
  for (const Variant& v : BUILT)
    if (name == v.name) return &v;
  return nullptr;
}

uint32_t best_k(const Variant& v, uint32_t m, uint32_t n) {
  if (v.fp_model == nullptr || std::string(v.k_policy) != "fixed") return v.sizes_k;
  uint32_t best = 1;
  double lowest = v.fp_model(m, n, 1);
  for (uint32_t k = 2; k <= 30; ++k) {
    const double rate = v.fp_model(m, n, k);
    if (rate < lowest) {
      lowest = rate;
      best = k;
    }
  }
  return best;
}

}  // namespace scale
