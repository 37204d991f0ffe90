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
  for (std::size_t i = 0; i < size && !stopped_; ++i) {
    const unsigned char c = data[i];
    switch (state_) {
      case State::Space:
        if (is_space(c)) break;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          magnitude_ = 0;
          state_ = State::Sign;
        } else if (is_digit(c)) {
          negative_ = false;
          magnitude_ = c - '0';
          state_ = State::Digits;
        } else {
          stopped_ = true;
        }
        break;
      case State::Sign:
        if (!is_digit(c)) {
          stopped_ = true;
          break;
        }
        magnitude_ = c - '0';
        state_ = State::Digits;
        break;
      case State::Digits:
        if (is_digit(c)) {
          magnitude_ = magnitude_ * 10 + (c - '0');
          if (magnitude_ > LIMIT_NEGATIVE) stopped_ = true;
          break;
        }
        finish();  // the number ends here; c starts the next token
        --i;
        break;
    }
  }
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
