/*
 * Turns a seed into a repeatable run of queries. For each slot, fill() picks a filter, decides
 * whether the key is present, then maps a key index to its key. These draws share the state rng_,
 * so adding, dropping or reordering one changes the queries after it. Absent indices come from the
 * counter next_absent_, which carries on from one fill() call to the next.
 */
#include "scale/query_stream.h"

namespace filter_bench::scale {
namespace {

// A draw in [0, bound) from 64 random bits (multiply-shift, no division).
uint32_t below(uint64_t random, uint32_t bound) {
  // The high half of the 128-bit product is the result: random = 2^63 with bound = 10 gives 5.
  return static_cast<uint32_t>((static_cast<unsigned __int128>(random) * bound) >> 64);
}

constexpr uint64_t EIGHTY_PERCENT = 0xCCCCCCCCCCCCCCCCull;  // 0.8 * 2^64

}  // namespace

const char* mix_name(Mix mix) {
  switch (mix) {
    case Mix::positive: return "positive";
    case Mix::negative: return "negative";
    case Mix::mixed: return "mixed";
  }
  return "?";
}

const char* pick_name(Pick pick) {
  switch (pick) {
    case Pick::single: return "single";
    case Pick::uniform: return "uniform";
    case Pick::skewed: return "skewed";
  }
  return "?";
}

QueryStream::QueryStream(const KeyLayout& layout, Mix mix, Pick pick, uint64_t rng_seed,
                         uint64_t absent_offset)
    : layout_(layout),
      mix_(mix),
      pick_(pick),
      rng_(rng_seed),
      next_absent_(layout.first_absent() + absent_offset),
      hot_filters_(layout.filters / 5 > 0 ? layout.filters / 5 : 1),
      keys_(layout.keys()) {}

uint64_t QueryStream::next_random() {  // splitmix64
  uint64_t x = (rng_ += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t QueryStream::pick_filter() {
  if (layout_.filters <= 1 || pick_ == Pick::single) return 0;
  if (pick_ == Pick::uniform) return below(next_random(), layout_.filters);
  // With 10 filters hot_filters_ is 2: a draw under the threshold picks filter 0 or 1, the others
  // pick from 2 to 9.
  const bool hot = next_random() < EIGHTY_PERCENT || hot_filters_ >= layout_.filters;
  if (hot) return below(next_random(), hot_filters_);
  return hot_filters_ + below(next_random(), layout_.filters - hot_filters_);
}

void QueryStream::fill(Slot* slots, std::size_t count) {
  const keygen::FlowKeys keys = keys_;  // in registers: the key bytes written may alias members
  for (std::size_t i = 0; i < count; ++i) {
    Slot& s = slots[i];
    s.filter = pick_filter();
    s.present = mix_ == Mix::positive || (mix_ == Mix::mixed && (next_random() >> 63) != 0);
    // An empty filter holds no key, so even a positive mix asks it absent ones; otherwise a slot
    // would claim a key nobody inserted.
    if (layout_.keys_per_filter == 0) s.present = false;
    const uint64_t index = s.present
                               ? layout_.inserted_index(s.filter, below(next_random(), layout_.keys_per_filter))
                               : next_absent_++;
    s.key = keys(index);
  }
}

}  // namespace filter_bench::scale
