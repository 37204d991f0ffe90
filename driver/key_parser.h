// Incremental parser of key-file text: white-space-separated signed decimal
// integers in the 32-bit range, 13 to a key, each contributing its low 8 bits.
//
// It follows the rules of a loop of formatted "%d" reads: white space (blank,
// \t, \n, \v, \f, \r) is skipped, then an optional sign and at least one digit;
// a number ends at the first non-digit, which starts the next token. Parsing
// stops for good at the first token that is not such an integer, at a number
// outside the 32-bit range (never clamped or wrapped) and at the end of input.
// An incomplete last group of 13 is not stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/key_scan.h"
#include "driver/key_set.h"

namespace filter_bench {

class KeyParser {
 public:
  // Keys are written to out[0..capacity-1]; after each key, on_key(count) is
  // called with the number of keys stored so far (may be null).
  using KeyCallback = void (*)(uint32_t count);
  // mode: how runs of common text are parsed; a mode the processor lacks
  // falls back to the token loop. Every mode gives the same keys.
  KeyParser(Key* out, uint32_t capacity, KeyCallback on_key = nullptr, key_scan::Mode mode = key_scan::best());

  // Consumes the next piece of input. Returns false once parsing has stopped
  // (bad token, out-of-range number, or capacity reached); further input is
  // then ignored.
  bool feed(const unsigned char* data, std::size_t size);
  // Marks the end of input: a number in progress completes.
  void finish();

  uint32_t count() const { return count_; }
  bool stopped() const { return stopped_; }

 private:
  enum class State : uint8_t { Space, Sign, Digits };

  void emit(uint32_t value);
  // Parses whole chunks of common text from p (a token boundary); returns
  // where the token loop goes on (a token boundary) and sets retry to where
  // it may call again. Sets stop when capacity is reached.
  const unsigned char* scan_fast(const unsigned char* p, const unsigned char* end, unsigned char* str_tmp,
                                 uint32_t& filled, uint32_t& count, bool& stop, const unsigned char*& retry);

  Key* out_;
  uint32_t capacity_;
  KeyCallback on_key_;
  key_scan::Mode mode_;
  uint32_t count_ = 0;
  bool stopped_ = false;
  State state_ = State::Space;
  bool negative_ = false;
  uint64_t magnitude_ = 0;
  unsigned char str_tmp_[KEY_LEN] = {};
  uint32_t filled_ = 0;
};

}  // namespace filter_bench
