// SHA-1 message digest (FIPS 180-1), with the context record and status codes
// in the manner of RFC 3174.
#pragma once

#include <cstdint>

namespace filter_bench {

constexpr uint32_t SHA1_DIGEST_SIZE = 20;
constexpr uint32_t SHA1_BLOCK_SIZE = 64;

// Status codes of the SHA-1 operations.
constexpr int SHA1_SUCCESS = 0;
constexpr int SHA1_NULL = 1;         // null pointer; also a bit-count overflow
constexpr int SHA1_STATE_ERROR = 3;  // input offered after the result

struct Sha1Context {
  uint32_t hash_words[5];   // chaining words H0..H4
  uint32_t bit_count_low;   // message bits absorbed, low word
  uint32_t bit_count_high;  // message bits absorbed, high word
  int16_t block_fill;       // bytes in block, 0..64
  unsigned char block[SHA1_BLOCK_SIZE];
  int finished;  // set once the digest has been computed
  int error;     // 0, or the status that put the context out of use
};

// Starts a new digest; 1 for a null context, else 0.
int sha1_reset(Sha1Context* context);
// Absorbs length bytes; length 0 returns 0 before any pointer is examined.
int sha1_input(Sha1Context* context, const unsigned char* bytes, uint32_t length);
// Finishes the computation once and writes the 20-byte digest; repeatable.
int sha1_result(Sha1Context* context, unsigned char digest[SHA1_DIGEST_SIZE]);

// Completes the last block (0x80, zeros, 64-bit big-endian bit count).
void sha1_pad(Sha1Context* context);
// Compresses the full block into hash_words and empties the block.
void sha1_process_block(Sha1Context* context);

}  // namespace filter_bench
