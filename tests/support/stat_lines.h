// Checks of statistics-file text: every line complete and exactly as the
// program's printf formats write it.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

enum class StatKind { QuerySpeed, MemoryAccess, FalsePositive };

// The m, n and k that begin every line.
struct StatKey {
  int m, n, k;
  bool operator==(const StatKey&) const = default;
};

// line with its line end; the key when it is one whole line of kind, as
// formatted by "%d\t%d\t%d\t%.6f\t%.3f\n", "%d\t%d\t%d\t%d\t%d\n" or
// "%d\t%d\t%d\t%.6f\n": the fields are read back and formatted again, and the
// result must equal line byte for byte.
inline std::optional<StatKey> parse_stat_line(StatKind kind, const std::string& line) {
  StatKey key{};
  char again[256];
  int used = -1;
  if (kind == StatKind::QuerySpeed) {
    double seconds = 0, rate = 0;
    if (std::sscanf(line.c_str(), "%d\t%d\t%d\t%lf\t%lf\n%n", &key.m, &key.n, &key.k, &seconds, &rate, &used) != 5)
      return std::nullopt;
    std::snprintf(again, sizeof again, "%d\t%d\t%d\t%.6f\t%.3f\n", key.m, key.n, key.k, seconds, rate);
  } else if (kind == StatKind::MemoryAccess) {
    int queries = 0, accesses = 0;
    if (std::sscanf(line.c_str(), "%d\t%d\t%d\t%d\t%d\n%n", &key.m, &key.n, &key.k, &queries, &accesses, &used) != 5)
      return std::nullopt;
    std::snprintf(again, sizeof again, "%d\t%d\t%d\t%d\t%d\n", key.m, key.n, key.k, queries, accesses);
  } else {
    double rate = 0;
    if (std::sscanf(line.c_str(), "%d\t%d\t%d\t%lf\n%n", &key.m, &key.n, &key.k, &rate, &used) != 4)
      return std::nullopt;
    std::snprintf(again, sizeof again, "%d\t%d\t%d\t%.6f\n", key.m, key.n, key.k, rate);
  }
  if (line != again) return std::nullopt;
  return key;
}

// The keys of every line of text, or nullopt (with the first bad line in
// *bad) when a line is not whole or not in the format of kind.
inline std::optional<std::vector<StatKey>> parse_stat_file(StatKind kind, const std::string& text,
                                                           std::string* bad = nullptr) {
  std::vector<StatKey> keys;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    const auto key = end == std::string::npos ? std::nullopt : parse_stat_line(kind, line);
    if (!key) {
      if (bad != nullptr) *bad = line;
      return std::nullopt;
    }
    keys.push_back(*key);
    at = end + 1;
  }
  return keys;
}

}  // namespace test_support
