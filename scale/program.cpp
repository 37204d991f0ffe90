#include "scale/program.h"

#include <algorithm>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// After a C library header: that defines __GLIBC__.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "filters/filter_memory.h"
#include "scale/csv.h"
#include "scale/floors.h"
#include "scale/machine.h"
#include "scale/memory_needs.h"
#include "scale/modes.h"
#include "scale/options.h"
#include "scale/perf_counters.h"
#include "scale/pinning.h"
#include "scale/runs.h"
#include "scale/threaded_floor.h"
#include "scale/threads.h"
#include "scale/threads_csv.h"
#include "core/clock_chain.h"

namespace {

using namespace filter_bench::scale;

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
              timing_word(row).c_str(), power_or_number(row.m).c_str(), row.n, row.k, row.filters);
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

// One threaded row: aggregate and per-thread ns per query, and the
// aggregate over its highest floor, which it names.
void print_thread_row(const ThreadRow& t) {
  const Row& row = t.row;
  std::printf("%-12s %-8s %-11s m=%-10s threads=%-3u", row.mode.c_str(), row.variant.c_str(),
              timing_word(row).c_str(), power_or_number(row.m).c_str(), t.threads);
  if (t.timed) {
    static_assert(THREAD_MIXES == 2, "the line gives positive and negative queries");
    std::printf(" aggregate ns/query %6.2f %6.2f per thread %7.1f %7.1f x floor", t.mixes[0].ns_median,
                t.mixes[1].ns_median, t.mixes[0].thread_ns, t.mixes[1].thread_ns);
    for (std::size_t i = 0; i < THREAD_MIXES; ++i) {
      const ThreadFloors floors = thread_floors(t, i);
      std::printf(" %.2f %s", floors.highest() > 0 ? t.mixes[i].ns_median / floors.highest() : 0.0,
                  floor_kind_name(floors.binds));
    }
  }
  std::printf(" random read %.2f ns\n", t.random_read_ns);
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

// What the modes of one run share.
struct Run {
  Options& options;
  RunRecord& record;
  const PerfCounters& counters;
  const Context& context;
  HashFloor& hash_floor;  // timed in every mode's rounds; its figures grow over the run
  RoundLog& rounds;       // every round of the run, and the budget of further ones
  ThreadTiming* threads = nullptr;  // null: nothing timed from threads
  std::vector<ThreadRow> thread_rows;  // of every mode so far, for scale_threads.csv
  uint64_t false_negatives = 0;
};

// The first count CPUs of the team, as the CSV gives them.
std::string cpu_list(const ThreadTiming& threads, uint32_t count) {
  std::string out;
  for (uint32_t t = 0; t < count && t < threads.team->size(); ++t) {
    if (!out.empty()) out += ' ';
    out += std::to_string(threads.team->cpus()[t]);
  }
  return out;
}

// Builds a mode's cells, times them in rounds beside their floors, writes
// its file. The cells of one floor size (one m; in the many-filter mode all
// of them) share a floor. Sizes are timed together, their rounds
// interleaved, as far as half of --build-memory holds their built filters
// (the other half is for the builds); the groups, largest sizes first, are
// built, timed and freed one after the other (scale/memory_needs.h).
int run_mode(Run& run, const ModePlan& mode_plan) {
  const ModeRow& mode = *mode_plan.mode;
  const std::vector<Planned>& plan = mode_plan.cells;
  std::vector<std::vector<Row>> rows_of(plan.size());
  for (const Group& group : plan_groups(plan, run.options.build_memory)) {
    const std::vector<std::size_t>& members = group.members;
    // What the group before freed goes back to the system: the small
    // allocations of many filters (and their copies of keys) stay in the
    // allocator's arenas otherwise, beside the next group's arrays.
    release_free_memory();
    const bool timed = group.floors > 0;
    std::map<uint64_t, std::unique_ptr<MemoryFloor>> floors;
    // Sizes timed from threads: their floors from the same counts, over
    // the same arrays.
    std::map<uint64_t, std::unique_ptr<ThreadedFloor>> threaded_floors;
    if (timed)
      for (const uint64_t size : group.sizes)
        floors[size] = std::make_unique<MemoryFloor>(size, run.options.timing, run.options.seed ^ size);
    if (timed && run.threads != nullptr)
      for (const std::size_t i : members) {
        const Planned& p = plan[i];
        if (p.job.thread_counts.empty() || threaded_floors.count(p.floor_bytes)) continue;
        const MemoryFloor& f = *floors.at(p.floor_bytes);
        threaded_floors[p.floor_bytes] =
            std::make_unique<ThreadedFloor>(f.words(), f.bytes() / 8, p.job.thread_counts, run.options.timing,
                                            *run.threads, run.options.seed ^ p.floor_bytes ^ 0x7EAD);
      }
    // Built side by side on --build-threads threads, the largest first,
    // as many at once as --build-memory holds: a cell counts its arrays
    // and, while it builds, what it holds beyond them (a copy of its keys
    // for one built from all at once); one that alone passes the budget
    // builds alone. The rounds run on one thread, pinned with --cpu.
    unpin_to_remembered_cpus();
    std::vector<std::unique_ptr<Cell>> cells;
    const std::string failure = build_group(
        mode, plan, group, run.options.build_threads, run.options.build_memory,
        [&](const Planned& p) {
          std::unique_ptr<Cell> cell = p.variant->build(p.job, run.context);
          // Its copy of keys, freed once built, back to the system at once.
          if (p.variant->held_bytes_per_key > 0) release_free_memory();
          return cell;
        },
        cells);
    if (!failure.empty()) return fail(failure);
    if (run.options.cpu >= 0) {
      const std::string why = pin_to_cpu(run.options.cpu);
      run.record.pinning = why.empty() ? "cpu " + std::to_string(run.options.cpu) : why;
      if (!why.empty()) progress("warning: " + why);
    }
    double ghz = 0;
    if (timed) {
      std::vector<Timed*> items;
      for (auto& cell : cells) items.push_back(cell.get());
      for (auto& floor : floors) items.push_back(floor.second.get());
      for (auto& floor : threaded_floors) items.push_back(floor.second.get());
      items.push_back(&run.hash_floor);
      ghz = run_rounds(items, run.context, run.rounds);
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const Planned& p = plan[members[c]];
      const Variant& v = *p.variant;
      const std::size_t first_row = rows_of[members[c]].size();
      for (Row& row : cells[c]->rows(ghz, run.rounds)) {
        row.k_policy = mode.mode == Mode::equal && v.fp_model && std::string(v.k_policy) == "fixed" ? "best" : v.k_policy;
        if (v.fp_model) {
          row.fp_model = v.fp_model(row.m, row.n, row.k);
          row.fp_model_kind = v.fp_model_kind;
        }
        if (timed) {
          const MemoryFloor& floor = *floors.at(p.floor_bytes);
          const RoundLog* log = &run.rounds;
          row.floors = {floor.independent_ns(log),       floor.dependent_ns(log),
                        run.hash_floor.per_key_ns(log),  run.hash_floor.bulk_ns(log),
                        run.hash_floor.xxh3_ns(log),     run.hash_floor.xxh3_bulk_ns(log)};
        }
        for (const QueryFigures& f : row.mixes) run.false_negatives += f.false_negatives;
        const std::string below = below_hash_floor(row);
        if (!below.empty())
          progress("warning: " + row.variant + " " + row.mode + " m = " + std::to_string(row.m) + ": " + below +
                   " queries timed below the cost of their hashes");
        print_row(row, run.counters);
        rows_of[members[c]].push_back(std::move(row));
      }
      if (threaded_floors.count(p.floor_bytes) == 0) continue;
      const ThreadedFloor& floor = *threaded_floors.at(p.floor_bytes);
      std::vector<ThreadRow> threaded;
      cells[c]->add_thread_rows(std::span<const Row>(rows_of[members[c]]).subspan(first_row), threaded);
      for (ThreadRow& t : threaded) {
        t.random_read_ns = floor.random_read_ns(t.threads);
        t.stream_line_ns = floor.stream_line_ns(t.threads);
        t.cpus = cpu_list(*run.threads, t.threads);
        t.pinning = run.threads->team->pinning_error();
        for (const ThreadFigures& f : t.mixes) run.false_negatives += f.false_negatives;
        print_thread_row(t);
        run.thread_rows.push_back(std::move(t));
      }
    }
  }
  std::vector<Row> rows;
  for (std::vector<Row>& r : rows_of)
    for (Row& row : r) rows.push_back(std::move(row));
  const std::string why = write_csv(mode.file, rows, run.counters, run.record);
  if (!why.empty()) return fail("cannot write " + why);
  progress(std::string("wrote ") + mode.file + " (" + std::to_string(rows.size()) + " rows)");
  if (run.threads != nullptr && run.options.from_threads(mode.mode)) {
    // Every threaded row so far: the file grows by each mode that times some.
    std::vector<std::string> lines;
    for (const ThreadRow& t : run.thread_rows) lines.push_back(threads_csv_line(t, run.record));
    const std::string not_written = write_csv_lines(THREADS_FILE, threads_csv_header(), lines);
    if (!not_written.empty()) return fail("cannot write " + not_written);
    progress(std::string("wrote ") + THREADS_FILE + " (" + std::to_string(lines.size()) + " rows)");
  }
  return 0;
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", PROGRAM, what.c_str(), PROGRAM);
  return 2;
}

}  // namespace

