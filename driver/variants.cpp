#include "driver/variants.h"

#include "driver/experiment.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace {

// Counters of the memory-access line, in order: query_count, access_count.
constexpr Variant VARIANTS[] = {
    {"bf", KHandedOver::Same, "query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat",
     &run_experiment<BloomFilter>},
    {"onemem", KHandedOver::Same, "query_speed_onemem.stat", nullptr, "fp_onemem.stat",
     &run_experiment<OneMemFilter>},
    {"twinbit", KHandedOver::Half, "query_speed_twinBit.stat", "memory_access_twinBit.stat", "fp_twinBit.stat",
     &run_experiment<TwinBitFilter>},
};

void run_row(std::string_view word, uint32_t m, uint32_t n, uint32_t k) {
  const Variant* row = find_variant(word);
  row->experiment(*row, m, n, k);
}

}  // namespace

std::span<const Variant> variants() { return VARIANTS; }

const Variant* find_variant(std::string_view word) {
  for (const Variant& row : VARIANTS)
    if (row.command_word == word) return &row;
  return nullptr;
}

void run_bf(uint32_t m, uint32_t n, uint32_t k) { run_row("bf", m, n, k); }
void run_onemem(uint32_t m, uint32_t n, uint32_t k) { run_row("onemem", m, n, k); }
void run_twinbit(uint32_t m, uint32_t n, uint32_t k) { run_row("twinbit", m, n, k); }
