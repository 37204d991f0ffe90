/*
 * Builds the header and the data lines of a CSV for filter rows timed from several threads. Both
 * functions write the same sequence: the shape of the row, one block of figures per mix, then
 * floors, settings and machine fields. Nothing ties the two lists together but their order, so a
 * column added to one must be added at the same place in the other. Neither function ends its text
 * with a newline.
 */
#include "scale/threads_csv.h"

namespace filter_bench::scale {
namespace {

// Goes by position: the line writer walks MIXES by index, so these names must match it in order
// and count.
constexpr const char* MIX_COLUMNS[] = {"pos", "neg", "mixed"};
// The 17 names must stay in step with the 17 field calls per timed mix; an untimed mix takes its
// count of cells from this array.
constexpr const char* PER_MIX[] = {"ns", "ns_min", "ns_max", "spread", "queries", "thread_ns", "thread_spread",
                                   "thread_spread_max", "accesses", "floor_hash_ns", "floor_latency_ns",
                                   "floor_bandwidth_ns", "over_hash_floor", "over_latency_floor",
                                   "over_bandwidth_floor", "over_floor", "binds"};

std::string number(double v) { return csv_number(v); }
std::string quoted(const std::string& text) { return csv_quoted(text); }

// Without a positive floor the cell stays empty instead of dividing by zero; 12 ns over a floor of
// 4 ns gives 3.
std::string ratio(double measured, double floor) { return floor > 0 ? number(measured / floor) : ""; }

}  // namespace

std::string threads_csv_header() {
  std::string h = "mode,variant,timing,threads,m,n,k,k_policy,filters,filter_bytes,total_bytes,bits_per_key,"
                  "batched_call";
  for (const char* mix : MIX_COLUMNS)
    for (const char* column : PER_MIX) h += std::string(",") + mix + "_" + column;
  h += ",false_negatives,random_read_ns,stream_line_ns,stream_gb_s,read_independent_ns,read_dependent_ns,hash_ns,"
       "hash_bulk_ns,floor_hash,xxh3_ns,xxh3_bulk_ns,repetitions,repetition_ms,clock_ghz,huge_pages,huge_page_bytes,huge_pages_allowed,"
       "transparent_huge_pages,thread_cpus,thread_pinning,pinning,seed,cpu,l1d_bytes,l2_bytes,l3_bytes,load_1min,noisy";
  return h;
}

std::string threads_csv_line(const ThreadRow& t, const RunRecord& record) {
  const Row& row = t.row;
  // The first value goes in without a comma, because field puts one before whatever it adds.
  std::string l = row.mode;
  // Adds the value as it stands, so text that may hold a comma has to pass through quoted first.
  auto field = [&l](const std::string& value) {
    l += ',';
    l += value;
  };
  for (const std::string& v : {row.variant, timing_word(row), std::to_string(t.threads), std::to_string(row.m),
                               std::to_string(row.n), std::to_string(row.k), row.k_policy,
                               std::to_string(row.filters), std::to_string(row.filter_bytes),
                               std::to_string(row.total_bytes), number(row.bits_per_key), row.batched_call})
    field(v);
  uint64_t false_negatives = 0;
  bool noisy = false;  // a timed mix whose rounds spread past the noise target
  for (std::size_t i = 0; i < MIXES.size(); ++i) {
    // The index test also keeps t.mixes[i] below from being read for a mix that has no threaded
    // figures.
    if (!t.timed || i >= THREAD_MIXES) {
      // A regime the variant has no call for says so in every figure; a mix
      // not timed from threads is empty.
      const std::string mark = !t.timed && row.batched_call == "none" ? "no_batched_call" : "";
      for (std::size_t c = 0; c < std::size(PER_MIX); ++c) field(mark);
      continue;
    }
    const ThreadFigures& f = t.mixes[i];
    false_negatives += f.false_negatives;
    // One mix over the target marks the whole row. Rounds from 9 to 12 ns around a median of 10
    // spread by 0.3.
    noisy = noisy || (f.ns_median > 0 && (f.ns_max - f.ns_min) / f.ns_median > record.timing.noise_target);
    const ThreadFloors floors = thread_floors(t, i);
    field(number(f.ns_median));
    field(number(f.ns_min));
    field(number(f.ns_max));
    field(f.ns_median > 0 ? number((f.ns_max - f.ns_min) / f.ns_median) : "");
    field(std::to_string(f.queries));
    field(number(f.thread_ns));
    field(number(f.thread_spread));
    field(number(f.thread_spread_max));
    // Comes from the row's own mix, not from the threaded figures, and is empty when the optional
    // holds nothing.
    field(row.mixes[i].accesses_per_query ? number(*row.mixes[i].accesses_per_query) : "");
    field(number(floors.hash_ns));
    field(number(floors.latency_ns));
    field(number(floors.bandwidth_ns));
    field(ratio(f.ns_median, floors.hash_ns));
    field(ratio(f.ns_median, floors.latency_ns));
    field(ratio(f.ns_median, floors.bandwidth_ns));
    field(ratio(f.ns_median, floors.highest()));
    field(floor_kind_name(floors.binds));
  }
  // An untimed row leaves this empty, so that a 0 means queries ran and missed no key.
  field(t.timed ? std::to_string(false_negatives) : "");
  // Bytes per nanosecond equal GB/s, so a 64-byte line every 4 ns gives 16. The two pinning fields
  // read an empty text in opposite ways: "pinned" for the threads, "not pinned" for the record.
  for (const std::string& v :
       {number(t.random_read_ns), number(t.stream_line_ns), t.stream_line_ns > 0 ? number(64 / t.stream_line_ns) : "",
        number(row.floors.read_independent_ns), number(row.floors.read_dependent_ns), number(row.floors.hash_ns),
        number(row.floors.hash_bulk_ns), std::string(floor_hash_name(row.floor_hash)), number(row.floors.xxh3_ns),
        number(row.floors.xxh3_bulk_ns), std::to_string(record.timing.repetitions),
        number(record.timing.repetition_seconds * 1e3), row.clock_ghz > 0 ? number(row.clock_ghz) : "",
        std::string(row.huge_pages ? "yes" : "no"), std::to_string(row.huge_page_bytes),
        std::string(record.huge_pages_allowed ? "yes" : "no"), quoted(record.huge_pages), quoted(t.cpus),
        quoted(t.pinning.empty() ? "pinned" : t.pinning), quoted(record.pinning.empty() ? "not pinned" : record.pinning),
        std::to_string(record.seed), quoted(record.machine.cpu), std::to_string(record.machine.l1d),
        std::to_string(record.machine.l2), std::to_string(record.machine.l3), number(row.load),
        std::string(t.timed ? (noisy ? "yes" : "no") : "")})
    field(v);
  return l;
}

}  // namespace filter_bench::scale
