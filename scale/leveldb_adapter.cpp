#include "scale/leveldb_adapter.h"

#include <leveldb/filter_policy.h>
#include <leveldb/slice.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/key_len.h"

namespace filter_bench::scale {

namespace {

uint32_t bits_per_key(uint32_t m, uint32_t n) { return n == 0 ? 0 : m / n; }

// LevelDB's own sizing (CreateFilter): k = bits per key * 0.69 within 1..30,
// at least 64 bits, whole bytes.
uint32_t leveldb_k(uint32_t bpk) { return std::clamp<uint32_t>(static_cast<uint32_t>(bpk * 0.69), 1, 30); }
// Rounds up to whole bytes in 64-bit arithmetic: 101 keys at 9 bits need 909 bits and get 912,
// while 3 keys at 10 bits get the minimum of 64.
uint64_t leveldb_bits(uint32_t n, uint32_t bpk) { return (std::max<uint64_t>(uint64_t{n} * bpk, 64) + 7) / 8 * 8; }

}  // namespace

struct LeveldbHandle {
  std::unique_ptr<const leveldb::FilterPolicy> policy;
  std::vector<unsigned char> keys;  // packed, KEY_LEN bytes each, until finish()
  std::string filter;
  uint32_t n = 0;
  uint32_t bpk = 0;
};
// The handle, the policy (a vtable and two ints) and two headers.
static_assert(sizeof(LeveldbHandle) + 16 + 2 * 16 <= LeveldbAdapter::OBJECT_HEAP_BYTES);

// The constructor repeats none of these checks, so call this first. The limit on n keeps the int
// casts in the constructor and finish in range.
std::optional<std::string> LeveldbAdapter::cannot_build(uint32_t m, uint32_t n, uint32_t) {
  if (n == 0) return "needs n >= 1";
  if (bits_per_key(m, n) == 0) return "LevelDB takes whole bits per key: needs m >= n";
  if (n > static_cast<uint32_t>(INT32_MAX)) return "LevelDB counts keys in an int";
  if (leveldb_bits(n, bits_per_key(m, n)) > UINT32_MAX) return "LevelDB's positions reach 2^32 bits";
  return std::nullopt;
}

// The added byte is the one LevelDB appends to hold k; bits() leaves it out again. 100 keys at 10
// bits take 126 bytes.
uint64_t LeveldbAdapter::bytes_for(uint32_t m, uint32_t n) { return leveldb_bits(n, bits_per_key(m, n)) / 8 + 1; }

uint32_t LeveldbAdapter::own_k(uint32_t m, uint32_t n) { return leveldb_k(bits_per_key(m, n)); }

double LeveldbAdapter::fp_model(uint32_t m, uint32_t n, uint32_t) {
  const uint32_t bpk = bits_per_key(m, n);
  const uint32_t k = leveldb_k(bpk);
  const uint64_t bits = leveldb_bits(n, bpk);
  // A key's probes h, h + d, h + 2d, ... (mod bits) run through the coset
  // of the step d: where bits / gcd(d, bits) = q < k they reach only q
  // distinct bits. With d uniform, gcd(d, bits) = bits / q for phi(q) of
  // the bits values of d. Bits set independently, by the mean number of
  // distinct probes per key; probes beyond that are ideal. At 64 bits and
  // one key (k = 30) this is 0.0093 where the ideal form gives 2e-13;
  // LevelDB measured 0.023 over 20,000 filters of random keys.
  double distinct = 0, shorter = 0;  // shorter: the share of keys with q < k
  std::vector<std::pair<double, uint32_t>> short_orbits;
  for (uint32_t q = 1; q < k; ++q) {
    if (bits % q != 0) continue;
    uint32_t phi = q;  // Euler's phi by trial division: q < 30
    for (uint32_t p = 2, x = q; x > 1; ++p)
      if (x % p == 0) {
        phi -= phi / p;
        while (x % p == 0) x /= p;
      }
    const double share = static_cast<double>(phi) / static_cast<double>(bits);
    short_orbits.push_back({share, q});
    shorter += share;
    distinct += share * q;
  }
  distinct += (1 - shorter) * k;
  const double set = -std::expm1(static_cast<double>(n) * std::log1p(-distinct / static_cast<double>(bits)));
  double bloom = (1 - shorter) * std::pow(set, k);
  for (const auto& [share, q] : short_orbits) bloom += share * std::pow(set, q);
  // An absent key whose 32-bit hash is an inserted key's answers 1.
  const double floor = -std::expm1(n * std::log1p(-std::ldexp(1.0, -32)));
  return floor + (1 - floor) * bloom;
}

LeveldbAdapter::LeveldbAdapter(uint32_t m, uint32_t n, uint32_t) : handle_(new LeveldbHandle), n_(n) {
  handle_->n = n;
  handle_->bpk = bits_per_key(m, n);
  handle_->policy.reset(leveldb::NewBloomFilterPolicy(static_cast<int>(handle_->bpk)));
  handle_->keys.reserve(std::size_t{n} * filter_bench::KEY_LEN);
}

// Defaulted here because the unique_ptr needs the complete LeveldbHandle to delete it.
LeveldbAdapter::~LeveldbAdapter() = default;
LeveldbAdapter::LeveldbAdapter(LeveldbAdapter&&) noexcept = default;

// Copies the key, so the caller may reuse its buffer. Keys added after finish() do not reach the
// existing filter, and a second finish() would build from those alone.
int LeveldbAdapter::insert(const unsigned char* key) {
  handle_->keys.insert(handle_->keys.end(), key, key + filter_bench::KEY_LEN);
  return 1;
}

std::string LeveldbAdapter::finish() {
  std::vector<unsigned char>& keys = handle_->keys;
  const std::size_t count = keys.size() / filter_bench::KEY_LEN;
  std::vector<leveldb::Slice> slices;
  slices.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    slices.emplace_back(reinterpret_cast<const char*>(keys.data() + i * filter_bench::KEY_LEN), filter_bench::KEY_LEN);
  // CreateFilter appends to its output, so any earlier contents must go first.
  handle_->filter.clear();
  handle_->policy->CreateFilter(slices.data(), static_cast<int>(count), &handle_->filter);
  // Swapping with an empty vector gives the capacity back, which clear() would not. The slices
  // point into keys, so this has to follow CreateFilter.
  std::vector<unsigned char>().swap(keys);
  return {};
}

int LeveldbAdapter::query(const unsigned char* key) {
  ++query_count_;
  return handle_->policy->KeyMayMatch(leveldb::Slice(reinterpret_cast<const char*>(key), filter_bench::KEY_LEN),
                                      leveldb::Slice(handle_->filter))
             ? 1
             : 0;
}

int LeveldbAdapter::query_uncounted(const unsigned char* key) const {
  return handle_->policy->KeyMayMatch(leveldb::Slice(reinterpret_cast<const char*>(key), filter_bench::KEY_LEN),
                                      leveldb::Slice(handle_->filter))
             ? 1
             : 0;
}

uint64_t LeveldbAdapter::read_metadata() const {
  return reinterpret_cast<uintptr_t>(handle_->policy.get()) + reinterpret_cast<uintptr_t>(handle_->filter.data()) +
         handle_->filter.size() + query_count_;
}

const void* LeveldbAdapter::array() const { return handle_->filter.data(); }

uint64_t LeveldbAdapter::bytes() const { return handle_->filter.size(); }
// Before finish() the string is empty, and the test keeps the subtraction from wrapping.
uint64_t LeveldbAdapter::bits() const { return handle_->filter.empty() ? 0 : (handle_->filter.size() - 1) * 8; }
uint32_t LeveldbAdapter::k() const { return leveldb_k(handle_->bpk); }

}  // namespace filter_bench::scale