int filter_bench::scale::filter_scale_main(int argc, char** argv, std::span<const Variant> extra_rows) {
  remember_cpus();  // before any pinning
  // Before the options: --variants, --k and --help read the table.
  if (const std::string why = add_rows(extra_rows); !why.empty()) return fail("this program's " + why);
  Options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) return usage_error(error);
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (options.cpu >= 0)
    if (const std::string why = cpu_not_allowed(options.cpu); !why.empty()) return usage_error("--cpu: " + why);

  // The outputs of every chosen mode are tried before anything is measured.
  if (const std::string why = check_outputs(options.modes); !why.empty()) return fail(why);

  // The thread counts, when a mode that times from threads runs.
  std::vector<uint32_t> thread_counts;
  std::vector<int> thread_cpu_order;
  if (options.from_threads(Mode::sizes) || options.from_threads(Mode::many)) {
    const std::vector<CpuPlace> places = allowed_cpu_places();
    const uint32_t cpus = static_cast<uint32_t>(std::max<std::size_t>(places.size(), 1));
    const std::vector<uint32_t> asked = options.threads.empty() ? default_thread_counts(cpus) : options.threads;
    if (!resolve_thread_counts(asked, cpus, thread_counts, error)) return usage_error(error);
    thread_cpu_order = thread_cpus(places, options.cpu);
    thread_cpu_order.resize(std::min<std::size_t>(thread_cpu_order.size(), thread_counts.back()));
    if (const std::string why = check_writable(THREADS_FILE); !why.empty()) return fail("cannot write " + why);
  }

  std::vector<const Variant*> chosen;
  for (const Variant& v : variants())
    if (options.variants.empty() || std::find(options.variants.begin(), options.variants.end(), v.name) !=
                                        options.variants.end())
      chosen.push_back(&v);

  RunRecord record;
  record.machine = read_machine();
  const Machine& machine = record.machine;
  const uint64_t l3 = machine.l3 ? machine.l3 : uint64_t{32} << 20;
  progress("cpu " + machine.cpu + ", L1d " + std::to_string(machine.l1d >> 10) + " KiB, L2 " +
           std::to_string(machine.l2 >> 10) + " KiB, L3 " + std::to_string(machine.l3 >> 10) + " KiB, load " +
           std::to_string(load_average()) + ", transparent huge pages " + huge_page_setting());
  if (machine.l3 == 0) progress("sysfs gives no L3 size; taking 32 MiB");

  // Every mode is planned and checked before the first one runs: a usage
  // error or a memory need found after measuring would throw its work away.
  const PlanInput input{options, chosen, l3, read_memory_limit(), progress, thread_counts};
  std::vector<ModePlan> plans;
  for (const Mode m : options.modes) {
    ModePlan plan;
    if (!plan_mode(mode_row(m), input, plan, error)) return usage_error(error);
    plans.push_back(std::move(plan));
  }
  for (const ModePlan& plan : plans)
    for (const std::string& line : plan.left_out) progress(line);

  record.timing = options.timing;
  record.seed = options.seed;
  record.huge_pages = huge_page_setting();
  if (options.build_threads == 0)
    options.build_threads = std::clamp<uint32_t>(std::thread::hardware_concurrency() / 2, 1, 8);
  record.build_threads = options.build_threads;
  record.huge_pages_allowed = options.huge_pages;
  filter_bench::set_huge_pages(options.huge_pages);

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

  // The workers of the threaded rows, started (and pinned) once; they sleep
  // but while a threaded series runs.
  std::unique_ptr<ThreadTeam> team;
  ThreadTiming thread_timing;
  if (!thread_counts.empty()) {
    team = std::make_unique<ThreadTeam>(thread_cpu_order);
    thread_timing.team = team.get();
    thread_timing.scratch.resize(team->size());
    thread_timing.l3 = l3;
    context.threads = &thread_timing;
    std::string counts;
    for (const uint32_t t : thread_counts) {
      if (!counts.empty()) counts += ',';
      counts += std::to_string(t);
    }
    progress("timed from threads too: " + counts + " threads on cpus " + cpu_list(thread_timing, team->size()) +
             (team->pinning_error().empty() ? "" : "; " + team->pinning_error()));
  }

  HashFloor hash_floor(options.timing);
  RoundLog rounds;
  rounds.extra_seconds_left = options.timing.round_budget_seconds;
  Run run{options, record, counters, context, hash_floor, rounds, context.threads, {}, 0};
  for (const ModePlan& plan : plans) {
    // An allocation that fails outside the builds (a floor's array, the
    // rows) ends the run as one there does.
    try {
      if (const int rc = run_mode(run, plan)) return rc;
    } catch (const SeriesOutOfMemory& e) {
      // The threads' rings and arenas are not in the memory checked before
      // measuring: under ulimit -v 2 GiB, bf at m = 2^32 - 1 passed the
      // check and ran out at its warm-up.
      return fail(std::string("out of memory timing ") + e.what() + " in mode " + plan.mode->name + "; lower " +
                  plan.mode->size_option + " or --build-memory, or give fewer --variants" +
                  (thread_counts.empty() ? "" : " or --threads"));
    } catch (const std::bad_alloc&) {
      return fail(std::string("out of memory in mode ") + plan.mode->name + "; lower " + plan.mode->size_option +
                  " or --build-memory, or give fewer --variants");
    } catch (const std::system_error& e) {
      return fail(std::string("cannot start a thread in mode ") + plan.mode->name + " (" + e.what() + ")");
    }
  }
  progress("done, load " + std::to_string(load_average()));
  if (run.false_negatives > 0) return fail(std::to_string(run.false_negatives) + " inserted keys answered 0");
  return 0;
}
