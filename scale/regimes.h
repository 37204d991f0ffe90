// The timing regimes, one row each: its name (the CSV `timing` word and
// what --timing takes), its --help text, the kernel that runs its queries,
// the floors its rows are held against and whether it needs a batched call.
// Everything that differs between regimes is read from its row: the floors
// in scale/csv.cpp, the kernel in scale/measure.h, --timing and --help in
// scale/options.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace filter_bench::scale {

// A regime's place in REGIMES; the rows hold it in this order.
enum class Timing : uint8_t { independent, dependent, batched };

// The memory floor of a query: its accesses at one random read each whose
// address is known ahead (reads overlap), or that and at least one read
// whose address waits for the read before it (a query's whole latency).
enum class MemoryFloorKind : uint8_t { overlapping_reads, one_latency };

// The hash floor of a query: its hashes at the per-key call's cost, or at
// the cost of the batched call's lanes.
enum class HashFloorKind : uint8_t { per_key, batched };

// The loops that run a batch of queries (scale/measure.h): one call per key
// with nothing tying them; one call per key, the key picked by the previous
// answer and a speculation barrier after each; the filter's batched call
// over the keys packed back to back.
enum class Kernel : uint8_t { per_key, chained, batched_call };

// A field every row must give: it has no default, so a row that leaves it
// out does not compile.
template <class Value>
struct Required {
  Value value;
  constexpr Required(Value v) : value(v) {}  // NOLINT: implicit, so that rows read {.field = value}
};

struct Regime {
  Timing timing;
  const char* name;
  const char* help;  // its lines under --timing, without the indentation
  Required<Kernel> kernel;
  Required<MemoryFloorKind> memory_floor;
  Required<HashFloorKind> hash_floor;
  Required<bool> needs_batched_call;  // a filter without one gets an untimed row
  // Also timed from threads (--threads). A dependent query's chain waits one
  // whole latency per query on each thread, so T of them take one latency
  // over T until the memory system binds, which the independent rows of the
  // same T reach sooner; left out, it kept the main job's threaded series a
  // third fewer.
  Required<bool> from_threads;
};

inline constexpr Regime REGIMES[] = {
    {.timing = Timing::independent,
     .name = "independent",
     .help = "one query call per key, nothing ties one query to the next",
     .kernel = Kernel::per_key,
     .memory_floor = MemoryFloorKind::overlapping_reads,
     .hash_floor = HashFloorKind::per_key,
     .needs_batched_call = false,
     .from_threads = true},
    {.timing = Timing::dependent,
     .name = "dependent",
     .help = "each query picks its key by the previous answer",
     .kernel = Kernel::chained,
     .memory_floor = MemoryFloorKind::one_latency,
     .hash_floor = HashFloorKind::per_key,
     .needs_batched_call = false,
     .from_threads = false},
    {.timing = Timing::batched,
     .name = "batched",
     .help = "the keys go packed to the filter's batched call",
     .kernel = Kernel::batched_call,
     .memory_floor = MemoryFloorKind::overlapping_reads,
     .hash_floor = HashFloorKind::batched,
     .needs_batched_call = true,
     .from_threads = true},
};

inline constexpr std::size_t REGIME_COUNT = std::size(REGIMES);

namespace detail {
constexpr bool regimes_in_order() {
  for (std::size_t i = 0; i < REGIME_COUNT; ++i)
    if (static_cast<std::size_t>(REGIMES[i].timing) != i) return false;
  return true;
}
}  // namespace detail
static_assert(detail::regimes_in_order(), "REGIMES[i] is the row of Timing value i");
// A new Timing value goes last, with its row last in REGIMES, and is named
// here: a value without a row fails this.
static_assert(static_cast<std::size_t>(Timing::batched) + 1 == REGIME_COUNT,
              "every Timing value has its row in REGIMES; name the last value here");

constexpr const Regime& regime(Timing timing) { return REGIMES[static_cast<std::size_t>(timing)]; }
inline std::span<const Regime> regimes() { return REGIMES; }
// The row named name, or nullptr.
const Regime* find_regime(std::string_view name);
const char* timing_name(Timing timing);

}  // namespace filter_bench::scale
