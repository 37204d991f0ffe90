/*
 * Sizes a ring in whole batches: an 8 KiB array under a larger cache has 512 lines, so batch 100
 * gives 600.
 */
#include "scale/threaded_series.h"

namespace filter_bench::scale {

uint64_t ring_queries(uint64_t array_bytes, uint64_t l3, uint32_t batch) {
  batch = batch > 0 ? batch : 1;
  const uint64_t cache = l3 > 0 ? l3 : uint64_t{32} << 20;
  const uint64_t lines = 4 * std::min(array_bytes, cache) / 64;
  return std::max<uint64_t>((lines + batch - 1) / batch, 1) * batch;
}

}  // namespace filter_bench::scale
