// False-positive models of the peer designs, as functions of the bits and
// keys a filter holds. Blocked designs: the keys of a block are Poisson with
// mean block_bits * n / m, and a block holding i keys answers an absent key 1
// with the rate of a small standard Bloom filter.
#pragma once

#include <cstdint>

namespace filter_bench {

namespace peers {

// (1 - e^(-k n / m))^k.
double standard_bloom_fp(uint32_t k, double m_bits, double n);

// (1 - (1 - 1/m)^(k n))^k: the standard formula for k bits anywhere in m
// bits, the mean share of set bits raised to the k-th power. A lower bound
// (Bose et al., 2008): the shares of set bits that k probes meet are not
// independent, and the true rate of k uniform positions lies slightly above
// it (by a relative O(k / m)); double hashing adds its own dependence.
double classic_bloom_fp(uint32_t k, double m_bits, double n);

// Blocks of B bits, each key setting k bits of its block (register-blocked:
// B = 64; cache-line: 512): sum_i Pois(i; B n / m) E[(S_ik / B)^k], S_t the
// distinct bits that t uniform throws set. Exact for bits drawn
// independently; the form (1 - (1 - 1/B)^(i k))^k often quoted for it puts
// the mean inside the power and reads 6 % low at B = 64, k = 6, 10 bits per
// key.
double blocked_bloom_fp(uint32_t k, uint32_t block_bits, double m_bits, double n);

// Split blocks of `words` words of `word_bits` bits, one bit per word:
// sum_i Pois(i; words * word_bits * n / m) (1 - (1 - 1/word_bits)^i)^words
// (the split-block filter: 8 words of 32 bits).
double split_block_fp(uint32_t words, uint32_t word_bits, double m_bits, double n);

// The probes an absent key makes in k bits anywhere before it meets a zero
// bit (the query stops there), each a cache line of its own: with a share
// f = 1 - e^(-k n / m) of set bits, sum_{i<k} f^i. About 1.9 at 10 bits per
// key and k = 7, where a present key makes all k.
double classic_probes_absent(uint32_t k, double m_bits, double n);

// A standard Bloom filter over a 32-bit hash of the keys (LevelDB's): an
// absent key whose 32-bit hash equals one of the n inserted keys' answers 1
// whatever the bits say, so the rate is at least 1 - (1 - 2^-32)^n, about
// n / 2^32.
double hash32_floor(double n);
double hash32_bloom_fp(uint32_t k, double m_bits, double n);

// An f-bit fingerprint filter (xor, binary fuse): 2^-f.
double fingerprint_fp(uint32_t fingerprint_bits);

// The k from 1 to max_k with the lowest model rate at m_bits / n bits per
// key, for a model of (k, m, n).
uint32_t best_k(double (*model)(uint32_t k, double m_bits, double n), double m_bits, double n, uint32_t max_k);

}  // namespace peers

}  // namespace filter_bench
