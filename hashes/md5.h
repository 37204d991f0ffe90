// MD5 message digest (RFC 1321): a context record and the operations that
// absorb bytes into it and produce the 16-byte digest.
#pragma once

#include <cstdint>

namespace filter_bench {

constexpr uint32_t MD5_DIGEST_SIZE = 16;
constexpr uint32_t MD5_BLOCK_SIZE = 64;

struct Md5Context {
  uint32_t state[4];                     // chaining words A, B, C, D
  uint32_t bit_count[2];                 // message bits absorbed mod 2^64, low word first
  unsigned char buffer[MD5_BLOCK_SIZE];  // bytes not yet compressed
};

// Starts a new digest: bit count 0, chaining words at their initial values.
void md5_init(Md5Context* context);
// Absorbs length bytes of input; may be called any number of times.
void md5_update(Md5Context* context, const unsigned char* input, uint32_t length);
// Pads, writes the 16-byte digest and clears the whole context to zero bytes.
void md5_final(unsigned char digest[MD5_DIGEST_SIZE], Md5Context* context);

// One application of the compression function to state.
void md5_transform(uint32_t state[4], const unsigned char block[MD5_BLOCK_SIZE]);
// Words to bytes, little-endian; length is in bytes (a multiple of 4).
void md5_encode(unsigned char* output, const uint32_t* input, uint32_t length);
// Bytes to words, little-endian; length is in bytes (a multiple of 4).
void md5_decode(uint32_t* output, const unsigned char* input, uint32_t length);
// Byte-by-byte copy and fill loops.
void md5_copy(unsigned char* destination, const unsigned char* source, uint32_t length);
void md5_fill(unsigned char* destination, unsigned char value, uint32_t length);

}  // namespace filter_bench
