/*
 * Turns the command-line options into the list of cells each mode measures, and keeps the table
 * that ties a mode to its name, output file, size option and planner. plan_mode drives it: it
 * calls the row's planner, drops the cells whose variant cannot be built in that shape, then has
 * the rest grouped and checked against the memory limits. The planners only append cells and
 * report a bad combination through error and a false result; nothing is allocated for filters
 * here. Each cell carries a floor size, which later decides the cells that are grouped together.
 */
#include "scale/modes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "scale/csv.h"
#include "scale/memory_needs.h"
#include "scale/options.h"

namespace filter_bench::scale {
namespace {

// A k given for the variant by name wins over its default. The many and equal modes choose k in
// their own ways and do not come through here.
uint32_t k_of(const Options& options, const Variant& v) {
  const auto it = options.k.find(v.name);
  return it != options.k.end() ? it->second : v.sizes_k;
}

// sizes: one filter per size, n = m / bits-per-key; each size its floor.
bool plan_sizes(const PlanInput& in, std::vector<Planned>& plan, std::string& error) {
  const Options& o = in.options;
  uint64_t max_bits = o.max_bits;
  if (o.max_bits_l3 > 0) {
    // A multiple of L3 replaces the plain bit limit and is capped at 2^32 - 1, because m is a
    // 32-bit count. With 32 MiB of L3, 4xL3 is 4 * 33,554,432 * 8 = 1,073,741,824 bits, while
    // 16xL3 would be exactly 2^32 and is cut by one bit.
    max_bits = std::min<uint64_t>(uint64_t{o.max_bits_l3} * in.l3 * 8, 4294967295ull);
    if (o.min_bits > max_bits) {
      error = "--min-bits: above --max-bits " + std::to_string(o.max_bits_l3) + "xL3 (" + std::to_string(max_bits) +
              " bits here)";
      return false;
    }
    in.progress("--max-bits " + std::to_string(o.max_bits_l3) + "xL3: " + std::to_string(max_bits) + " bits");
  }
  // An explicit list of sizes replaces the series, and with it the minimum, maximum and step.
  const std::vector<uint32_t> sizes = o.size_list.empty() ? size_series(o.min_bits, max_bits, o.size_step) : o.size_list;
  // Timed from threads: sizes of at least --threads-min-bits, the largest
  // size when none is that large.
  const uint64_t threads_from = std::min<uint64_t>(
      o.threads_min_bits_l3 > 0 ? uint64_t{o.threads_min_bits_l3} * in.l3 * 8 : o.threads_min_bits, sizes.back());
  for (const uint32_t m : sizes) {
    // Rounded down, so a filter never has fewer bits per key than asked: 1,048,576 bits at 10 per
    // key hold 104,857 keys.
    const uint32_t n = static_cast<uint32_t>(std::floor(m / o.bits_per_key));
    // All variants of one m get the same floor size, the bits rounded up to whole bytes (1001 bits
    // make 126), so they land in the same group. An empty thread list means that the size is not
    // timed from threads.
    for (const Variant* v : in.chosen)
      plan.push_back({v,
                      Job{"sizes", m, n, k_of(o, *v), 1, {Pick::single}, o.timings, o.fp_keys_of(Mode::sizes), o.seed,
                          m >= threads_from && o.from_threads(Mode::sizes) ? in.thread_counts
                                                                          : std::vector<uint32_t>{}},
                      (uint64_t{m} + 7) / 8});
  }
  return true;
}

// many: as many filters of one shape as --many-bytes of arrays hold, every
// variant over the same bytes (one floor for all).
bool plan_many(const PlanInput& in, std::vector<Planned>& plan, std::string& error) {
  const Options& o = in.options;
  // Zero stands for an option that was not given, and the messages below then say where the number
  // came from.
  const uint64_t budget = o.many_bytes ? o.many_bytes : 4 * in.l3;
  const std::string given = std::to_string(budget) + " bytes" + (o.many_bytes ? "" : " (4 x L3)");
  if (in.limit.bytes > 0 && budget > in.limit.bytes) {
    error = "--many-bytes: " + given + " of arrays pass the " + byte_text(in.limit.bytes) +
            " this process may use (" + in.limit.source + ")";
    return false;
  }
  for (const Variant* v : in.chosen) {
    // Some variants take half the k here, so cells of one run can differ in k though they share m
    // and n.
    const uint32_t k = v->halves_many_k ? o.many_k / 2 : o.many_k;
    const uint64_t bytes = v->bytes_for(o.many_m, o.many_n);
    // Two whole filters at least: a budget of one filter and a byte more
    // would give two filters whose arrays pass the budget.
    if (budget < 2 * bytes) {
      error = "--many-bytes: " + given + " hold fewer than two " + v->name + " filters of " + std::to_string(bytes) +
              " bytes (--many-m " + std::to_string(o.many_m) + "); the many-filter mode needs at least 2, " +
              std::to_string(2 * bytes) + " bytes";
      return false;
    }
    // Rounded up, so the arrays cover at least the budget and pass it by less than one filter:
    // 1000 bytes over 300-byte filters give 4 of them, 1200 bytes.
    const uint64_t filters = (budget + bytes - 1) / bytes;
    if (filters * o.many_n > (uint64_t{1} << 32)) {
      error = "--many-bytes: " + std::to_string(filters) + " " + v->name + " filters of " +
              std::to_string(o.many_n) + " keys pass 2^32 keys in all; lower --many-bytes or --many-n";
      return false;
    }
    // The floor is the budget, not the variant's exact bytes, so every variant has the same floor
    // size and the mode forms a single size.
    plan.push_back({v, Job{"many", o.many_m, o.many_n, k, static_cast<uint32_t>(filters),
                           {Pick::uniform, Pick::skewed}, o.timings, o.fp_keys_of(Mode::many), o.seed,
                           o.from_threads(Mode::many) ? in.thread_counts : std::vector<uint32_t>{}},
                    budget});
  }
  return true;
}

// equal: at each bits per key one filter of n keys per variant, its best k.
bool plan_equal(const PlanInput& in, std::vector<Planned>& plan, std::string& error) {
  const Options& o = in.options;
  // The lowest bits per key gives the smallest filter, so once that one outgrows L3 the others do
  // too.
  const double fewest = *std::min_element(o.equal_bits_per_key.begin(), o.equal_bits_per_key.end());
  uint64_t n = o.equal_keys;
  // The loop compares bits with bits, hence the 8. With 32 MiB of L3 (268,435,456 bits) and 8 bits
  // per key at the fewest, n climbs from 10,000,000 to 34,000,000, the first step whose
  // 272,000,000 bits are more.
  if (n == 0) {
    // 10,000,000 keys, or more (in millions) until the smallest filter is
    // larger than L3: out of cache, as the mode is meant.
    n = 10000000;
    while (static_cast<double>(n) * fewest <= 8 * static_cast<double>(in.l3)) n += 1000000;
  }
  for (const double bpk : o.equal_bits_per_key) {
    const double bits = std::floor(static_cast<double>(n) * bpk);
    // Tested while still a double, since converting a value outside the range of uint32_t is
    // undefined.
    if (bits > 4294967295.0) {
      error = "equal: " + std::to_string(n) + " keys at " + number_text(bpk) +
              " bits per key pass 2^32 - 1 bits; give fewer --equal-keys";
      return false;
    }
    const uint32_t m = static_cast<uint32_t>(bits);
    for (const Variant* v : in.chosen)
      plan.push_back({v, Job{"equal", m, static_cast<uint32_t>(n), best_k(*v, m, static_cast<uint32_t>(n)), 1,
                             {Pick::single}, o.timings, o.fp_keys_of(Mode::equal), o.seed},
                      (uint64_t{m} + 7) / 8});
  }
  return true;
}

// fp: one filter per bits per key at --fp-bits, untimed.
bool plan_fp(const PlanInput& in, std::vector<Planned>& plan, std::string&) {
  // Empty picks mark these cells as untimed, which plan_groups reads to leave out floors. Their
  // floor size of 0 also puts all of them under one size, so they count together against the
  // memory limits.
  const Options& o = in.options;
  for (const double bpk : o.fp_bits_per_key) {
    const uint32_t n = static_cast<uint32_t>(std::floor(o.fp_bits / bpk));
    for (const Variant* v : in.chosen)
      plan.push_back({v, Job{"fp", o.fp_bits, n, k_of(o, *v), 1, {}, {}, o.fp_keys_of(Mode::fp), o.seed}, 0});
  }
  return true;
}

constexpr ModeRow MODES[] = {
    {Mode::sizes, "sizes", "scale_sizes.csv", "--max-bits", &plan_sizes},
    {Mode::many, "many", "scale_many.csv", "--many-bytes", &plan_many},
    {Mode::equal, "equal", "scale_equal.csv", "--equal-keys", &plan_equal},
    {Mode::fp, "fp", "scale_fp.csv", "--fp-bits", &plan_fp},
};

// mode_row uses the Mode value as an index without a search, so a row out of place would silently
// run another mode. This is evaluated at compile time.
constexpr bool modes_in_order() {
  for (std::size_t i = 0; i < std::size(MODES); ++i)
    if (static_cast<std::size_t>(MODES[i].mode) != i) return false;
  return true;
}
static_assert(modes_in_order(), "MODES[i] is the row of Mode value i");
static_assert(static_cast<std::size_t>(Mode::fp) + 1 == std::size(MODES),
              "every Mode value has its row in MODES; name the last value here");

}  // namespace

bool plan_mode(const ModeRow& mode, const PlanInput& input, ModePlan& plan, std::string& error) {
  // Clears whatever an earlier call left. The plan keeps a pointer to the row, so the row must
  // outlive it; those of MODES last as long as the program.
  plan = ModePlan{};
  plan.mode = &mode;
  std::vector<Planned> all;
  if (!mode.plan(input, all, error)) return false;
  for (Planned& p : all) {
    // A shape that a variant cannot take is noted and skipped, not an error, so the other variants
    // still run.
    if (const auto why = p.variant->cannot_build(p.job.m, p.job.n, p.job.k)) {
      plan.left_out.push_back(std::string(p.variant->name) + " " + mode.name + " m = " + std::to_string(p.job.m) +
                              " n = " + std::to_string(p.job.n) + " left out: " + *why);
      continue;
    }
    plan.cells.push_back(std::move(p));
  }
  // Only a plan with no cell left fails, and its message quotes the first reason and counts the
  // others.
  if (plan.cells.empty()) {
    error = "--modes " + std::string(mode.name) + ": nothing to measure";
    if (!plan.left_out.empty())
      error += " (" + plan.left_out.front() +
               (plan.left_out.size() > 1 ? "; " + std::to_string(plan.left_out.size() - 1) + " more left out" : "") + ")";
    return false;
  }
  const uint64_t build_memory = input.options.build_memory;
  const std::vector<Group> groups = plan_groups(plan.cells, build_memory);
  // The groups serve only this check and are not stored in the plan. An empty text means that
  // everything fits, and it also replaces any older error; on a refusal the plan still holds its
  // cells.
  error = check_memory(mode, plan.cells, groups, build_memory, input.limit);
  return error.empty();
}

std::span<const ModeRow> modes() { return MODES; }

const ModeRow& mode_row(Mode mode) { return MODES[static_cast<std::size_t>(mode)]; }

// The name must match exactly; an unknown one gives a null pointer, which the caller has to test.
const ModeRow* find_mode(std::string_view name) {
  for (const ModeRow& row : MODES)
    if (name == row.name) return &row;
  return nullptr;
}

std::string check_outputs(std::span<const Mode> chosen, const std::string& folder) {
  for (const Mode m : chosen) {
    // The folder "." is left off, so the path is the bare file name. The first file that cannot be
    // written ends the check.
    const std::string why = check_writable(folder == "." ? mode_row(m).file : folder + "/" + mode_row(m).file);
    if (!why.empty()) return "cannot write " + why;
  }
  return "";
}

std::string mode_names(const char* separator) {
  std::string out;
  for (const ModeRow& row : MODES) {
    // The separator goes before every name but the first, so ", " gives "sizes, many, equal, fp".
    if (!out.empty()) out += separator;
    out += row.name;
  }
  return out;
}

}  // namespace filter_bench::scale
