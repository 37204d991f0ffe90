// filter_scale: the filters where a memory access costs time. See --help.
#include <algorithm>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// After a C library header: that defines __GLIBC__.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "filters/filter_memory.h"
#include "scale/build_schedule.h"
#include "scale/csv.h"
#include "scale/floors.h"
#include "scale/machine.h"
#include "scale/options.h"
#include "scale/perf_counters.h"
#include "scale/pinning.h"
#include "scale/runs.h"
#include "core/clock_chain.h"

namespace {

using namespace scale;

constexpr const char* PROGRAM = "filter_scale";
const auto START = std::chrono::steady_clock::now();

void progress(const std::string& text) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - START).count();
  std::fprintf(stderr, "%s: [%6.1f s] %s\n", PROGRAM, s, text.c_str());
}

std::string power_or_number(uint64_t v) {
  if (v != 0 && (v & (v - 1)) == 0) return "2^" + std::to_string(__builtin_ctzll(v));
  return std::to_string(v);
}

void print_row(const Row& row, const PerfCounters& counters) {
  std::printf("%-12s %-8s %-11s m=%-10s n=%-10u k=%-2u filters=%-6u", row.mode.c_str(), row.variant.c_str(),
              row.timing.c_str(), power_or_number(row.m).c_str(), row.n, row.k, row.filters);
  if (row.timed) {
    std::printf(" ns/query %7.1f %7.1f %7.1f", row.mixes[0].ns_median, row.mixes[1].ns_median,
                row.mixes[2].ns_median);
    for (std::size_t c = 0; c < counters.size(); ++c) {
      if (std::string(counters.name(c)) != "l1d_misses") continue;
      std::printf(" l1d");
      for (const QueryFigures& f : row.mixes)
        f.counts_per_query[c] ? std::printf(" %5.2f", *f.counts_per_query[c]) : std::printf("   n/a");
    }
    std::printf(" accesses");
    for (const QueryFigures& f : row.mixes)
      f.accesses_per_query ? std::printf(" %5.2f", *f.accesses_per_query) : std::printf("     -");
  }
  std::printf(" fp %.6f insert %.1f ns\n", row.fp_rate, row.insert_ns);
  std::fflush(stdout);
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, what.c_str());
  return 1;
}

// The clock of this CPU in GHz: the median of three chains of dependent
// additions, one cycle each (core/clock_chain.h, as clock_probe times it).
double probe_clock_ghz() {
  namespace chain = filter_bench::clock_chain;
  static uint64_t sum = 1;
  std::vector<double> ghz;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    sum = chain::run(sum, static_cast<uint64_t>(i) | 1);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (ns > 0) ghz.push_back(static_cast<double>(chain::ADDS) / ns);
  }
  return median_of(ghz);
}

// Returns the allocator's free memory to the system (glibc); elsewhere
// nothing.
void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// The bracketed word of the kernel's transparent huge page setting, or
// "unknown".
std::string huge_page_setting() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(in, line);
  const std::size_t open = line.find('['), close = line.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "unknown";
  return line.substr(open + 1, close - open - 1);
}

}  // namespace

