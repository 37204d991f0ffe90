#include "scale/runs.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "scale/adapters.h"
#ifdef FILTER_SCALE_LIBBLOOM
#include "scale/libbloom_adapter.h"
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

template <class Adapter>
std::vector<Row> run_job(const Job& job, const Context& context) {
  std::vector<Adapter> filters;
  filters.reserve(job.filters);
  for (uint32_t f = 0; f < job.filters; ++f) filters.emplace_back(job.m, job.n, job.k);
  const std::span<Adapter> all(filters);
  const KeyLayout layout{job.seed, job.filters, job.n};
  const std::string what = std::string(Adapter::NAME) + " " + job.mode + " m = " + std::to_string(job.m) +
                           (job.filters > 1 ? " x " + with_commas(job.filters) + " filters" : "");

  const uint64_t total_keys = uint64_t{job.filters} * job.n;
  context.progress(what + ": inserting " + with_commas(total_keys) + " keys");
  // Many filters are filled side by side, a share each: they are separate
  // objects. The figure is the mean over all keys of each thread's time.
  const uint32_t threads = std::min<uint32_t>(insert_threads(), std::max<uint32_t>(job.filters / 64, 1));
  std::vector<double> insert_ns(threads);
  std::vector<std::thread> workers;
  const uint32_t share = (job.filters + threads - 1) / threads;
  for (uint32_t t = 0; t < threads; ++t) {
    const uint32_t first = std::min(job.filters, t * share);
    const uint32_t count = std::min(job.filters - first, share);
    auto fill = [&, t, first, count] {
      uint64_t next_report = uint64_t{1} << 24;
      insert_ns[t] = insert_all(all.subspan(first, count), layout, first, 1024, [&](uint64_t done) {
        if (t != 0 || done < next_report) return;
        next_report += uint64_t{1} << 24;
        context.progress(what + ": " + std::to_string(std::min<uint64_t>(done * threads * 100 / total_keys, 99)) +
                         " % inserted");
      });
    };
    if (threads == 1) fill(); else workers.emplace_back(fill);
  }
  for (std::thread& w : workers) w.join();
  double insert_total = 0;
  for (uint32_t t = 0; t < threads; ++t) {
    const uint32_t first = std::min(job.filters, t * share);
    insert_total += insert_ns[t] * static_cast<double>(std::min(job.filters - first, share));
  }

  Row base;
  base.mode = job.mode;
  base.variant = Adapter::NAME;
  base.m = job.m;
  base.n = job.n;
  base.k = filters.front().k();
  base.filters = job.filters;
  base.filter_bytes = filters.front().bytes();
  base.total_bytes = base.filter_bytes * job.filters;
  base.bits_per_key = job.n ? static_cast<double>(filters.front().bits()) / job.n : 0;
  base.insert_ns = insert_total / job.filters;
  base.floor_hashes = {filters.front().hashes_positive(), filters.front().hashes_negative(),
                       (filters.front().hashes_positive() + filters.front().hashes_negative()) / 2};

  context.progress(what + ": false positives on " + with_commas(job.fp_keys) + " absent keys");
  const Pick fp_pick = job.filters > 1 ? Pick::uniform : Pick::single;
  base.fp_rate = false_positive_rate(all, layout, fp_pick, job.fp_keys, 0, job.seed ^ 0xF00D);
  base.fp_keys = job.fp_keys;

  std::vector<Row> rows;
  if (job.picks.empty()) {
    base.timing = "none";
    base.load = load_average();
    rows.push_back(base);
    return rows;
  }
  // Timed absent keys come after the false-positive ones.
  uint64_t absent_offset = job.fp_keys;
  for (const Pick pick : job.picks) {
    for (const Timing timing : job.timings) {
      Row row = base;
      if (job.filters > 1) row.mode = job.mode + "_" + pick_name(pick);
      row.timing = timing_name(timing);
      row.timed = true;
      context.progress(what + ": timing " + row.mode + " " + row.timing + " queries");
      for (std::size_t i = 0; i < MIXES.size(); ++i) {
        QueryStream stream(layout, MIXES[i], pick, job.seed + 31 * i + 7, absent_offset);
        row.mixes[i] = measure_queries(all, stream, timing, context.timing, context.counters);
        absent_offset += uint64_t{1} << 40;  // far beyond what one measurement asks
      }
      row.load = load_average();
      rows.push_back(row);
    }
  }
  return rows;
}

template <class Adapter>
constexpr Variant row(uint32_t sizes_k, bool halves_many_k) {
  return {Adapter::NAME, sizes_k, halves_many_k, &Adapter::cannot_build, &Adapter::bytes_for,
          &run_job<Adapter>};
}

// k = 6 is filter_bench's m sweep; twinbit runs half of it, as there.
constexpr Variant VARIANTS[] = {
    row<BloomAdapter>(6, false),
    row<OneMemAdapter>(6, false),
    row<TwinBitAdapter>(3, true),
#ifdef FILTER_SCALE_LIBBLOOM
    row<LibbloomAdapter>(0, false),  // sizes itself: k = ceil(ln 2 * bits per key)
#endif
};

}  // namespace

std::span<const Variant> variants() { return VARIANTS; }

const Variant* find_variant(const std::string& name) {
  for (const Variant& v : VARIANTS)
    if (name == v.name) return &v;
  return nullptr;
}

}  // namespace scale
