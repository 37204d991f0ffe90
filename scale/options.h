// The command line of filter_scale.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "scale/measure.h"
#include "scale/modes.h"

namespace filter_bench::scale {

struct Options {
  std::vector<Mode> modes = {Mode::sizes, Mode::many, Mode::equal, Mode::fp};  // in table order
  bool runs(Mode mode) const;
  std::vector<std::string> variants;  // empty: all of the table
  uint64_t min_bits = uint64_t{1} << 16;
  uint64_t max_bits = uint64_t{1} << 30;
  uint32_t size_step = 4;             // each size this many times the one before
  uint32_t max_bits_l3 = 0;           // not 0: max_bits is this many times the L3 size
  std::vector<uint32_t> size_list;    // not empty: the sizes mode's m values (ascending), not the series
  double bits_per_key = 10;
  std::map<std::string, uint32_t> k;  // per variant, over the table's defaults
  uint32_t many_m = 23003, many_n = 2000, many_k = 8;
  uint64_t many_bytes = 0;            // 0: 4 x this machine's L3
  // Not a power of two: LevelDB's bits (n x whole bits per key, rounded up
  // to bytes) would land on 2^22 at 4, 8 and 16 bits per key, where its
  // probing is at its worst (7.5 times its reference at 20 bits per key,
  // 1.7 here; docs/peers.md).
  uint32_t fp_bits = 5000000;
  std::vector<double> fp_bits_per_key = {4, 6, 8, 10, 12, 16, 20};
  uint64_t fp_keys = 0;               // 0: 1,000,000, and 10,000,000 in equal
  // The absent keys of each false-positive rate in a mode.
  uint64_t fp_keys_of(Mode mode) const;
  std::vector<double> equal_bits_per_key = {8, 12, 16, 20};
  uint64_t equal_keys = 0;            // 0: 10,000,000 or more until out of L3
  std::vector<Timing> timings = {Timing::independent, Timing::dependent, Timing::batched};
  TimingSettings timing;
  bool counters = true;
  bool huge_pages = true;             // large arrays placed for transparent huge pages
  uint32_t build_threads = 0;         // filters built side by side; 0: half the processors, at most 8
  uint64_t build_memory = uint64_t{13} << 28;  // bytes the filters built side by side may hold at once
  int cpu = -1;                       // the rounds pinned to this cpu; -1: not pinned
  // --threads: thread counts, 0 for every CPU; empty: 1, the powers of two
  // and every CPU. threads_off: no threaded rows.
  std::vector<uint32_t> threads;
  bool threads_off = false;
  std::vector<Mode> threads_modes = {Mode::sizes, Mode::many};  // the modes timed from threads
  // Whether mode's cells are also timed from threads (and mode runs).
  bool from_threads(Mode mode) const;
  uint64_t threads_min_bits = 0;      // sizes from this many bits on are timed from threads too
  uint32_t threads_min_bits_l3 = 4;   // not 0: threads_min_bits is this many times the L3 size
  uint64_t seed = keygen::DEFAULT_SEED;
  bool help = false;
};

// Parses argv; on a usage error returns false with the message in error.
bool parse_options(int argc, char** argv, Options& options, std::string& error);

// Whether options measure at least one filter that holds keys, with a k of
// at least 1 in every variant; parse_options ends with this check.
bool settings_measure_something(const Options& options, std::string& error);

const char* usage_text();

// A number as the messages write it: 8, 12.5.
std::string number_text(double v);

// The filter sizes of the sizes mode: min, 4 min, 16 min, ... up to max, and
// max itself last.
// min_bits, min_bits * step, ... below max_bits, then max_bits.
std::vector<uint32_t> size_series(uint64_t min_bits, uint64_t max_bits, uint32_t step = 4);

// The sizes mode's m values: --sizes when given, else the series (max_bits
// already resolved).
std::vector<uint32_t> sizes_of(const Options& options);

}  // namespace filter_bench::scale
