// The chunk scanner: byte masks of digits and white space, each number's low
// byte built at the white space after it from the digits before, and the
// bytes of a chunk packed together with one byte shuffle. The vector code
// carries target attributes, so the rest of the program runs on any x86-64.
#include "driver/key_scan.h"

#include "core/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEY_SCAN_HAVE_SSSE3 1
#include <immintrin.h>
#else
#define KEY_SCAN_HAVE_SSSE3 0
#endif

namespace filter_bench {

namespace key_scan {

const unsigned char BLANKS[CHUNK] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

struct Features {
  bool ssse3 = false;
  bool avx = false;
};

Features detect() {
  Features f;
#if KEY_SCAN_HAVE_SSSE3
  const cpu::Features& cpu = cpu::features();
  f.ssse3 = cpu.popcnt && cpu.ssse3;
  f.avx = f.ssse3 && cpu.avx;
#endif
  return f;
}

const Features& features() {
  static const Features f = detect();
  return f;
}

}  // namespace

bool runs(Mode mode) {
  switch (mode) {
    case Mode::Tokens: return true;
    case Mode::Ssse3: return features().ssse3;
    case Mode::Avx: return features().avx;
  }
  return false;
}

Mode best() { return features().avx ? Mode::Avx : features().ssse3 ? Mode::Ssse3 : Mode::Tokens; }

const char* name(Mode mode) {
  switch (mode) {
    case Mode::Tokens: return "tokens";
    case Mode::Ssse3: return "ssse3";
    case Mode::Avx: return "avx";
  }
  return "?";
}

#if KEY_SCAN_HAVE_SSSE3

#define KEY_SCAN_SSSE3 __attribute__((target("ssse3,popcnt")))
#define KEY_SCAN_AVX __attribute__((target("avx,popcnt")))

namespace {

// For each 8-bit mask, the positions of its set bits in ascending order, one
// per byte, plus offset: the shuffle that packs the selected bytes of one
// half of a chunk to its front.
struct PackTable {
  uint64_t entry[256];
};

constexpr PackTable make_pack_table(uint32_t offset) {
  PackTable t{};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint64_t e = 0;
    uint32_t at = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (mask & (1u << bit)) e |= uint64_t{bit + offset} << (8 * at++);
    t.entry[mask] = e;
  }
  return t;
}

alignas(64) constexpr PackTable PACK_LOW = make_pack_table(0);
alignas(64) constexpr PackTable PACK_HIGH = make_pack_table(8);

// Shuffle tables indexed by a digit value: 10 and 100 times it, modulo 256;
// and, indexed by the low half of a byte, the white-space byte of that low
// half (bytes with the top bit set look up zero and match nothing).
KEY_SCAN_SSSE3 inline __m128i tens() { return _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0); }
KEY_SCAN_SSSE3 inline __m128i hundreds() {
  return _mm_setr_epi8(0, 100, -56, 44, -112, -12, 88, -68, 32, -124, 0, 0, 0, 0, 0, 0);  // 0, 100, 200, 300, ... mod 256
}
KEY_SCAN_SSSE3 inline __m128i spaces() {
  return _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
}

// x - '0' in every byte, and 0xFF where that is a digit.
KEY_SCAN_SSSE3 inline void digits_of(__m128i x, __m128i& value, __m128i& digit) {
  value = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  digit = _mm_cmpeq_epi8(_mm_min_epu8(value, _mm_set1_epi8(9)), value);  // value <= 9 unsigned
}

// The scan, built twice: with the SSSE3 encoding and with the AVX one (three
// operands, no register copies; 5-7% faster over the whole key file here).
KEY_SCAN_SSSE3 inline __attribute__((always_inline)) std::size_t scan(const unsigned char* before,
                                                                      const unsigned char* p, std::size_t chunks,
                                                                      unsigned char* out, std::size_t* written) {
  __m128i prev_value, prev_digit;
  digits_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before)), prev_value, prev_digit);
  unsigned char* q = out;
  std::size_t i = 0;
  for (; i < chunks; ++i) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + CHUNK * i));
    __m128i value, digit;
    digits_of(x, value, digit);
    const __m128i space = _mm_cmpeq_epi8(_mm_shuffle_epi8(spaces(), x), x);
    // Byte j of dN / vN: whether byte j - N is a digit / its value.
    const __m128i d1 = _mm_alignr_epi8(digit, prev_digit, 15);
    const __m128i d2 = _mm_alignr_epi8(digit, prev_digit, 14);
    const __m128i d3 = _mm_alignr_epi8(digit, prev_digit, 13);
    const __m128i v1 = _mm_alignr_epi8(value, prev_value, 15);
    const __m128i v2 = _mm_alignr_epi8(value, prev_value, 14);
    const __m128i v3 = _mm_alignr_epi8(value, prev_value, 13);
    const __m128i d23 = _mm_and_si128(d2, d3);
    const __m128i other = _mm_cmpeq_epi8(_mm_or_si128(digit, space), _mm_setzero_si128());
    const __m128i four_digits = _mm_and_si128(_mm_and_si128(digit, d1), d23);
    if (_mm_movemask_epi8(_mm_or_si128(other, four_digits)) != 0) break;

    // At white space j after a digit: the number of the (at most three)
    // digits before j, modulo 256.
    const __m128i n = _mm_add_epi8(_mm_add_epi8(v1, _mm_and_si128(_mm_shuffle_epi8(tens(), v2), d2)),
                                   _mm_and_si128(_mm_shuffle_epi8(hundreds(), v3), d23));
    const uint32_t ends = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(space, d1)));
    const uint32_t low = ends & 0xFFu;
    const uint32_t high = ends >> 8;
    const __m128i order = _mm_set_epi64x(static_cast<long long>(PACK_HIGH.entry[high]),
                                         static_cast<long long>(PACK_LOW.entry[low]));
    const __m128i packed = _mm_shuffle_epi8(n, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), packed);
    q += _mm_popcnt_u32(low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_unpackhi_epi64(packed, packed));
    q += _mm_popcnt_u32(high);
    prev_value = value;
    prev_digit = digit;
  }
  *written += static_cast<std::size_t>(q - out);
  return i;
}

KEY_SCAN_SSSE3 std::size_t scan_ssse3(const unsigned char* before, const unsigned char* p, std::size_t chunks,
                                      unsigned char* out, std::size_t* written) {
  return scan(before, p, chunks, out, written);
}

KEY_SCAN_AVX std::size_t scan_avx(const unsigned char* before, const unsigned char* p, std::size_t chunks,
                                  unsigned char* out, std::size_t* written) {
  return scan(before, p, chunks, out, written);
}

}  // namespace

std::size_t scan_chunks(Mode mode, const unsigned char* before, const unsigned char* p, std::size_t chunks,
                        unsigned char* out, std::size_t* written) {
  return mode == Mode::Avx ? scan_avx(before, p, chunks, out, written) : scan_ssse3(before, p, chunks, out, written);
}

#else

std::size_t scan_chunks(Mode, const unsigned char*, const unsigned char*, std::size_t, unsigned char*, std::size_t*) {
  return 0;
}

#endif

}  // namespace key_scan

}  // namespace filter_bench
