#include "driver/key_parser.h"

#include <algorithm>
#include <cstring>

namespace filter_bench {

namespace {

constexpr bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Largest magnitude of a 32-bit integer of either sign.
constexpr uint64_t LIMIT_POSITIVE = 2147483647u;
constexpr uint64_t LIMIT_NEGATIVE = 2147483648u;

// Chunks per scan call: the values of 4 KiB of text staged at a time.
constexpr std::size_t STAGE_CHUNKS = 256;

}  // namespace

// The common case, through the chunk scanner: the values go to a stage after
// the bytes of the key in progress, and the keys they complete are copied
// out after each scan. The scanner stops before a chunk it cannot take and
// at the last whole chunk of the piece; the number running into that point
// is not taken yet, so the token loop starts at its first digit, and scans
// again only past the chunk that stopped the scanner.
// On the 8,000,000-key file in memory the token loop alone parses about
// 0.16 GB/s, with the scanner 1.5-2.1 GB/s (loader_bench).
const unsigned char* KeyParser::scan_fast(const unsigned char* p, const unsigned char* end, unsigned char* str_tmp,
                                          uint32_t& filled, uint32_t& count_ref, bool& stop,
                                          const unsigned char*& retry) {
  using key_scan::CHUNK;
  unsigned char stage[KEY_LEN + STAGE_CHUNKS * key_scan::VALUES_PER_CHUNK + key_scan::STORE_SLACK];
  std::memcpy(stage, str_tmp, filled);
  std::size_t staged = filled;
  uint32_t count = count_ref;
  const unsigned char* const entry = p;
  const unsigned char* before = key_scan::BLANKS;  // the token loop took every number before p
  retry = end;
  while (static_cast<std::size_t>(end - p) >= CHUNK) {
    const std::size_t chunks = std::min(static_cast<std::size_t>(end - p) / CHUNK, STAGE_CHUNKS);
    const std::size_t done = key_scan::scan_chunks(mode_, before, p, chunks, stage + staged, &staged);
    p += done * CHUNK;
    uint32_t keys = static_cast<uint32_t>(staged / KEY_LEN);
    if (keys > capacity_ - count) keys = capacity_ - count;
    std::memcpy(out_[count].bytes, stage, std::size_t{keys} * KEY_LEN);
    for (uint32_t i = 0; i < keys; ++i) {
      ++count;
      if (on_key_ != nullptr) on_key_(count);
    }
    if (count == capacity_) {
      stop = true;
      staged = 0;
      break;
    }
    const std::size_t rest = staged - std::size_t{keys} * KEY_LEN;
    std::memmove(stage, stage + std::size_t{keys} * KEY_LEN, rest);
    staged = rest;
    if (done < chunks) {
      retry = p + CHUNK;
      break;
    }
    before = p - CHUNK;
  }
  filled = static_cast<uint32_t>(staged);
  std::memcpy(str_tmp, stage, staged);
  count_ref = count;
  if (stop) return end;
  while (p > entry && is_digit(p[-1])) --p;
  return p;
}

KeyParser::KeyParser(Key* out, uint32_t capacity, KeyCallback on_key, key_scan::Mode mode)
    : out_(out),
      capacity_(capacity),
      on_key_(on_key),
      mode_(key_scan::runs(mode) ? mode : key_scan::Mode::Tokens),
      stopped_(capacity == 0) {}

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
  const bool scan = mode_ != key_scan::Mode::Tokens;
  const unsigned char* retry = p;  // where the chunk scanner may be called
  while (p < end) {
    if (scan && p >= retry) {
      p = scan_fast(p, end, str_tmp, filled, count, stop, retry);
      if (stop) break;
    }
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

}  // namespace filter_bench
