#include "driver/key_parser.h"

#include <cstring>

namespace {

constexpr bool is_space(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Largest magnitude of a 32-bit integer of either sign.
constexpr uint64_t LIMIT_POSITIVE = 2147483647u;
constexpr uint64_t LIMIT_NEGATIVE = 2147483648u;

}  // namespace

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