int main(int argc, char** argv) {
  remember_cpus();  // before any pinning
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", PROGRAM, error.c_str(), PROGRAM);
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }

  // The outputs' folder is tried before anything is measured.
  for (const auto& [wanted, name] : {std::pair{options.sizes, "scale_sizes.csv"}, std::pair{options.many, "scale_many.csv"},
                                     std::pair{options.fp, "scale_fp.csv"}}) {
    if (!wanted) continue;
    const std::string why = check_writable(name);
    if (!why.empty()) return fail("cannot write " + why);
  }

  std::vector<const Variant*> chosen;
  for (const Variant& v : variants())
    if (options.variants.empty() || std::find(options.variants.begin(), options.variants.end(), v.name) !=
                                        options.variants.end())
      chosen.push_back(&v);

  RunRecord record;
  record.machine = read_machine();
  record.timing = options.timing;
  record.seed = options.seed;
  record.huge_pages = huge_page_setting();
  if (options.build_threads == 0)
    options.build_threads = std::clamp<uint32_t>(std::thread::hardware_concurrency() / 2, 1, 8);
  record.build_threads = options.build_threads;
  record.huge_pages_allowed = options.huge_pages;
  filter_bench::set_huge_pages(options.huge_pages);
  const Machine& machine = record.machine;
  const uint64_t l3 = machine.l3 ? machine.l3 : uint64_t{32} << 20;
  progress("cpu " + machine.cpu + ", L1d " + std::to_string(machine.l1d >> 10) + " KiB, L2 " +
           std::to_string(machine.l2 >> 10) + " KiB, L3 " + std::to_string(machine.l3 >> 10) + " KiB, load " +
           std::to_string(load_average()) + ", transparent huge pages " + record.huge_pages);
  if (machine.l3 == 0) progress("sysfs gives no L3 size; taking 32 MiB");

  PerfCounters counters(default_counters(), options.counters);
  for (std::size_t c = 0; c < counters.size(); ++c) {
    if (counters.available(c)) continue;
    progress(std::string("counter ") + counters.name(c) + " unavailable: " + counters.why_unavailable(c));
    if (!record.counters_missing.empty()) record.counters_missing += "; ";
    record.counters_missing += std::string(counters.name(c)) + ": " + counters.why_unavailable(c);
  }

  Context context;
  context.timing = options.timing;
  context.counters = &counters;
  context.progress = progress;
  context.clock_ghz = probe_clock_ghz;
  context.order_seed = options.seed ^ 0x5EED;

  // Timed in every mode's rounds; its figures grow over the run.
  HashFloor hash_floor(options.timing);

  uint64_t false_negatives = 0;
  auto k_of = [&](const Variant& v) {
    const auto it = options.k.find(v.name);
    return it != options.k.end() ? it->second : v.sizes_k;
  };
  // One planned cell: its variant, its job and the array bytes of its floor.
  struct Planned {
    const Variant* variant;
    Job job;
    uint64_t floor_bytes;
  };
  // Builds the cells, times them in rounds beside their floors, writes name.
  // The cells of one floor size (one m; in the many-filter mode all of
  // them) share a floor. Sizes are timed together, their rounds
  // interleaved, as far as half of --build-memory holds their built filters
  // (the other half is for the builds); the groups, largest sizes first,
  // are built, timed and freed one after the other.
  auto run_mode = [&](const char* name, const std::vector<Planned>& plan) {
    std::map<uint64_t, std::vector<std::size_t>, std::greater<>> of_size;
    std::map<uint64_t, uint64_t, std::greater<>> built_of_size;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const Planned& p = plan[i];
      if (const auto why = p.variant->cannot_build(p.job.m, p.job.n, p.job.k)) {
        progress(std::string(p.variant->name) + " " + p.job.mode + " m = " + std::to_string(p.job.m) +
                 " left out: " + *why);
        continue;
      }
      // A size holds its floor's array beside its filters.
      if (of_size[p.floor_bytes].empty()) built_of_size[p.floor_bytes] += p.floor_bytes;
      of_size[p.floor_bytes].push_back(i);
      built_of_size[p.floor_bytes] += p.variant->bytes_for(p.job.m, p.job.n) * p.job.filters;
    }
    const std::vector<std::pair<uint64_t, uint64_t>> held_of_size(built_of_size.begin(), built_of_size.end());
    std::vector<std::vector<Row>> rows_of(plan.size());
    for (const std::vector<uint64_t>& sizes : group_sizes(held_of_size, options.build_memory / 2)) {
      std::vector<std::size_t> members;  // named: lambdas below take it
      for (const uint64_t size : sizes) members.insert(members.end(), of_size[size].begin(), of_size[size].end());
      // What the group before freed goes back to the system: the small
      // allocations of many filters (and their copies of keys) stay in the
      // allocator's arenas otherwise, beside the next group's arrays.
      release_free_memory();
      const bool timed = !plan[members.front()].job.picks.empty();
      std::map<uint64_t, std::unique_ptr<MemoryFloor>> floors;
      uint64_t floor_bytes = 0;  // held through the builds, so taken from their budget
      if (timed)
        for (const uint64_t size : sizes) {
          floors[size] = std::make_unique<MemoryFloor>(size, options.timing, options.seed ^ size);
          floor_bytes += floors[size]->bytes();
        }
      // Built side by side on --build-threads threads, the largest first,
      // as many at once as --build-memory holds: a cell counts its arrays
      // and, while it builds, what it holds beyond them (a copy of its keys
      // for one built from all at once); one that alone passes the budget
      // builds alone. The rounds run on one thread, pinned with --cpu.
      std::vector<std::unique_ptr<Cell>> cells(members.size());
      std::vector<BuildItem> estimates;
      for (const std::size_t i : members) {
        const Planned& p = plan[i];
        const uint64_t built = p.variant->bytes_for(p.job.m, p.job.n) * p.job.filters;
        // Every filter holds its copy until built; a few build at once
        // (one per insert thread of a cell).
        const uint64_t held = uint64_t{p.variant->held_bytes_per_key} * p.job.n * p.job.filters;
        const uint64_t temporary = uint64_t{p.variant->build_bytes_per_key} * p.job.n * std::min<uint32_t>(p.job.filters, 8);
        // Filled key by key, a large filter builds slower than one filled in
        // batches: it starts first.
        estimates.push_back({built + held + temporary, built, std::string(p.variant->insert_call) == "insert"});
      }
      unpin_to_remembered_cpus();
      const uint64_t budget = options.build_memory - std::min(floor_bytes, options.build_memory / 2);
      build_within(estimates, options.build_threads, budget, [&](std::size_t c) {
        const Planned& p = plan[members[c]];
        cells[c] = p.variant->build(p.job, context);
        // Its copy of keys, freed once built, back to the system at once.
        if (p.variant->held_bytes_per_key > 0) release_free_memory();
      });
      if (options.cpu >= 0) {
        const std::string why = pin_to_cpu(options.cpu);
        record.pinning = why.empty() ? "cpu " + std::to_string(options.cpu) : why;
        if (!why.empty()) progress("warning: " + why);
      }
      double ghz = 0;
      if (timed) {
        std::vector<Timed*> items;
        for (auto& cell : cells) items.push_back(cell.get());
        for (auto& floor : floors) items.push_back(floor.second.get());
        items.push_back(&hash_floor);
        ghz = run_rounds(items, std::max<uint32_t>(options.timing.repetitions, 1), context);
      }
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const Planned& p = plan[members[c]];
        const Variant& v = *p.variant;
        for (Row& row : cells[c]->rows(ghz)) {
          row.k_policy = p.job.mode == "equal" && v.fp_model && std::string(v.k_policy) == "fixed" ? "best" : v.k_policy;
          if (v.fp_model) row.fp_model = v.fp_model(row.m, row.n, row.k);
          if (timed) {
            const MemoryFloor& floor = *floors.at(p.floor_bytes);
            row.floors = {floor.independent_ns(), floor.dependent_ns(), hash_floor.per_key_ns(), hash_floor.bulk_ns()};
          }
          for (const QueryFigures& f : row.mixes) false_negatives += f.false_negatives;
          const std::string below = below_hash_floor(row);
          if (!below.empty())
            progress("warning: " + row.variant + " " + row.mode + " m = " + std::to_string(row.m) + ": " + below +
                     " queries timed below the cost of their hashes");
          print_row(row, counters);
          rows_of[members[c]].push_back(std::move(row));
        }
      }
    }
    std::vector<Row> rows;
    for (std::vector<Row>& r : rows_of)
      for (Row& row : r) rows.push_back(std::move(row));
    const std::string why = write_csv(name, rows, counters, record);
    if (!why.empty()) return fail("cannot write " + why);
    progress(std::string("wrote ") + name + " (" + std::to_string(rows.size()) + " rows)");
    return 0;
  };

  if (options.max_bits_l3 > 0) {
    options.max_bits = std::min<uint64_t>(uint64_t{options.max_bits_l3} * l3 * 8, 4294967295ull);
    if (options.min_bits > options.max_bits) return fail("--min-bits: above --max-bits " + std::to_string(options.max_bits));
    progress("--max-bits " + std::to_string(options.max_bits_l3) + "xL3: " + std::to_string(options.max_bits) + " bits");
  }
  if (options.sizes) {
    std::vector<Planned> plan;
    for (const uint32_t m : sizes_of(options)) {
      const uint32_t n = static_cast<uint32_t>(std::floor(m / options.bits_per_key));
      for (const Variant* v : chosen)
        plan.push_back({v, Job{"sizes", m, n, k_of(*v), 1, {Pick::single}, options.timings, options.fp_keys,
                               options.seed},
                        (uint64_t{m} + 7) / 8});
    }
    if (const int rc = run_mode("scale_sizes.csv", plan)) return rc;
  }
  if (options.many) {
    std::vector<Planned> plan;
    const uint64_t budget = options.many_bytes ? options.many_bytes : 4 * l3;
    for (const Variant* v : chosen) {
      const uint32_t k = v->halves_many_k ? options.many_k / 2 : options.many_k;
      const uint64_t bytes = v->bytes_for(options.many_m, options.many_n);
      const uint64_t filters = (budget + bytes - 1) / bytes;
      if (filters * options.many_n > (uint64_t{1} << 32))
        return fail("--many-bytes: too many keys in all (at most 2^32)");
      plan.push_back({v, Job{"many", options.many_m, options.many_n, k, static_cast<uint32_t>(filters),
                             {Pick::uniform, Pick::skewed}, options.timings, options.fp_keys, options.seed},
                      budget});
    }
    if (const int rc = run_mode("scale_many.csv", plan)) return rc;
  }
  if (options.equal) {
    std::vector<Planned> plan;
    const double fewest = *std::min_element(options.equal_bits_per_key.begin(), options.equal_bits_per_key.end());
    uint64_t n = options.equal_keys;
    if (n == 0) {
      // 10,000,000 keys, or more (in millions) until the smallest filter is
      // larger than L3: out of cache, as the mode is meant.
      n = 10000000;
      while (static_cast<double>(n) * fewest <= 8 * static_cast<double>(l3)) n += 1000000;
    }
    for (const double bpk : options.equal_bits_per_key) {
      const double bits = std::floor(static_cast<double>(n) * bpk);
      if (bits > 4294967295.0) return fail("equal: " + std::to_string(n) + " keys at " + std::to_string(bpk) +
                                           " bits per key pass 2^32 - 1 bits; give fewer --equal-keys");
      const uint32_t m = static_cast<uint32_t>(bits);
      for (const Variant* v : chosen)
        plan.push_back({v, Job{"equal", m, static_cast<uint32_t>(n), best_k(*v, m, static_cast<uint32_t>(n)), 1,
                               {Pick::single}, options.timings, options.fp_keys, options.seed},
                        (uint64_t{m} + 7) / 8});
    }
    if (const int rc = run_mode("scale_equal.csv", plan)) return rc;
  }
  if (options.fp) {
    std::vector<Planned> plan;
    for (const double bpk : options.fp_bits_per_key) {
      const uint32_t n = static_cast<uint32_t>(std::floor(options.fp_bits / bpk));
      for (const Variant* v : chosen)
        plan.push_back({v, Job{"fp", options.fp_bits, n, k_of(*v), 1, {}, {}, options.fp_keys, options.seed}, 0});
    }
    if (const int rc = run_mode("scale_fp.csv", plan)) return rc;
  }
  progress("done, load " + std::to_string(load_average()));
  if (false_negatives > 0) return fail(std::to_string(false_negatives) + " inserted keys answered 0");
  return 0;
}
