// The console texts filter_bench prints, built for comparison with a run's
// whole standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace console_text {

inline const std::string START = "\nstart to build BFs, please wait...\n";
inline const std::string SET_FAILED = "set reads failed! Please have a check!\n";

inline std::string open_failed(const std::string& path) { return "open file " + path + " failed!\n"; }

inline std::string congrats(const std::string& variant, const std::string& sweep) {
  return "Congrats! Mission -" + variant + "  changing " + sweep + " Complete! Press any key to continue...";
}

// The progress texts of a load that stored `keys` keys.
inline std::string progress(uint32_t keys) {
  std::string s;
  for (uint32_t c = 1000; c <= keys; c += 1000) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "\r%.2f%%", double(c) * 100 / 8000000);
    s += buf;
  }
  return s;
}

}  // namespace console_text
