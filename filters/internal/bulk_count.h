// Bulk membership counts: how many keys of a contiguous range answer 1, with
// the probe counters the per-key queries would leave. Each filter offers it as
// count_members. Internal to the filters library.
//
// Keys are KEY_LEN (13) bytes each, stored back to back: key i starts at
// keys + KEY_LEN * i. Every implementation reads exactly the bytes of the
// range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/key_len.h"
#include "filters/bulk_impl.h"

namespace filter_bench {

namespace bulk {

// What a bulk count found: keys that answered 1, and probes made (the sum of
// what each query would add to access_count).
struct Tally {
  uint32_t positives = 0;
  uint32_t accesses = 0;
};

// The filter state a kernel needs, detached from the filter classes. Seeds
// are the prime_table entries of the filter's hash objects, in order.
struct BloomArgs {
  const uint8_t* bits;  // m / 8 + 1 bytes
  uint32_t m;
  uint32_t k;
  const uint32_t* seeds;  // k entries
};

struct OneMemArgs {
  const uint64_t* words;
  uint32_t word_count;
  uint32_t k;
  uint32_t selector_seed;
  const uint32_t* seeds;  // k entries
};

struct TwinBitArgs {
  const uint64_t* words;
  uint32_t word_count;
  uint32_t k;
  const uint32_t* seeds;  // k + 1 entries: k word hashes, then the offset hash
};

// The counts over keys[0 .. count-1] with the given implementation. An
// implementation the processor lacks runs the scalar form instead.
Tally count_bloom(Impl impl, const BloomArgs& args, const unsigned char* keys, uint32_t count);
Tally count_onemem(Impl impl, const OneMemArgs& args, const unsigned char* keys, uint32_t count);
Tally count_twinbit(Impl impl, const TwinBitArgs& args, const unsigned char* keys, uint32_t count);

// Batched queries over keys[0 .. count-1]: answers[i] = 1 when key i would
// query 1, else 0, and the tally of the count above. With prefetch, each
// level hashes a stretch of keys and asks for their bytes or words before it
// probes them (for arrays larger than the L2 cache); the answers are the same
// either way.
Tally query_bloom(Impl impl, const BloomArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                  bool prefetch);
Tally query_onemem(Impl impl, const OneMemArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                   bool prefetch);
Tally query_twinbit(Impl impl, const TwinBitArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                    bool prefetch);

// Array bytes past which the filters' batched queries prefetch: eight times
// the L2 cache of this processor as the C library reports it (256 KiB where
// it does not). On the Zen 4 machine (512 KiB L2, 32 MiB L3) prefetching cost
// up to 18% for arrays of 1-2 MiB, still served by L3, and gained 1.3-2.4x
// from 4 MiB on.
std::size_t prefetch_past_bytes();

// Building blocks, exposed for tests: lookup2 of count keys with one
// seed, and x % d for count values, each with the given implementation.
void hash_keys(Impl impl, const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out);
void remainders(Impl impl, const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out);

}  // namespace bulk

}  // namespace filter_bench
