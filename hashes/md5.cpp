// MD5 (RFC 1321).
#include "hashes/md5.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/byte_order.h"

namespace filter_bench {

namespace {

// 0x80 followed by 63 zero bytes.
constexpr unsigned char MD5_PADDING[MD5_BLOCK_SIZE] = {0x80};

using byte_order::load_le32;
using byte_order::store_le32;

// The four steps a = b + ((a + fn(b, c, d) + x + t) <<< s) of RFC 1321. The
// sums put the terms that do not depend on b first, so that only the last
// addition waits for the previous step. G's two terms have no bit in common,
// so they are added separately.
#define MD5_FF(a, b, c, d, x, s, t) \
  (a) = (b) + std::rotl((a) + ((x) + (t)) + ((d) ^ ((b) & ((c) ^ (d)))), (s))
#define MD5_GG(a, b, c, d, x, s, t) \
  (a) = (b) + std::rotl((a) + ((x) + (t)) + ((c) & ~(d)) + ((b) & (d)), (s))
// b is the word the previous step has just written; grouping c ^ d lets that part be computed
// before b is ready.
#define MD5_HH(a, b, c, d, x, s, t) \
  (a) = (b) + std::rotl((a) + ((x) + (t)) + ((b) ^ ((c) ^ (d))), (s))
#define MD5_II(a, b, c, d, x, s, t) \
  (a) = (b) + std::rotl((a) + ((x) + (t)) + ((c) ^ ((b) | ~(d))), (s))

}  // namespace

// The buffer is left as it is: with a bit count of 0 it is filled from its first byte, and it is
// compressed only once full.
void md5_init(Md5Context* context) {
  context->bit_count[0] = 0;
  context->bit_count[1] = 0;
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
}

void md5_update(Md5Context* context, const unsigned char* input, uint32_t length) {
  // Bytes waiting in the buffer, taken from the bit count: after 100 bytes the count is 800, and
  // 800 / 8 modulo 64 is 36.
  uint32_t index = (context->bit_count[0] >> 3) & 0x3Fu;

  const uint32_t added = length << 3;
  context->bit_count[0] += added;
  // An unsigned sum smaller than one of its terms has wrapped, so a carry goes to the high word.
  if (context->bit_count[0] < added) ++context->bit_count[1];
  // Adds the three bits that length << 3 drops: a length of 2^29 gives added = 0 and raises the
  // high word by 1.
  context->bit_count[1] += length >> 29;

  const uint32_t part = MD5_BLOCK_SIZE - index;
  uint32_t i = 0;
  // With 36 bytes waiting and length 100, part is 28: those complete the buffered block, the next
  // 64 are compressed straight from input, and the last 8 go to the buffer.
  if (length >= part) {
    md5_copy(&context->buffer[index], input, part);
    md5_transform(context->state, context->buffer);
    // i never exceeds length here, so the subtraction cannot wrap, whereas comparing i + 64 with
    // length could overflow near the top of the range.
    for (i = part; length - i >= MD5_BLOCK_SIZE; i += MD5_BLOCK_SIZE)
      md5_transform(context->state, input + i);
    // The buffered block has been consumed, so the remainder is stored from the start of the
    // buffer.
    index = 0;
  }
  md5_copy(&context->buffer[index], input + i, length - i);
}

void md5_final(unsigned char digest[MD5_DIGEST_SIZE], Md5Context* context) {
  unsigned char bits[8];
  // The length must be saved before padding, because md5_update also counts the padding bytes into
  // bit_count.
  md5_encode(bits, context->bit_count, 8);

  const uint32_t index = (context->bit_count[0] >> 3) & 0x3Fu;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes, and always adds at least one
  // byte. Index 13 needs 43, index 55 needs 1, and index 56 needs 64, the full size of
  // MD5_PADDING.
  const uint32_t pad_len = index < 56 ? 56 - index : 120 - index;
  md5_update(context, MD5_PADDING, pad_len);
  // These 8 bytes complete the block, so md5_update compresses it and state then holds the final
  // value.
  md5_update(context, bits, 8);

  md5_encode(digest, context->state, MD5_DIGEST_SIZE);
  // The digest has to be written first, since this erases state. The context needs md5_init before
  // it can be used again.
  md5_fill(reinterpret_cast<unsigned char*>(context), 0, sizeof *context);
}

// Works on copies of the chaining words and adds them back at the end, so state changes only after
// all 64 steps.
void md5_transform(uint32_t state[4], const unsigned char block[MD5_BLOCK_SIZE]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t x[16];
  md5_decode(x, block, MD5_BLOCK_SIZE);

  // Round 1
  MD5_FF(a, b, c, d, x[0], 7, 0xd76aa478u);
  // The roles rotate instead of the values: successive steps overwrite a, d, c and b in turn, so
  // no words are moved between steps.
  MD5_FF(d, a, b, c, x[1], 12, 0xe8c7b756u);
  MD5_FF(c, d, a, b, x[2], 17, 0x242070dbu);
  MD5_FF(b, c, d, a, x[3], 22, 0xc1bdceeeu);
  MD5_FF(a, b, c, d, x[4], 7, 0xf57c0fafu);
  MD5_FF(d, a, b, c, x[5], 12, 0x4787c62au);
  MD5_FF(c, d, a, b, x[6], 17, 0xa8304613u);
  MD5_FF(b, c, d, a, x[7], 22, 0xfd469501u);
  MD5_FF(a, b, c, d, x[8], 7, 0x698098d8u);
  MD5_FF(d, a, b, c, x[9], 12, 0x8b44f7afu);
  MD5_FF(c, d, a, b, x[10], 17, 0xffff5bb1u);
  MD5_FF(b, c, d, a, x[11], 22, 0x895cd7beu);
  MD5_FF(a, b, c, d, x[12], 7, 0x6b901122u);
  MD5_FF(d, a, b, c, x[13], 12, 0xfd987193u);
  MD5_FF(c, d, a, b, x[14], 17, 0xa679438eu);
  MD5_FF(b, c, d, a, x[15], 22, 0x49b40821u);

  // Round 2
  MD5_GG(a, b, c, d, x[1], 5, 0xf61e2562u);
  // Message words now advance by 5 modulo 16 from x[1]: 1, 6, 11, 0 and so on, using each word
  // once per round.
  MD5_GG(d, a, b, c, x[6], 9, 0xc040b340u);
  MD5_GG(c, d, a, b, x[11], 14, 0x265e5a51u);
  MD5_GG(b, c, d, a, x[0], 20, 0xe9b6c7aau);
  MD5_GG(a, b, c, d, x[5], 5, 0xd62f105du);
  MD5_GG(d, a, b, c, x[10], 9, 0x02441453u);
  MD5_GG(c, d, a, b, x[15], 14, 0xd8a1e681u);
  MD5_GG(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
  MD5_GG(a, b, c, d, x[9], 5, 0x21e1cde6u);
  MD5_GG(d, a, b, c, x[14], 9, 0xc33707d6u);
  MD5_GG(c, d, a, b, x[3], 14, 0xf4d50d87u);
  MD5_GG(b, c, d, a, x[8], 20, 0x455a14edu);
  MD5_GG(a, b, c, d, x[13], 5, 0xa9e3e905u);
  MD5_GG(d, a, b, c, x[2], 9, 0xfcefa3f8u);
  MD5_GG(c, d, a, b, x[7], 14, 0x676f02d9u);
  MD5_GG(b, c, d, a, x[12], 20, 0x8d2a4c8au);

  // Round 3
  MD5_HH(a, b, c, d, x[5], 4, 0xfffa3942u);
  // Here the index advances by 3 from x[5]: 5, 8, 11, 14, 1.
  MD5_HH(d, a, b, c, x[8], 11, 0x8771f681u);
  MD5_HH(c, d, a, b, x[11], 16, 0x6d9d6122u);
  MD5_HH(b, c, d, a, x[14], 23, 0xfde5380cu);
  MD5_HH(a, b, c, d, x[1], 4, 0xa4beea44u);
  MD5_HH(d, a, b, c, x[4], 11, 0x4bdecfa9u);
  MD5_HH(c, d, a, b, x[7], 16, 0xf6bb4b60u);
  MD5_HH(b, c, d, a, x[10], 23, 0xbebfbc70u);
  MD5_HH(a, b, c, d, x[13], 4, 0x289b7ec6u);
  MD5_HH(d, a, b, c, x[0], 11, 0xeaa127fau);
  MD5_HH(c, d, a, b, x[3], 16, 0xd4ef3085u);
  MD5_HH(b, c, d, a, x[6], 23, 0x04881d05u);
  MD5_HH(a, b, c, d, x[9], 4, 0xd9d4d039u);
  MD5_HH(d, a, b, c, x[12], 11, 0xe6db99e5u);
  MD5_HH(c, d, a, b, x[15], 16, 0x1fa27cf8u);
  MD5_HH(b, c, d, a, x[2], 23, 0xc4ac5665u);

  // Round 4
  MD5_II(a, b, c, d, x[0], 6, 0xf4292244u);
  // Here the index advances by 7 from x[0]: 0, 7, 14, 5.
  MD5_II(d, a, b, c, x[7], 10, 0x432aff97u);
  MD5_II(c, d, a, b, x[14], 15, 0xab9423a7u);
  MD5_II(b, c, d, a, x[5], 21, 0xfc93a039u);
  MD5_II(a, b, c, d, x[12], 6, 0x655b59c3u);
  MD5_II(d, a, b, c, x[3], 10, 0x8f0ccc92u);
  MD5_II(c, d, a, b, x[10], 15, 0xffeff47du);
  MD5_II(b, c, d, a, x[1], 21, 0x85845dd1u);
  MD5_II(a, b, c, d, x[8], 6, 0x6fa87e4fu);
  MD5_II(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
  MD5_II(c, d, a, b, x[6], 15, 0xa3014314u);
  MD5_II(b, c, d, a, x[13], 21, 0x4e0811a1u);
  MD5_II(a, b, c, d, x[4], 6, 0xf7537e82u);
  MD5_II(d, a, b, c, x[11], 10, 0xbd3af235u);
  MD5_II(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
  MD5_II(b, c, d, a, x[9], 21, 0xeb86d391u);

  // Adding the old chaining value makes each block's result depend on all earlier blocks.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;

  // Clear the message words through a volatile pointer so the stores stay.
  volatile uint32_t* wipe = x;
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

// Length 8 writes the two bit_count words, low word first, which is the order MD5 requires for its
// length field. Bytes beyond a multiple of 4 would be ignored.
void md5_encode(unsigned char* output, const uint32_t* input, uint32_t length) {
  for (uint32_t i = 0; i < length / 4; ++i)
    store_le32(output + 4 * static_cast<std::size_t>(i), input[i]);
}

void md5_decode(uint32_t* output, const unsigned char* input, uint32_t length) {
  for (uint32_t i = 0; i < length / 4; ++i)
    output[i] = load_le32(input + 4 * static_cast<std::size_t>(i));
}

// Copies in ascending order, so destination must not begin inside the source range. A length of 0
// touches neither pointer.
void md5_copy(unsigned char* destination, const unsigned char* source, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) destination[i] = source[i];
}

// Writes through a volatile pointer so that clearing a context is never elided.
void md5_fill(unsigned char* destination, unsigned char value, uint32_t length) {
  volatile unsigned char* out = destination;
  for (uint32_t i = 0; i < length; ++i) out[i] = value;
}

}  // namespace filter_bench
