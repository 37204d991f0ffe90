#include "driver/key_parser.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Largest magnitude of a 32-bit integer of either sign.
constexpr uint64_t LIMIT_POSITIVE = 2147483647u;
constexpr uint64_t LIMIT_NEGATIVE = 2147483648u;

// The fast path reads windows of 64 bytes, and 4 bytes from any number start
// in the window.
constexpr std::size_t WINDOW = 64;
constexpr std::size_t FAST_MIN = WINDOW + 3;
// Numbers of at most this many digits are in range whatever their digits.
constexpr uint32_t FAST_DIGITS = 4;

// Bit i of digits / spaces: byte p[i] is a digit / white space.
inline void classify(const unsigned char* p, uint64_t& digits, uint64_t& spaces) {
#if defined(__SSE2__)
  digits = 0;
  spaces = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);  // d <= 9
    const __m128i is_space = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t),  // \t..\r
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    digits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_digit))} << (16 * i);
    spaces |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(is_space))} << (16 * i);
  }
#else
  digits = 0;
  spaces = 0;
  for (std::size_t i = 0; i < WINDOW; ++i) {
    digits |= uint64_t{is_digit(p[i])} << i;
    spaces |= uint64_t{is_space(p[i])} << i;
  }
#endif
}

// The value of the len (1 to 4) digits at p, four at a time: the digits are
// shifted to the top of a 32-bit word (leading zero digits below them), then
// pairs and pairs of pairs are combined.
inline uint32_t value_of_digits(const unsigned char* p, uint32_t len) {
  uint32_t x = (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) & 0x0F0F0F0Fu;
  x <<= 8 * (4 - len);
  x = (x * 10 + (x >> 8)) & 0x00FF00FFu;
  return (x * 100 + (x >> 16)) & 0xFFFFu;
}

}  // namespace

// The common case, 64 bytes at a time: byte masks of digits and white
// space, then each number in the window read whole. Numbers of more than
// four digits, signs and any other byte, a number cut by the window and the
// last 66 bytes of the piece are left to the token loop of feed, which
// follows every rule; p starts at a token boundary and the result is one.
// loader_bench on the 8,000,000-key file (353 MB): 1.1 s, the token loop
// alone 2.7 s, a loop of fscanf 20 s.
const unsigned char* KeyParser::scan_fast(const unsigned char* p, const unsigned char* end, unsigned char* str_tmp,
                                          uint32_t& filled, uint32_t& count_ref, bool& stop) {
  // The bytes of a window go to stage back to back, no branch per key; the
  // keys they complete are copied out after each window.
  unsigned char stage[KEY_LEN + WINDOW];
  std::memcpy(stage, str_tmp, filled);
  unsigned char* q = stage + filled;
  uint32_t count = count_ref;
  Key* const out = out_;
  const uint32_t capacity = capacity_;
  const KeyCallback on_key = on_key_;
  const unsigned char* next = p;  // where the token loop goes on
  while (static_cast<std::size_t>(end - p) >= FAST_MIN) {
    uint64_t digits, spaces;
    classify(p, digits, spaces);
    const uint64_t other = ~(digits | spaces);
    // Only bytes before the first that is neither digit nor space count. A
    // number that ends there or at the window's end has no end bit below.
    const uint64_t before = other == 0 ? ~uint64_t{0} : (other & (0 - other)) - 1;
    uint64_t starts = digits & ~(digits << 1) & before;  // p[-1] is no digit
    uint64_t ends = ~digits & (digits << 1) & before;    // the byte after a number's last digit
    bool leave = other != 0;
    next = other == 0 ? p + WINDOW : p + __builtin_ctzll(other);  // past the window, or the odd byte
    while (starts != 0) {
      const uint32_t first = static_cast<uint32_t>(__builtin_ctzll(starts));
      if (ends == 0) {  // cut by the window or followed by a sign or odd byte
        next = p + first;
        leave = first == 0;  // the token loop takes a number that fills a window
        break;
      }
      const uint32_t last = static_cast<uint32_t>(__builtin_ctzll(ends));
      if (last - first > FAST_DIGITS) {
        next = p + first;
        leave = true;
        break;
      }
      *q++ = static_cast<unsigned char>(value_of_digits(p + first, last - first));
      starts &= starts - 1;
      ends &= ends - 1;
    }
    // Copy out the keys completed, up to capacity.
    const uint32_t bytes = static_cast<uint32_t>(q - stage);
    uint32_t keys = bytes / KEY_LEN;
    if (keys > capacity - count) keys = capacity - count;
    for (uint32_t i = 0; i < keys; ++i) {
      std::memcpy(out[count].bytes, stage + i * KEY_LEN, KEY_LEN);
      ++count;
      if (on_key != nullptr) on_key(count);
    }
    if (count == capacity) {
      stop = true;
      q = stage;
      break;
    }
    const uint32_t rest = bytes - keys * KEY_LEN;
    std::memmove(stage, stage + keys * KEY_LEN, rest);
    q = stage + rest;
    p = next;
    if (leave) break;
  }
  filled = static_cast<uint32_t>(q - stage);
  std::memcpy(str_tmp, stage, filled);
  count_ref = count;
  return stop ? end : p;
}

