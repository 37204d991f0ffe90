// The console texts filter_bench prints (driver/console_texts.h), filled in
// for comparison with a run's whole standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/console_texts.h"
#include "driver/key_set.h"

namespace filter_bench {

namespace console_text {

inline const std::string START = LOADING_TEXT;
inline const std::string SET_FAILED = SET_FAILED_TEXT;

template <class... Fields>
std::string format(const char* text, Fields... fields) {
  char buf[256];
  std::snprintf(buf, sizeof buf, text, fields...);
  return buf;
}

inline std::string open_failed(const std::string& path) { return format(OPEN_FAILED_TEXT, path.c_str()); }

inline std::string congrats(const std::string& variant, const std::string& sweep) {
  return format(CLOSING_TEXT, variant.c_str(), sweep.c_str());
}

// The progress texts of a load that stored `keys` keys.
inline std::string progress(uint32_t keys) {
  std::string s;
  for (uint32_t c = 1000; c <= keys; c += 1000) s += format(PROGRESS_TEXT, double(c) * 100 / MAX_KEYS);
  return s;
}

// The texts of one experiment; timed false: the counter had no frequency.
inline std::string experiment_text(uint32_t m, uint32_t n, uint32_t k, bool timed = true) {
  std::string s = format(QUERY_SPEED_TEXT, int(m), int(n), int(k));
  if (timed) s += format(FP_RATE_TEXT, int(m), int(n), int(k));
  return s;
}

}  // namespace console_text

}  // namespace filter_bench
