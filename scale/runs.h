// The measured variants (one table row each, scale/peers.tsv lists the same
// rows for the scripts) and the job that measures one filter shape: build F
// filters, insert their keys, count false positives, then time positive,
// negative and mixed queries per filter choice and timing mode. The timed
// series of many jobs (and the floors, scale/floors.h) take turns: each
// round runs one repetition of every series, in a new order each round;
// rounds the floors mark disturbed are left out of the figures, and rows
// still noisy get further rounds within the budget (scale/rounds.h).
// One Row per (variant, mode, size, pick, timing).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "scale/machine.h"
#include "scale/measure.h"
#include "scale/perf_counters.h"
#include "scale/query_stream.h"
#include "scale/rounds.h"

namespace filter_bench::scale {

struct ThreadTiming;
struct ThreadRow;

inline constexpr std::array<Mix, 3> MIXES = {Mix::positive, Mix::negative, Mix::mixed};

// A single filter of at most FP_SPREAD_MAX_BYTES is measured again over
// FP_SPREAD_FILTERS other key sets, each over as many absent keys, for the
// spread of its rate from filter to filter (scale/fp_interval.h). Past that
// size the spread is below the absent keys' own: it falls with the square
// root of the filter's blocks.
inline constexpr uint64_t FP_SPREAD_MAX_BYTES = uint64_t{8} << 20;
inline constexpr uint32_t FP_SPREAD_FILTERS = 8;

// Rows of one mode share a mode name: "sizes", "many_uniform",
// "many_skewed", "equal" (equal memory, best k) or "fp" (false positives
// only, no timing).
struct Job {
  std::string mode;            // "sizes", "many", "equal" or "fp"
  uint32_t m = 0, n = 0, k = 0;
  uint32_t filters = 1;
  std::vector<Pick> picks;     // one set of rows per pick ("fp": none)
  std::vector<Timing> timings;
  uint64_t fp_keys = 1000000;
  uint64_t seed = keygen::DEFAULT_SEED;
  // Also timed from this many threads at once, each count (empty: not).
  std::vector<uint32_t> thread_counts = {};
};

// The floors a row is held against (scale/floors.h), for its array size.
struct Floors {
  double read_independent_ns = 0;  // one random 64-bit read, overlapping others
  double read_dependent_ns = 0;    // one random 64-bit read whose address waits for the last
  double hash_ns = 0;              // one lookup2 hash of a 13-byte key, per key
  double hash_bulk_ns = 0;         // the same in the bulk (SIMD) path
  double xxh3_ns = 0;              // one XXH3-64 of a 13-byte key, per key
  double xxh3_bulk_ns = 0;         // the same over keys packed back to back
};

// The hash a row's queries compute, whose floor holds it: lookup2 (the
// filters, the peers over lookup2), XXH3-64, or none the floors time (a
// library's own hash).
enum class FloorHash : uint8_t { none, lookup2, xxh3 };
const char* floor_hash_name(FloorHash hash);  // "", "lookup2", "xxh3"

struct Row {
  std::string mode, variant;
  const Regime* regime = nullptr;  // its regime's row; null: untimed ("none" in the CSV)
  uint32_t m = 0, n = 0, k = 0;
  std::string k_policy;        // how k was chosen (the variant's row; "best" in equal)
  uint32_t filters = 1;
  uint64_t filter_bytes = 0, total_bytes = 0;
  double bits_per_key = 0;     // bits the filter holds per inserted key
  bool timed = false;
  std::string batched_call;    // batched rows: the call timed, or "none" (no batched call)
  std::array<QueryFigures, 3> mixes{};  // in MIXES order
  // Many filters: the filter objects alone (no bits) and the shared seed
  // table alone, read per query over the same picks; unset elsewhere.
  std::optional<QueryFigures> metadata, seed_table;
  FloorHash floor_hash = FloorHash::none;
  std::array<uint32_t, 3> floor_hashes{};  // hashes of that kind a query of each mix computes at least
  // Where no access counter counts them: the cache lines a query of each mix
  // reads at least (its memory floor in reads).
  std::array<double, 3> floor_lines{1, 1, 1};
  double fp_rate = 0;
  uint64_t fp_false_positives = 0;  // of the fp_keys absent keys, those answered 1
  double fp_low = 0, fp_high = 0;   // its 95 % interval (scale/fp_interval.h)
  std::string fp_interval;          // "wilson" or "filters": which of the two, the wider
  double fp_model = -1;        // the variant's model at (m, n, k); -1 without one
  std::string fp_model_kind;   // the variant's, "" without a model
  uint64_t fp_keys = 0;
  double insert_ns = 0;
  std::string insert_call;     // what insert_ns timed: "insert_batch" or "insert" (key by key)
  double load = -1;            // one-minute load average when the row was measured
  uint32_t rounds_kept = 0;    // rounds its figures rest on (the fewest of its mixes)
  uint32_t rounds_disturbed = 0;  // rounds it ran in that the floors marked disturbed
  bool noisy = false;          // a mix's interval above the noise target, or too few rounds kept
  Floors floors;
  double clock_ghz = 0;        // median clock over the rounds that timed it; 0 unknown
  bool huge_pages = false;       // the (first) filter's array placed for transparent huge pages
  uint64_t huge_page_bytes = 0;  // of its array backed by huge pages after building
};

// Shared by every job of a run.
struct Context {
  TimingSettings timing;
  const PerfCounters* counters = nullptr;  // null: no hardware counts
  std::function<void(const std::string&)> progress = [](const std::string&) {};
  // The clock in GHz, probed before and after each round; 0 when unknown.
  std::function<double()> clock_ghz = [] { return 0.0; };
  uint64_t order_seed = 1;     // the order of the series in each round
  // The wall clock the rounds are budgeted by, in ns.
  std::function<uint64_t()> now_ns = &detail::now_ns;
  // The threads of a job's thread_counts (scale/threaded_series.h); null:
  // every series on one thread.
  ThreadTiming* threads = nullptr;
};

inline constexpr std::size_t NO_ROW = SIZE_MAX;

// An allocation that failed while a series ran: the label of what was
// timed, so that the run's one line can name it.
class SeriesOutOfMemory : public std::bad_alloc {
 public:
  explicit SeriesOutOfMemory(std::string label) : label_(std::move(label)) {}
  const char* what() const noexcept override { return label_.c_str(); }