KeyParser::KeyParser(Key* out, uint32_t capacity, KeyCallback on_key)
    : out_(out), capacity_(capacity), on_key_(on_key), stopped_(capacity == 0) {}

void KeyParser::emit(uint32_t value) {
  str_tmp_[filled_++] = static_cast<unsigned char>(value & 0xFFu);
  if (filled_ < KEY_LEN) return;
  filled_ = 0;
  std::memcpy(out_[count_].bytes, str_tmp_, KEY_LEN);
  ++count_;
  if (on_key_ != nullptr) on_key_(count_);
  if (count_ == capacity_) stopped_ = true;
}

bool KeyParser::feed(const unsigned char* data, std::size_t size) {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  if (stopped_) return false;

  // A token cut by the previous piece goes on here.
  if (state_ == State::Sign) {
    if (p == end) return true;
    if (!is_digit(*p)) {
      stopped_ = true;
      return false;
    }
    state_ = State::Digits;
  }
  if (state_ == State::Digits) {
    for (; p < end && is_digit(*p); ++p) {
      magnitude_ = magnitude_ * 10 + (*p - '0');
      if (magnitude_ > LIMIT_NEGATIVE) {
        stopped_ = true;
        return false;
      }
    }
    if (p == end) return true;
    finish();
    if (stopped_) return false;  // that number filled the last slot
  }

  // Locals keep the hot loop in registers: stores of key bytes may alias
  // any member.
  unsigned char str_tmp[KEY_LEN];
  std::memcpy(str_tmp, str_tmp_, KEY_LEN);
  uint32_t filled = filled_;
  uint32_t count = count_;
  bool stop = false;
  while (p < end) {
    p = scan_fast(p, end, str_tmp, filled, count, stop);
    if (stop) break;
    while (p < end && is_space(*p)) ++p;
    if (p == end) break;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') {
      if (++p == end) {
        state_ = State::Sign;
        negative_ = negative;
        magnitude_ = 0;
        break;
      }
    }
    if (!is_digit(*p)) {
      stop = true;
      break;
    }
    uint64_t magnitude = 0;
    for (; p < end && is_digit(*p); ++p) {
      magnitude = magnitude * 10 + (*p - '0');
      if (magnitude > LIMIT_NEGATIVE) break;
    }
    if (magnitude > (negative ? LIMIT_NEGATIVE : LIMIT_POSITIVE)) {
      stop = true;
      break;
    }
    if (p == end) {  // the number may go on in the next piece
      state_ = State::Digits;
      negative_ = negative;
      magnitude_ = magnitude;
      break;
    }
    const uint32_t value = static_cast<uint32_t>(magnitude);
    str_tmp[filled++] = static_cast<unsigned char>(negative ? 0u - value : value);
    if (filled < KEY_LEN) continue;
    filled = 0;
    std::memcpy(out_[count].bytes, str_tmp, KEY_LEN);
    ++count;
    if (on_key_ != nullptr) on_key_(count);
    if (count == capacity_) {
      stop = true;
      break;
    }
  }
  std::memcpy(str_tmp_, str_tmp, KEY_LEN);
  filled_ = filled;
  count_ = count;
  if (stop) stopped_ = true;
  return !stopped_;
}

void KeyParser::finish() {
  if (stopped_) return;
  if (state_ == State::Sign) {
    stopped_ = true;
    return;
  }
  if (state_ != State::Digits) return;
  state_ = State::Space;
  if (magnitude_ > (negative_ ? LIMIT_NEGATIVE : LIMIT_POSITIVE)) {
    stopped_ = true;
    return;
  }
  const uint32_t value = static_cast<uint32_t>(magnitude_);
  emit(negative_ ? 0u - value : value);
}
