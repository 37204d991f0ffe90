/*
 * Binds each filter class to a row at compile time, so that a command word looked up at run time
 * leads to experiments built for that class.
 */
#include "driver/variants.h"

#include "driver/experiment.h"
#include "driver/find_row.h"
#include "filters/bloom_filter.h"
#include "filters/onemem_filter.h"
#include "filters/twinbit_filter.h"

namespace filter_bench {

namespace {

// Half hands TwinBitFilter 4 when the sweep's k is 8; the division drops a remainder, so odd k
// would round down.
constexpr Variant VARIANTS[] = {
    variant_row<BloomFilter>("bf", KHandedOver::Same, "query_speed_BF.stat", "memory_access_BF.stat", "fp_BF.stat"),
    variant_row<OneMemFilter>("onemem", KHandedOver::Same, "query_speed_onemem.stat", nullptr, "fp_onemem.stat"),
    variant_row<TwinBitFilter>("twinbit", KHandedOver::Half, "query_speed_twinBit.stat",
                               "memory_access_twinBit.stat", "fp_twinBit.stat"),
};

}  // namespace

std::span<const Variant> variants() { return VARIANTS; }

const Variant* find_variant(std::span<const Variant> rows, std::string_view word) {
  return find_row(rows, &Variant::command_word, word);
}

}  // namespace filter_bench
