// Expected false-positive rates on random keys, as report_lib/models.py
// computes them: the standard Bloom filter, onemem (k bits in one of
// W = m / 64 + 1 words) and the ideal twinbit filter (k words, two bits each).
#pragma once

#include <cstdint>

namespace scale {

double bloom_rate(uint32_t m, uint32_t n, uint32_t k);
double onemem_rate(uint32_t m, uint32_t n, uint32_t k);
double twinbit_rate(uint32_t m, uint32_t n, uint32_t k);

}  // namespace scale
