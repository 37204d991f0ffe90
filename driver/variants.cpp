#include "driver/variants.h"

#include "driver/experiment.h"
#include "driver/find_row.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

constexpr Variant VARIANTS[] = {
    {"bf", KHandedOver::Same, "query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat", &run_bf},
    {"onemem", KHandedOver::Same, "query_speed_onemem.stat", nullptr, "fp_onemem.stat", &run_onemem},
    {"twinbit", KHandedOver::Half, "query_speed_twinBit.stat", "memory_access_twinBit.stat", "fp_twinBit.stat",
     &run_twinbit},
};

}  // namespace

std::span<const Variant> variants() { return VARIANTS; }

const Variant* find_variant(std::span<const Variant> rows, std::string_view word) {
  return find_row(rows, &Variant::command_word, word);
}

void run_bf(const Variant& row, const Bench& bench, uint32_t m, uint32_t n, uint32_t k) {
  run_experiment<BloomFilter>(row, bench, m, n, k);
}

void run_onemem(const Variant& row, const Bench& bench, uint32_t m, uint32_t n, uint32_t k) {
  run_experiment<OneMemFilter>(row, bench, m, n, k);
}

void run_twinbit(const Variant& row, const Bench& bench, uint32_t m, uint32_t n, uint32_t k) {
  run_experiment<TwinBitFilter>(row, bench, m, n, k);
}

}  // namespace filter_bench
