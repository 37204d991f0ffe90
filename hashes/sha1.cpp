// SHA-1 (FIPS 180-1), with the status behaviour of RFC 3174.
#include "hashes/sha1.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

namespace filter_bench {

namespace {

inline uint32_t sha1_ch(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t sha1_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The two terms of Maj have no bit in common, so they may be added.
inline uint32_t sha1_maj(uint32_t b, uint32_t c, uint32_t d) { return (b & c) + (d & (b ^ c)); }

using byte_order::load_be32;
using byte_order::store_be32;

// Word t of the message schedule, computed when first used: words 0..15
// read big-endian from the block, words 16..79 expanded from earlier ones.
inline uint32_t sha1_word(uint32_t* W, const unsigned char* block, int t) {
  W[t] =
      t < 16 ? load_be32(block + 4 * t) : std::rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
  return W[t];
}

// One step with the roles of the five words passed in rotated order:
// e += (a <<< 5) + f(b, c, d) + k + w;  b <<<= 30.
#define SHA1_STEP(fn, k, a, b, c, d, e, t)                     \
  do {                                                         \
    (e) += sha1_word(W, block, (t)) + (k) + fn((b), (c), (d)); \
    (e) += std::rotl((a), 5);                                  \
    (b) = std::rotl((b), 30);                                  \
  } while (0)

// Five steps starting at step t; afterwards the words are back in place.
#define SHA1_FIVE(fn, k, t)                   \
  do {                                        \
    SHA1_STEP(fn, k, a, b, c, d, e, (t));     \
    SHA1_STEP(fn, k, e, a, b, c, d, (t) + 1); \
    SHA1_STEP(fn, k, d, e, a, b, c, (t) + 2); \
    SHA1_STEP(fn, k, c, d, e, a, b, (t) + 3); \
    SHA1_STEP(fn, k, b, c, d, e, a, (t) + 4); \
  } while (0)

}  // namespace

int sha1_reset(Sha1Context* context) {
  if (context == nullptr) return SHA1_NULL;
  context->bit_count_low = 0;
  context->bit_count_high = 0;
  context->block_fill = 0;
  context->hash_words[0] = 0x67452301u;
  context->hash_words[1] = 0xEFCDAB89u;
  context->hash_words[2] = 0x98BADCFEu;
  context->hash_words[3] = 0x10325476u;
  context->hash_words[4] = 0xC3D2E1F0u;
  context->finished = 0;
  context->error = 0;
  return SHA1_SUCCESS;
}

int sha1_input(Sha1Context* context, const unsigned char* bytes, uint32_t length) {
  if (length == 0) return SHA1_SUCCESS;
  if (context == nullptr || bytes == nullptr) return SHA1_NULL;
  if (context->finished) {
    context->error = SHA1_STATE_ERROR;
    return SHA1_STATE_ERROR;
  }
  if (context->error != 0) return context->error;

  // Byte by byte in effect, taken in runs: each run ends at a full block or
  // at the byte whose 8 bits carry bit_count_low round to exactly 0.
  while (length > 0 && context->error == 0) {
    uint32_t run = std::min<uint32_t>(length, SHA1_BLOCK_SIZE - context->block_fill);
    bool carry = false;
    const uint32_t low = context->bit_count_low;
    if ((low & 7u) == 0) {
      uint32_t until_zero = (0u - low) >> 3;
      if (until_zero == 0) until_zero = 1u << 29;
      if (run >= until_zero) {
        run = until_zero;
        carry = true;
      }
    }
    std::memcpy(context->block + context->block_fill, bytes, run);
    context->block_fill = static_cast<int16_t>(context->block_fill + run);
    bytes += run;
    length -= run;
    context->bit_count_low = low + (run << 3);
    if (carry && ++context->bit_count_high == 0) context->error = SHA1_NULL;
    if (context->block_fill == static_cast<int16_t>(SHA1_BLOCK_SIZE)) sha1_process_block(context);
  }
  return SHA1_SUCCESS;
}

int sha1_result(Sha1Context* context, unsigned char digest[SHA1_DIGEST_SIZE]) {
  if (context == nullptr || digest == nullptr) return SHA1_NULL;
  if (context->error != 0) return context->error;
  if (!context->finished) {
    sha1_pad(context);
    std::memset(context->block, 0, SHA1_BLOCK_SIZE);
    context->bit_count_low = 0;
    context->bit_count_high = 0;
    context->finished = 1;
  }
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, context->hash_words[i]);
  return SHA1_SUCCESS;
}

void sha1_pad(Sha1Context* context) {
  unsigned char* block = context->block;
  int fill = context->block_fill;
  block[fill++] = 0x80;
  if (fill > 56) {
    std::memset(block + fill, 0, SHA1_BLOCK_SIZE - fill);
    sha1_process_block(context);
    fill = 0;
  }
  std::memset(block + fill, 0, 56 - fill);
  store_be32(block + 56, context->bit_count_high);
  store_be32(block + 60, context->bit_count_low);
  sha1_process_block(context);
}

void sha1_process_block(Sha1Context* context) {
  const uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
  const unsigned char* block = context->block;
  uint32_t W[80];

  uint32_t a = context->hash_words[0];
  uint32_t b = context->hash_words[1];
  uint32_t c = context->hash_words[2];
  uint32_t d = context->hash_words[3];
  uint32_t e = context->hash_words[4];

  SHA1_FIVE(sha1_ch, K[0], 0);
  SHA1_FIVE(sha1_ch, K[0], 5);
  SHA1_FIVE(sha1_ch, K[0], 10);
  SHA1_FIVE(sha1_ch, K[0], 15);
  SHA1_FIVE(sha1_parity, K[1], 20);
  SHA1_FIVE(sha1_parity, K[1], 25);
  SHA1_FIVE(sha1_parity, K[1], 30);
  SHA1_FIVE(sha1_parity, K[1], 35);
  SHA1_FIVE(sha1_maj, K[2], 40);
  SHA1_FIVE(sha1_maj, K[2], 45);
  SHA1_FIVE(sha1_maj, K[2], 50);
  SHA1_FIVE(sha1_maj, K[2], 55);
  SHA1_FIVE(sha1_parity, K[3], 60);
  SHA1_FIVE(sha1_parity, K[3], 65);
  SHA1_FIVE(sha1_parity, K[3], 70);
  SHA1_FIVE(sha1_parity, K[3], 75);

  context->hash_words[0] += a;
  context->hash_words[1] += b;
  context->hash_words[2] += c;
  context->hash_words[3] += d;
  context->hash_words[4] += e;
  context->block_fill = 0;
}

}  // namespace filter_bench