 private:
  std::string label_;
};

// Something timed in rounds: series_count() series, each advanced by one
// repetition per call of repeat().
class Timed {
 public:
  virtual ~Timed() = default;
  virtual std::size_t series_count() const = 0;
  // One repetition of series, timed in round (of the RoundLog); round
  // WARM_UP, and the first call of a series, run one untimed. Returns the
  // ns per query (per read) of the timed repetition, 0 for an untimed one.
  virtual double repeat(std::size_t series, uint32_t round) = 0;
  virtual std::string label() const = 0;
  // A floor: a control that marks the rounds (rounds.h); nullopt otherwise.
  virtual std::optional<FloorKind> floor_kind(std::size_t) const { return std::nullopt; }
  // The row whose figure the series is: the series of one row are judged
  // together and get further rounds together. NO_ROW: the first rounds only.
  virtual std::size_t row_of(std::size_t) const { return NO_ROW; }
};

// One filter shape of one variant, built and filled, with its series.
class Cell : public Timed {
 public:
  // One row per (pick, timing), in the job's order; clock_ghz is the
  // clock over the rounds, log says which rounds its figures leave out.
  virtual std::vector<Row> rows(double clock_ghz, const RoundLog& log) const = 0;
  // The rows timed from threads (scale/thread_rows.h), appended to out:
  // for each of rows (what rows() gave, floors filled in), one per thread
  // count of the job, its threaded floors left to the caller.
  virtual void add_thread_rows(std::span<const Row> rows, std::vector<ThreadRow>& out) const {
    (void)rows;
    (void)out;
  }
};

// Runs the warm-up and then context.timing.repetitions rounds of every
// series of items, in a new order each round; marks in log the rounds whose
// floors depart (rounds.h); then, while the budget allows, further rounds
// of the floors and of the rows that are noisy or kept fewer rounds than
// asked. Returns the median clock over the rounds.
double run_rounds(std::span<Timed* const> items, const Context& context, RoundLog& log);

using CellBuilder = std::unique_ptr<Cell> (*)(const Job&, const Context&);

// A row of the table. k_policy: "fixed" (sizes_k unless --k), "own" (the
// filter sizes itself from m and n); best_k of the equal-memory mode comes
// from fp_model where there is one.
struct Variant {
  const char* name;
  const char* package;            // the Debian package it is linked from; "" for the project's own
  const char* k_policy;
  const char* help;               // its line in --help
  uint32_t sizes_k;               // default k of the sizes and fp modes
  bool halves_many_k;             // runs the many-filter k halved, as filter_bench does
  std::optional<std::string> (*cannot_build)(uint32_t m, uint32_t n, uint32_t k);
  uint64_t (*bytes_for)(uint32_t m, uint32_t n);  // bytes of one filter's array
  CellBuilder build;
  double (*fp_model)(uint32_t m, uint32_t n, uint32_t k);  // null: none
  const char* batched_call;       // "" when it has none
  // A filter built from all its keys at once holds held_bytes_per_key a
  // key (a copy of them) until then, and build_bytes_per_key a key more
  // while one filter builds; 0 for the others.
  uint32_t held_bytes_per_key;
  uint32_t build_bytes_per_key;
  const char* insert_call;        // how it is filled: "insert_batch", or "insert" key by key
  // Bytes of one filter beyond its array: its object and what the object
  // holds on the heap (many filters count it once each).
  uint32_t object_bytes;
  // What fp_model is: "design", the design's own rate (its measured rate
  // should lie within its interval), or "ideal_probing", the rate of
  // independent probes at its bits and k, a reference its own probing lies
  // above (LevelDB's); "" without a model.
  const char* fp_model_kind;

  // Builds the job's filters and times its series alone, in rounds.
  std::vector<Row> run(const Job& job, const Context& context) const;
};

// The rows that are built: bf, onemem, twinbit and (when built with it)
// libbloom.
std::span<const Variant> variants();
const Variant* find_variant(const std::string& name);
// Every row, built or not (build is null for a peer whose package was
// missing at build time), in scale/peers.tsv's order, then the added ones.
std::span<const Variant> all_rows();

// Adds rows after the table's: the filters of a program of another project
// (scale/user_filter.h). Called before anything reads the table (the spans
// above do not outlive it); "" or why the first refused row cannot join.
std::string add_rows(std::span<const Variant> rows);
// "" when row can join rows: a name of letters, digits, '_' and '-' that no
// row of rows has, a cell to build, a help text and a k policy of fixed
// (with a k from 1 to 99) or own; else why not.
std::string row_refusal(const Variant& row, std::span<const Variant> rows);

// The k the equal-memory mode gives v at m bits and n keys: the k from 1 to
// 30 with the lowest model rate (the smallest on a tie); v.sizes_k without a
// model or with a k of its own.
uint32_t best_k(const Variant& v, uint32_t m, uint32_t n);

}  // namespace filter_bench::scale
