// Chunk scanner of the key parser: the common run of key text (numbers of one
// to three digits between white space) parsed 16 bytes at a time with byte
// masks, each number's low byte written out in order. Anything else is left
// to the parser's token loop, which follows every rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace filter_bench {

namespace key_scan {

// Ways of parsing runs of text: Tokens is the token loop alone (any
// processor); Ssse3 and Avx add the chunk scanner, built for SSSE3 and
// POPCNT, or with the AVX encoding. Every mode gives the same keys.
enum class Mode : uint8_t { Tokens, Ssse3, Avx };

// Whether this processor runs mode; Tokens always.
bool runs(Mode mode);
// The fastest mode this processor runs.
Mode best();
// "tokens", "ssse3", "avx".
const char* name(Mode mode);

// Most values one chunk writes, and how far past them its stores reach.
inline constexpr std::size_t CHUNK = 16;
inline constexpr std::size_t VALUES_PER_CHUNK = CHUNK / 2;
inline constexpr std::size_t STORE_SLACK = 8;

// Scans up to chunks whole chunks of text from p. before points at the 16
// bytes that precede p in the text, or at blanks where every number before p
// has been taken already. A number is taken at the white space after it; the
// scan stops before the first chunk holding a byte that is neither digit nor
// white space, or the end of a number of four or more digits. Writes the low
// bytes of the numbers taken to out (room for VALUES_PER_CHUNK per chunk plus
// STORE_SLACK), adds their number to *written and returns the chunks scanned.
// mode is Ssse3 or Avx, and the processor runs it.
std::size_t scan_chunks(Mode mode, const unsigned char* before, const unsigned char* p, std::size_t chunks, unsigned char* out,
                        std::size_t* written);

// Sixteen blanks: the before of a scan that starts fresh.
extern const unsigned char BLANKS[CHUNK];

}  // namespace key_scan

}  // namespace filter_bench
