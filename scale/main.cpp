// filter_scale: the filters where a memory access costs time. See --help.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "scale/csv.h"
#include "scale/machine.h"
#include "scale/options.h"
#include "scale/perf_counters.h"
#include "scale/runs.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  const Machine& machine = record.machine;
  progress("cpu " + machine.cpu + ", L1d " + std::to_string(machine.l1d >> 10) + " KiB, L2 " +
           std::to_string(machine.l2 >> 10) + " KiB, L3 " + std::to_string(machine.l3 >> 10) + " KiB, load " +
           std::to_string(load_average()));

  PerfCounters counters(default_counters(), options.counters);
  for (std::size_t c = 0; c < counters.size(); ++c) {
    if (counters.available(c)) continue;
    progress(std::string("counter ") + counters.name(c) + " unavailable: " + counters.why_unavailable(c));
    if (!record.counters_missing.empty()) record.counters_missing += "; ";
    record.counters_missing += std::string(counters.name(c)) + ": " + counters.why_unavailable(c);
  }

  record.hash_ns = lookup2_hash_ns(options.timing);
  progress("one lookup2 hash of a 13-byte key: " + std::to_string(record.hash_ns) + " ns");

  Context context;
  context.timing = options.timing;
  context.counters = &counters;
  context.progress = progress;

  uint64_t false_negatives = 0;
  auto run = [&](const Variant& v, const Job& job, std::vector<Row>& rows) {
    if (const auto why = v.cannot_build(job.m, job.n, job.k)) {
      progress(std::string(v.name) + " " + job.mode + " m = " + std::to_string(job.m) + " left out: " + *why);
      return;
    }
    for (Row& row : v.run(job, context)) {
      for (const QueryFigures& f : row.mixes) false_negatives += f.false_negatives;
      const std::string floor = below_hash_floor(row, record.hash_ns);
      if (!floor.empty())
        progress("warning: " + row.variant + " " + row.mode + " m = " + std::to_string(row.m) + ": " + floor +
                 " queries timed below the cost of their hashes");
      print_row(row, counters);
      rows.push_back(std::move(row));
    }
  };
  auto k_of = [&](const Variant& v) {
    const auto it = options.k.find(v.name);
    return it != options.k.end() ? it->second : v.sizes_k;
  };
  auto write = [&](const char* name, const std::vector<Row>& rows) {
    const std::string why = write_csv(name, rows, counters, record);
    if (!why.empty()) return fail("cannot write " + why);
    progress(std::string("wrote ") + name + " (" + std::to_string(rows.size()) + " rows)");
    return 0;
  };

  if (options.sizes) {
    std::vector<Row> rows;
    for (const uint32_t m : size_series(options.min_bits, options.max_bits)) {
      const uint32_t n = static_cast<uint32_t>(std::floor(m / options.bits_per_key));
      for (const Variant* v : chosen) {
        Job job{"sizes", m, n, k_of(*v), 1, {Pick::single}, options.timings, options.fp_keys, options.seed};
        run(*v, job, rows);
      }
    }
    if (const int rc = write("scale_sizes.csv", rows)) return rc;
  }
  if (options.many) {
    std::vector<Row> rows;
    uint64_t budget = options.many_bytes;
    if (budget == 0) {
      const uint64_t l3 = machine.l3 ? machine.l3 : uint64_t{32} << 20;
      if (machine.l3 == 0) progress("sysfs gives no L3 size; taking 32 MiB");
      budget = 4 * l3;
    }
    for (const Variant* v : chosen) {
      const uint32_t k = v->halves_many_k ? options.many_k / 2 : options.many_k;
      const uint64_t bytes = v->bytes_for(options.many_m, options.many_n);
      const uint64_t filters = (budget + bytes - 1) / bytes;
      if (filters * options.many_n > (uint64_t{1} << 32))
        return fail("--many-bytes: too many keys in all (at most 2^32)");
      Job job{"many", options.many_m, options.many_n, k, static_cast<uint32_t>(filters),
              {Pick::uniform, Pick::skewed}, options.timings, options.fp_keys, options.seed};
      run(*v, job, rows);
    }
    if (const int rc = write("scale_many.csv", rows)) return rc;
  }
  if (options.fp) {
    std::vector<Row> rows;
    for (const double bpk : options.fp_bits_per_key) {
      const uint32_t n = static_cast<uint32_t>(std::floor(options.fp_bits / bpk));
      for (const Variant* v : chosen) {
        Job job{"fp", options.fp_bits, n, k_of(*v), 1, {}, {}, options.fp_keys, options.seed};
        run(*v, job, rows);
      }
    }
    if (const int rc = write("scale_fp.csv", rows)) return rc;
  }
  progress("done, load " + std::to_string(load_average()));
  if (false_negatives > 0) return fail(std::to_string(false_negatives) + " inserted keys answered 0");
  return 0;
}
