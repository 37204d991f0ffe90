#include "peers/binary_fuse.h"

#include <algorithm>
#include <cmath>

namespace filter_bench {

namespace peers {

namespace binary_fuse {

namespace {

// The multiplicative inverse of an odd a modulo 2^64 (Newton's iteration,
// each step doubling the correct low bits).
constexpr uint64_t inverse(uint64_t a) {
  uint64_t x = a;  // right in the low 3 bits
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

// mix's inverse: each step undone in reverse order (a shift of 33 or more
// undoes itself).
uint64_t unmix(uint64_t h) {
  constexpr uint64_t C1 = inverse(0xff51afd7ed558ccdull), C2 = inverse(0xc4ceb9fe1a85ec53ull);
  static_assert(C1 * 0xff51afd7ed558ccdull == 1 && C2 * 0xc4ceb9fe1a85ec53ull == 1);
  h ^= h >> 33;
  h *= C2;
  h ^= h >> 33;
  h *= C1;
  h ^= h >> 33;
  return h;
}

uint64_t next_seed(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ull;  // splitmix64
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Sorts v[0 .. n-1], by four 16-bit digits, least significant first, with
// scratch room for n values (an even number of passes ends back in v).
void radix_sort(uint64_t* v, std::size_t n, uint64_t* scratch) {
  // Below 2^16 values the four passes over 2^16 counters cost more than
  // the values: a comparison sort gives the same order.
  if (n < (std::size_t{1} << 16)) {
    std::sort(v, v + n);
    return;
  }
  std::vector<uint32_t> counts(1u << 16);
  uint64_t* from = v;
  uint64_t* to = scratch;
  for (uint32_t shift = 0; shift < 64; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[(from[i] >> shift) & 0xffff];
    uint32_t sum = 0;
    for (uint32_t& c : counts) {
      const uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 0xffff]++] = from[i];
    std::swap(from, to);
  }
}

}  // namespace

Table::Geometry Table::geometry(uint64_t n, double size_factor) {
  const double size = static_cast<double>(std::max<uint64_t>(n, 2));
  const int length_log = std::min(18, static_cast<int>(std::floor(std::log(size) / std::log(3.33) + 2.25)));
  const uint32_t length = uint32_t{1} << length_log;
  const double factor =
      size_factor > 0 ? size_factor : std::max(1.125, 0.875 + 0.25 * std::log(1e6) / std::log(size));
  const auto capacity = static_cast<uint64_t>(std::ceil(size * factor));
  const uint64_t segments = std::max<uint64_t>(3, (capacity + length - 1) / length);
  return {length, segments * length};
}

BuildResult Table::build(std::vector<uint64_t> hashes, const BuildOptions& options) {
  BuildResult result;
  *this = Table();
  {
    std::vector<uint64_t> scratch(hashes.size());
    radix_sort(hashes.data(), hashes.size(), scratch.data());
  }
  const auto last = std::unique(hashes.begin(), hashes.end());
  result.duplicates = static_cast<uint64_t>(hashes.end() - last);
  hashes.erase(last, hashes.end());
  if (result.duplicates > 0 && options.duplicates == Duplicates::refuse) {
    result.message = std::to_string(result.duplicates) +
                     " keys repeat an earlier key's 64-bit hash; not built (duplicates refused)";
    return result;
  }
  const std::size_t n = hashes.size();
  if (n > (std::size_t{1} << 31)) {
    result.message = "more than 2^31 keys";
    return result;
  }
  if (n == 0) {
    result.built = true;
    return result;
  }

  const Geometry g = geometry(n, options.size_factor);
  const uint64_t slot_count = g.slots;
  if (slot_count > UINT32_MAX) {
    result.message = "too many slots for 32-bit slot numbers";
    return result;
  }
  segment_length_ = g.segment_length;
  segment_mask_ = segment_length_ - 1;
  const uint64_t segments = slot_count / segment_length_;
  segment_count_length_ = (segments - 2) * segment_length_;

  // Degrees in a byte: an attempt where one would pass 255 fails and the
  // next seed is tried (a load far beyond any the sizing gives).
  std::vector<uint8_t> degree(slot_count);
  std::vector<uint64_t> xor_of(slot_count);
  // The keys' hashes mixed with the seed, in place: each retry unmixes
  // them and mixes them with the next seed.
  std::vector<uint64_t>& mixed = hashes;
  std::vector<uint32_t> queue;
  std::vector<uint32_t> peeled_slot(n);
  // The sorts' scratch room: xor_of, cleared after each sort, unless a size
  // factor below 1 left fewer slots than keys.
  std::vector<uint64_t> spare(slot_count >= n ? 0 : n);
  uint64_t* const scratch = slot_count >= n ? xor_of.data() : spare.data();
  uint64_t seed_state = 0x5eed5eed5eed5eedull;
  const uint32_t attempts = std::max<uint32_t>(options.max_attempts, 1);
  for (result.attempts = 1; result.attempts <= attempts; ++result.attempts) {
    const uint64_t previous = seed_;
    seed_ = next_seed(seed_state);
    for (uint64_t& h : mixed) h = mix((result.attempts == 1 ? h : unmix(h) - previous) + seed_);
    // By h0, so by segment: the slots are filled in order.
    radix_sort(mixed.data(), n, scratch);
    std::fill(degree.begin(), degree.end(), 0);
    std::fill(xor_of.begin(), xor_of.end(), 0);
    bool overflow = false;
    for (const uint64_t h : mixed) {
      for (const uint32_t s : slots_of(h).s) {
        overflow |= degree[s] == UINT8_MAX;
        ++degree[s];
        xor_of[s] ^= h;
      }
    }
    if (overflow) continue;
    queue.clear();
    for (uint32_t s = 0; s < slot_count; ++s)
      if (degree[s] == 1) queue.push_back(s);
    std::size_t peeled = 0;
    while (!queue.empty()) {
      const uint32_t s = queue.back();
      queue.pop_back();
      if (degree[s] != 1) continue;
      // s keeps its key's hash in xor_of: no key left touches it.
      const uint64_t h = xor_of[s];
      peeled_slot[peeled++] = s;
      for (const uint32_t t : slots_of(h).s) {
        --degree[t];
        if (t == s) continue;
        xor_of[t] ^= h;
        if (degree[t] == 1) queue.push_back(t);
      }
    }
    if (peeled != n) continue;
    fingerprints_ = PlacedArray<uint8_t>(slot_count);
    for (std::size_t i = n; i-- > 0;) {
      const uint64_t h = xor_of[peeled_slot[i]];
      const Slots p = slots_of(h);
      fingerprints_[peeled_slot[i]] =
          static_cast<uint8_t>(fingerprint(h) ^ fingerprints_[p.s[0]] ^ fingerprints_[p.s[1]] ^ fingerprints_[p.s[2]]);
    }
    result.built = true;
    result.keys = n;
    if (result.duplicates > 0)
      result.message = "removed " + std::to_string(result.duplicates) + " keys repeating an earlier key's 64-bit hash";
    return result;
  }
  result.attempts = attempts;
  result.message = "not built: " + std::to_string(n) + " keys did not peel under " + std::to_string(attempts) +
                   " seeds (" + std::to_string(slot_count) + " slots)";
  *this = Table();
  return result;
}

}  // namespace binary_fuse

}  // namespace peers

}  // namespace filter_bench
