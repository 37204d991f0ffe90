// The variant table: one row per membership-filter variant, naming its
// command word, the k it is run with, its statistics files and the
// experiment that measures its filter class.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "driver/key_set.h"
#include "driver/perf_counter.h"

namespace filter_bench {

// What every experiment of a run reads: the key set and the clock.
struct Bench {
  std::span<const Key> keys;
  Clock clock;
};

// How a row turns the sweep's k into the k handed to its filter.
enum class KHandedOver : uint8_t { Same, Half };

struct Variant;
using Experiment = void (*)(const Variant& row, const Bench& bench, uint32_t m, uint32_t n, uint32_t k);

struct Variant {
  std::string_view command_word;
  KHandedOver k_handed_over;
  const char* query_speed_file;
  const char* memory_access_file;  // null: the variant writes no such line
  const char* false_positive_file;
  // The experiment of the row's filter class given the k handed over, and the
  // same with the false-positive phase queried key by key (see variant_row in
  // experiment.h, which fills both).
  Experiment experiment;
  Experiment per_key_experiment;

  uint32_t handed_k(uint32_t sweep_k) const {
    return k_handed_over == KHandedOver::Half ? sweep_k / 2 : sweep_k;
  }
  // One experiment with the sweep's (m, n, k).
  void run(const Bench& bench, uint32_t m, uint32_t n, uint32_t sweep_k) const {
    experiment(*this, bench, m, n, handed_k(sweep_k));
  }
};

// The rows "bf", "onemem" and "twinbit".
std::span<const Variant> variants();

// The row of rows whose command word equals word exactly, or null.
const Variant* find_variant(std::span<const Variant> rows, std::string_view word);

}  // namespace filter_bench
