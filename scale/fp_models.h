// Expected false-positive rates on random keys, as report_lib/models.py
// computes them (a test holds the two alike): the standard Bloom filter,
// onemem (k bits in one of W = m / 64 + 1 words), twinbit (k words, two bits
// each, with the residue-class effect of gcd(W, 64)) and libbloom (the
// standard rate at its own k).
#pragma once

#include <cstdint>

namespace filter_bench::scale {

double bloom_rate(uint32_t m, uint32_t n, uint32_t k);
double onemem_rate(uint32_t m, uint32_t n, uint32_t k);
double twinbit_rate(uint32_t m, uint32_t n, uint32_t k);
// libbloom sized to m bits for n keys takes ceil(ln 2 (m + 0.5) / n) hashes;
// its rate is the standard one at that k (the k given is ignored).
uint32_t libbloom_k(uint32_t m, uint32_t n);
double libbloom_rate(uint32_t m, uint32_t n, uint32_t k);

}  // namespace filter_bench::scale
