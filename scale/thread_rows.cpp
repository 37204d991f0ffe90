/*
 * Reduces what threads answered in a common time span to ns per query, and works out the lowest
 * cost such a row could reach. A batch's share of the span comes from queries_within, span_figures
 * divides the span by such counts, and thread_figures condenses one SpanFigures per round.
 * thread_floors works apart from these, from a finished ThreadRow. The functions share no state.
 */
#include "scale/thread_rows.h"

#include <algorithm>

#include "scale/csv.h"
#include "scale/floors.h"

namespace filter_bench::scale {

// In a 1000 ns span, threads answering 100 and 300 queries get 10 and 3.33 ns, and the aggregate
// is 1000 / 400 = 2.5 ns.
SpanFigures span_figures(uint64_t span_ns, std::span<const ThreadSpan> threads) {
  SpanFigures f;
  const double span = static_cast<double>(span_ns);
  for (const ThreadSpan& t : threads) {
    f.queries += t.queries;
    f.thread_ns.push_back(t.queries > 0 ? span / t.queries : 0);
  }
  if (f.queries > 0) f.aggregate_ns = span / f.queries;
  return f;
}

double queries_within(uint64_t begun, uint64_t ended, uint64_t from, uint64_t to, uint32_t batch) {
  const uint64_t inside_from = std::max(begun, from), inside_to = std::min(ended, to);
  // Must precede the unsigned subtraction below, which would wrap for a batch outside the span.
  if (inside_to <= inside_from) return 0;
  if (ended == begun) return batch;
  // A batch of 64 from 900 to 1100 in a span ending at 1000 counts 64 * 100 / 200 = 32.
  return batch * static_cast<double>(inside_to - inside_from) / static_cast<double>(ended - begun);
}

ThreadFigures thread_figures(std::span<const SpanFigures> rounds) {
  ThreadFigures f;
  if (rounds.empty()) return f;
  std::vector<double> aggregate, per_thread, spread;
  for (const SpanFigures& r : rounds) {
    aggregate.push_back(r.aggregate_ns);
    if (r.thread_ns.empty()) continue;
    const double median = median_of(r.thread_ns);
    per_thread.push_back(median);
    const auto [low, high] = std::minmax_element(r.thread_ns.begin(), r.thread_ns.end());
    // Threads at 4, 5 and 6 ns give (6 - 4) / 5 = 0.4.
    spread.push_back(median > 0 ? (*high - *low) / median : 0);
  }
  f.ns_median = median_of(aggregate);
  f.ns_min = *std::min_element(aggregate.begin(), aggregate.end());
  f.ns_max = *std::max_element(aggregate.begin(), aggregate.end());
  f.thread_ns = median_of(per_thread);
  f.thread_spread = median_of(spread);
  // Can be empty although rounds is not, when no round had threads.
  f.thread_spread_max = spread.empty() ? 0 : *std::max_element(spread.begin(), spread.end());
  return f;
}

const char* floor_kind_name(ThreadFloorKind kind) {
  switch (kind) {
    case ThreadFloorKind::hash: return "hash";
    case ThreadFloorKind::latency: return "latency";
    case ThreadFloorKind::bandwidth: return "bandwidth";
  }
  return "?";
}

double ThreadFloors::highest() const { return std::max({hash_ns, latency_ns, bandwidth_ns}); }

ThreadFloors thread_floors(const ThreadRow& t, std::size_t mix) {
  ThreadFloors f;
  const Row& row = t.row;
  if (row.regime == nullptr || t.threads == 0) return f;
  const double threads = t.threads;
  // The one-thread floors of the row (scale/csv.h), its work spread over T.
  f.hash_ns = hash_floor_ns(row, mix) / threads;
  f.latency_ns = memory_floor_ns(row, mix) / threads;
  // Without an access counter, the lines its adapter says a query reads.
  const std::optional<double>& accesses = row.mixes[mix].accesses_per_query;
  // Not divided by threads, since random_read_ns is already the aggregate of all T.
  f.bandwidth_ns = (accesses ? *accesses : row.floor_lines[mix]) * t.random_read_ns;
  f.binds = ThreadFloorKind::hash;
  // Strict comparisons: a tie keeps the earlier kind, hash before latency before bandwidth.
  if (f.latency_ns > f.hash_ns) f.binds = ThreadFloorKind::latency;
  if (f.bandwidth_ns > std::max(f.hash_ns, f.latency_ns)) f.binds = ThreadFloorKind::bandwidth;
  return f;
}

}  // namespace filter_bench::scale
