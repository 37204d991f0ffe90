/*
 * Tests MD5 and SHA-1 against one shared table of messages and digests, first in a single call,
 * then with the message cut into pieces, and finally through the 32-bit hashes that fold a digest
 * by XOR. A digest is made by starting a context, feeding it any number of times and asking for
 * the result. The remaining tests read or set context fields directly to check bit counts,
 * carries, clearing and the SHA-1 error states, so they depend on the layout of the context
 * structures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hashes/digest_hashes.h"
#include "hashes/md5.h"
#include "hashes/sha1.h"

namespace filter_bench {

namespace {

using Bytes = std::vector<unsigned char>;

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }
// Parentheses matter here: braces would build a vector of the two elements n and b.
Bytes repeat(unsigned char b, std::size_t n) { return Bytes(n, b); }
// Byte i holds i modulo 256, so a lost, repeated or swapped byte near a block boundary changes the
// digest.
Bytes counting(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i);
  return v;
}

// The digits are lower case because the result is compared as text with the digests in the table.
// The buffer holds two digits and the terminating zero.
std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    s += two;
  }
  return s;
}

uint32_t len32(const Bytes& b) { return static_cast<uint32_t>(b.size()); }

std::string md5_hex(const Bytes& m) {
  Md5Context ctx;
  unsigned char d[MD5_DIGEST_SIZE];
  md5_init(&ctx);
  md5_update(&ctx, m.data(), len32(m));
  md5_final(d, &ctx);
  return hex(d, sizeof d);
}

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a string.
std::string sha1_hex(const Bytes& m) {
  Sha1Context ctx;
  unsigned char d[SHA1_DIGEST_SIZE];
  EXPECT_EQ(sha1_reset(&ctx), SHA1_SUCCESS);
  EXPECT_EQ(sha1_input(&ctx, m.data(), len32(m)), SHA1_SUCCESS);
  EXPECT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  return hex(d, sizeof d);
}

// XOR of the little-endian 32-bit words of a digest given in hex.
uint32_t fold_hex(const std::string& h) {
  // For the MD5 of "abc" the words are 0x98500190, 0xB04FD23C, 0x7D3F96D6 and 0x727FE128, and
  // their XOR is 0x275FA452. The length of h must be a multiple of 8 digits.
  uint32_t folded = 0;
  for (std::size_t w = 0; w < h.size(); w += 8) {
    uint32_t word = 0;
    // Going from the last byte of the word to the first puts the first byte in the lowest
    // position: "90015098" becomes 0x98500190.
    for (int byte = 3; byte >= 0; --byte)
      word =
          (word << 8) | static_cast<uint32_t>(std::stoul(h.substr(w + 2 * byte, 2), nullptr, 16));
    folded ^= word;
  }
  return folded;
}

struct DigestCase {
  const char* what;
  Bytes message;
  const char* md5;
  const char* sha1;
};

// RFC 1321 suite, FIPS 180-1 examples, and block-boundary lengths
// (bytes 0, 1, 2, ...); expected digests from md5sum / sha1sum.
const std::vector<DigestCase>& digest_cases() {
  // Built on the first call and then shared by the tests. Padding takes one byte and the length
  // eight, so 55 bytes still fit one block of 64 while 56 need a second; 119 and 120 repeat this
  // one block later.
  static const std::vector<DigestCase> cases = {
      {"empty", {}, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"a", text("a"), "0cc175b9c0f1b6a831c399e269772661",
       "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
      {"abc", text("abc"), "900150983cd24fb0d6963f7d28e17f72",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"message digest", text("message digest"), "f96b697d7cb7938d525a2f31aaf161d0",
       "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
      {"a..z", text("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b",
       "32d10c7b8cf96570ca04ce37f2a19d84240d3a89"},
      {"A..Za..z0..9", text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
       "d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940"},
      {"80 digits",
       text("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732"},
      {"448-bit", text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"one million a", repeat('a', 1000000), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"55 bytes", counting(55), "6912ee65fff2d9f9ce2508cddf8bcda0",
       "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
      {"56 bytes", counting(56), "51fdd1acda72405dfdfa03fcb85896d7",
       "636e2ec698dac903498e648bd2f3af641d3c88cb"},
      {"63 bytes", counting(63), "48a6295221902e8e0938f773a7185e72",
       "6d942da0c4392b123528f2905c713a3ce28364bd"},
      {"64 bytes", counting(64), "b2d3f56bc197fd985d5965079b5e7148",
       "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
      {"65 bytes", counting(65), "8bd7053801c768420faf816fadba971c",
       "69bd728ad6e13cd76ff19751fde427b00e395746"},
      {"119 bytes", counting(119), "1c772251899a7ff007400b888d6b2042",
       "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
      {"120 bytes", counting(120), "b7ba1efc6022e9ed272f00b8831e26e6",
       "d3dbd653bd8597b7475321b60a36891278e6a04a"},
      {"128 bytes", counting(128), "37eff01866ba3f538421b30b7cbefcac",
       "e6434bc401f98603d7eda504790c98c67385d535"},
      {"1000 bytes", counting(1000), "cbecbdb0fdd5cec1e242493b6008cc79",
       "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46"},
  };
  return cases;
}

TEST(Md5, KnownDigests) {
  for (const DigestCase& c : digest_cases()) EXPECT_EQ(md5_hex(c.message), c.md5) << c.what;
}

TEST(Sha1, KnownDigests) {
  for (const DigestCase& c : digest_cases()) EXPECT_EQ(sha1_hex(c.message), c.sha1) << c.what;
}

// These literals do not pass through fold_hex, so a mistake made in both foldings would still be
// noticed here. Length 0 is given with a null pointer.
TEST(DigestHashes, FoldedEdgeValues) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(md5_hash(nullptr, 0), 0x3B75655Eu);
  EXPECT_EQ(md5_hash(abc, 3), 0x275FA452u);
  EXPECT_EQ(sha1_hash(nullptr, 0), 0x9548BF8Cu);
  EXPECT_EQ(sha1_hash(abc, 3), 0xDC8021B0u);
}

TEST(DigestHashes, FoldOfEveryKnownDigest) {
  for (const DigestCase& c : digest_cases()) {
    EXPECT_EQ(md5_hash(c.message.data(), len32(c.message)), fold_hex(c.md5)) << c.what;
    EXPECT_EQ(sha1_hash(c.message.data(), len32(c.message)), fold_hex(c.sha1)) << c.what;
  }
}

// Feeds each case in pieces of the given sizes, cycling through them.
TEST(Md5, PiecewiseUpdatesEqualOneCall) {
  // The sizes stop at, just before and beyond the 64-byte block: 63 then 1 completes a block
  // exactly, 7 then 120 passes one boundary and leaves 63 bytes waiting, and the 0 is an empty
  // update in the middle of a message.
  const std::vector<std::vector<uint32_t>> pieces = {
      {1}, {3, 61}, {63, 1, 64}, {7, 120, 0, 64}, {200}};
  for (const DigestCase& c : digest_cases()) {
    // Leaves out the million-byte message, which would take a million calls in one-byte pieces.
    if (c.message.size() > 2000) continue;
    for (const auto& sizes : pieces) {
      Md5Context ctx;
      unsigned char d[MD5_DIGEST_SIZE];
      md5_init(&ctx);
      std::size_t at = 0;
      // For the empty message the loop does not run, so md5_final directly follows md5_init. Each
      // size list has a nonzero entry, without which the loop would not end.
      for (std::size_t i = 0; at < c.message.size(); ++i) {
        // The last piece is cut to what is left: 65 bytes with sizes 3 and 61 go in as 3, 61 and
        // 1.
        const uint32_t n = std::min<uint32_t>(sizes[i % sizes.size()],
                                              len32(c.message) - static_cast<uint32_t>(at));
        md5_update(&ctx, c.message.data() + at, n);
        at += n;
      }
      md5_final(d, &ctx);
      EXPECT_EQ(hex(d, sizeof d), c.md5) << c.what << ", first piece " << sizes[0];
    }
  }
}

TEST(Md5, SplitAtEveryPoint) {
  const Bytes m = counting(128);
  // Splits 0 and 128 make one of the two updates empty, and split 64 ends the first on a full
  // block.
  for (uint32_t split = 0; split <= 128; ++split) {
    Md5Context ctx;
    unsigned char d[MD5_DIGEST_SIZE];
    md5_init(&ctx);
    md5_update(&ctx, m.data(), split);
    md5_update(&ctx, m.data() + split, 128 - split);
    md5_final(d, &ctx);
    EXPECT_EQ(hex(d, sizeof d), "37eff01866ba3f538421b30b7cbefcac") << "split " << split;
  }
}

TEST(Sha1, SplitAtEveryPoint) {
  const Bytes m = counting(128);
  for (uint32_t split = 0; split <= 128; ++split) {
    Sha1Context ctx;
    unsigned char d[SHA1_DIGEST_SIZE];
    sha1_reset(&ctx);
    EXPECT_EQ(sha1_input(&ctx, m.data(), split), SHA1_SUCCESS);
    EXPECT_EQ(sha1_input(&ctx, m.data() + split, 128 - split), SHA1_SUCCESS);
    ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
    EXPECT_EQ(hex(d, sizeof d), "e6434bc401f98603d7eda504790c98c67385d535") << "split " << split;
  }
}

// A block is completed here only by the last of 64 separate calls, so the context must carry its
// fill level from call to call.
TEST(Sha1, ByteAtATime) {
  for (const DigestCase& c : digest_cases()) {
    if (c.message.size() > 2000) continue;
    Sha1Context ctx;
    unsigned char d[SHA1_DIGEST_SIZE];
    sha1_reset(&ctx);
    for (unsigned char b : c.message) ASSERT_EQ(sha1_input(&ctx, &b, 1), SHA1_SUCCESS);
    ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
    EXPECT_EQ(hex(d, sizeof d), c.sha1) << c.what;
  }
}

TEST(Md5, FinalLeavesContextAllZero) {
  // The lengths leave 0, 5, 0 and 36 bytes in the buffer before the padding, the third after one
  // whole block.
  for (uint32_t n : {0u, 5u, 64u, 100u}) {
    const Bytes m = counting(n);
    Md5Context ctx;
    unsigned char d[MD5_DIGEST_SIZE];
    // Filling with 0xA5 first makes a byte that neither md5_init nor md5_final writes show up as
    // nonzero below.
    std::memset(&ctx, 0xA5, sizeof ctx);
    md5_init(&ctx);
    ctx.bit_count[1] = 0xFFFFFFFFu;  // so that every length byte in the buffer is nonzero
    md5_update(&ctx, m.data(), n);
    md5_final(d, &ctx);
    const auto* raw = reinterpret_cast<const unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i)
      ASSERT_EQ(raw[i], 0) << "length " << n << ", byte " << i;
  }
}

// The count is in bits: 70 bytes are 560, and bytes 64 to 69 of the message sit at buffer
// positions 0 to 5.
TEST(Md5, BitCountCarriesIntoHighWord) {
  Md5Context ctx;
  md5_init(&ctx);
  const Bytes m = counting(70);
  md5_update(&ctx, m.data(), 70);
  EXPECT_EQ(ctx.bit_count[0], 560u);
  EXPECT_EQ(ctx.bit_count[1], 0u);
  EXPECT_EQ(ctx.buffer[5], 69);  // 6 bytes left in the buffer

  ctx.bit_count[0] = 0xFFFFFFF8u;  // buffer index 63
  // Two bytes add 16 bits: 0xFFFFFFF8 + 16 is 2^32 + 8, so the low word becomes 8 and the high
  // word 1. The first byte completes a block and the second starts the next.
  md5_update(&ctx, m.data(), 2);
  EXPECT_EQ(ctx.bit_count[0], 8u);
  EXPECT_EQ(ctx.bit_count[1], 1u);
}

// The hex text fixes the byte order; the round trip alone would also pass if both functions used
// the opposite order. The length argument counts bytes, so 8 covers both words.
TEST(Md5, EncodeDecodeAreLittleEndian) {
  const uint32_t words[2] = {0x04030201u, 0xA0B0C0D0u};
  unsigned char out[8];
  md5_encode(out, words, 8);
  EXPECT_EQ(hex(out, 8), "01020304d0c0b0a0");
  uint32_t back[2] = {};
  md5_decode(back, out, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}

TEST(Sha1, NullPointersAndZeroLength) {
  Sha1Context ctx;
  unsigned char d[SHA1_DIGEST_SIZE];
  const unsigned char byte = 'x';
  ASSERT_EQ(sha1_reset(&ctx), SHA1_SUCCESS);
  struct Case {
    const char* what;
    int got;
    int expected;
  };
  // The calls run while the array is being built, in row order, on the context reset above. A
  // length of 0 succeeds even where every pointer is null.
  const Case cases[] = {
      {"reset null", sha1_reset(nullptr), SHA1_NULL},
      {"input length 0, all null", sha1_input(nullptr, nullptr, 0), SHA1_SUCCESS},
      {"input length 0, null bytes", sha1_input(&ctx, nullptr, 0), SHA1_SUCCESS},
      {"input null context", sha1_input(nullptr, &byte, 1), SHA1_NULL},
      {"input null bytes", sha1_input(&ctx, nullptr, 1), SHA1_NULL},
      {"result null context", sha1_result(nullptr, d), SHA1_NULL},
      {"result null digest", sha1_result(&ctx, nullptr), SHA1_NULL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // None of the refused calls disturbed the context.
  ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  // This is the digest of the empty message, since no call above added a byte.
  EXPECT_EQ(hex(d, sizeof d), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, ResultIsRepeatableAndInputAfterItIsRefused) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  const std::string abc_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  Sha1Context ctx;
  unsigned char d[SHA1_DIGEST_SIZE];
  ASSERT_EQ(sha1_reset(&ctx), SHA1_SUCCESS);
  ASSERT_EQ(sha1_input(&ctx, abc, 3), SHA1_SUCCESS);
  ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  EXPECT_EQ(hex(d, sizeof d), abc_sha1);
  // A second request must give the same digest and not run the padding again.
  ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  EXPECT_EQ(hex(d, sizeof d), abc_sha1);

  EXPECT_EQ(sha1_input(&ctx, nullptr, 0), SHA1_SUCCESS);  // length 0 is never refused
  EXPECT_EQ(ctx.error, 0);
  EXPECT_EQ(sha1_input(&ctx, abc, 1), SHA1_STATE_ERROR);
  EXPECT_EQ(ctx.error, SHA1_STATE_ERROR);
  // Two rounds show that the error lasts: asking for the result neither clears it nor writes to
  // the digest, which stays at 20 zero bytes, 40 digits.
  for (int i = 0; i < 2; ++i) {
    unsigned char untouched[SHA1_DIGEST_SIZE] = {};
    EXPECT_EQ(sha1_result(&ctx, untouched), SHA1_STATE_ERROR);
    EXPECT_EQ(hex(untouched, sizeof untouched), std::string(40, '0'));
    EXPECT_EQ(sha1_input(&ctx, abc, 3), SHA1_STATE_ERROR);
  }

  // The reset ends the error state, and the context then hashes a new message as if fresh.
  ASSERT_EQ(sha1_reset(&ctx), SHA1_SUCCESS);
  EXPECT_EQ(ctx.error, 0);
  EXPECT_EQ(ctx.finished, 0);
  ASSERT_EQ(sha1_input(&ctx, abc, 3), SHA1_SUCCESS);
  ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  EXPECT_EQ(hex(d, sizeof d), abc_sha1);
}

TEST(Sha1, BitCountsAndOverflow) {
  struct Case {
    const char* what;
    uint32_t low, high, length;
    uint32_t low_after, high_after;
    int error_after;
    uint32_t taken;  // bytes absorbed
  };
  // Each byte adds 8 to the low count, and the high count goes up when the low one arrives at 0.
  // From 0xFFFFFFF0 five bytes add 40, giving 0x18 with a carry of 1. With the high count also
  // full, the second byte wraps both, and input stops with 2 of 10 bytes taken.
  const Case cases[] = {
      {"fresh, across a block", 0, 0, 70, 560, 0, 0, 70},
      {"no carry", 0xFFFFFF00u, 7, 20, 0xFFFFFFA0u, 7, 0, 20},
      {"low wraps inside the run", 0xFFFFFFF0u, 0, 5, 0x18u, 1, 0, 5},
      {"low wraps on the last byte", 0xFFFFFFF8u, 0, 1, 0, 1, 0, 1},
      {"low wraps as the block fills", 0xFFFFFE00u, 0, 70, 0x30u, 1, 0, 70},
      {"overflow stops after that byte", 0xFFFFFFF0u, 0xFFFFFFFFu, 10, 0, 0, SHA1_NULL, 2},
      {"overflow on the last byte", 0xFFFFFFF8u, 0xFFFFFFFFu, 1, 0, 0, SHA1_NULL, 1},
      {"a count off the multiples of 8 never reads 0", 0xFFFFFFF4u, 0, 3, 0xCu, 0, 0, 3},
  };
  const Bytes m = counting(70);
  for (const Case& c : cases) {
    Sha1Context ctx;
    sha1_reset(&ctx);
    // Set after the reset, so that a case starts close to the wrap; reaching 2^64 bits by input
    // would take 2^61 bytes.
    ctx.bit_count_low = c.low;
    ctx.bit_count_high = c.high;
    // The call reports success even when the count overflows; the overflow shows in ctx.error.
    EXPECT_EQ(sha1_input(&ctx, m.data(), c.length), SHA1_SUCCESS) << c.what;
    EXPECT_EQ(ctx.bit_count_low, c.low_after) << c.what;
    EXPECT_EQ(ctx.bit_count_high, c.high_after) << c.what;
    EXPECT_EQ(ctx.error, c.error_after) << c.what;
    const int fill = static_cast<int>(c.taken % 64);
    ASSERT_EQ(ctx.block_fill, fill) << c.what;
    // The last byte taken lies just below the fill level: after 70 bytes the fill is 6 and
    // block[5] holds m[69]. A case must not take a multiple of 64 bytes, or the index would be -1.
    EXPECT_EQ(ctx.block[fill - 1], m[c.taken - 1]) << c.what;
  }
}

// The first byte wraps both counts to 0 and sets the error, so one of three bytes is stored. Later
// calls return that same stored code, not SHA1_STATE_ERROR, and the fill stays at 1.
TEST(Sha1, OverflowPutsContextOutOfUse) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  Sha1Context ctx;
  sha1_reset(&ctx);
  ctx.bit_count_low = 0xFFFFFFF8u;
  ctx.bit_count_high = 0xFFFFFFFFu;
  ASSERT_EQ(sha1_input(&ctx, abc, 3), SHA1_SUCCESS);
  ASSERT_EQ(ctx.error, SHA1_NULL);
  for (int i = 0; i < 2; ++i) {
    unsigned char untouched[SHA1_DIGEST_SIZE] = {};
    EXPECT_EQ(sha1_result(&ctx, untouched), SHA1_NULL);
    EXPECT_EQ(hex(untouched, sizeof untouched), std::string(40, '0'));
    EXPECT_EQ(sha1_input(&ctx, abc, 3), SHA1_NULL);
    EXPECT_EQ(ctx.block_fill, 1);
  }
}

// Seventy bytes leave six in the block, so there is message data to wipe as well as counts. The
// finished mark stays set, which tells a used context from a fresh one.
TEST(Sha1, ResultClearsCountsAndBlock) {
  const Bytes m = counting(70);
  Sha1Context ctx;
  unsigned char d[SHA1_DIGEST_SIZE];
  sha1_reset(&ctx);
  ASSERT_EQ(sha1_input(&ctx, m.data(), 70), SHA1_SUCCESS);
  ASSERT_EQ(sha1_result(&ctx, d), SHA1_SUCCESS);
  EXPECT_EQ(ctx.bit_count_low, 0u);
  EXPECT_EQ(ctx.bit_count_high, 0u);
  EXPECT_NE(ctx.finished, 0);
  for (unsigned char b : ctx.block) ASSERT_EQ(b, 0);
}

}  // namespace

}  // namespace filter_bench
