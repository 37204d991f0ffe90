// Run-time choice of the bulk-count implementation, and the counts handed
// to the chosen kernels.
#include "filters/bulk_impl.h"

#include <unistd.h>

#include <cstddef>

#include "core/cpu_features.h"
#include "filters/internal/bulk_count.h"
#include "filters/internal/bulk_kernels.h"

namespace filter_bench {

namespace bulk {
namespace {

// Entries from size onwards are unset, so readers must stop at size.
struct Detected {
  Impl list[3];
  std::size_t size = 0;
};

Detected detect() {
  Detected d;
  // Nothing reads f when neither vector kernel is built, hence maybe_unused.
  [[maybe_unused]] const cpu::Features& f = cpu::features();
#if BULK_HAVE_AVX512
  // The order of these appends is the order of preference: whichever test passes first supplies
  // list[0], which best() returns.
  if (f.avx512f && f.avx512bw && f.avx512dq && f.avx512vl && f.avx512vbmi && f.popcnt) d.list[d.size++] = Impl::Avx512;
#endif
#if BULK_HAVE_AVX2
  if (f.avx2 && f.popcnt) d.list[d.size++] = Impl::Avx2;
#endif
  // Needs no feature test, so the list has at least one entry even when both tests above fail or
  // are compiled out.
  d.list[d.size++] = Impl::Scalar;
  return d;
}

const Detected& detected() {
  static const Detected d = detect();
  return d;
}

bool runs(Impl impl) {
  for (const Impl i : available())
    if (i == impl) return true;
  return false;
}

// The functions to run for impl: its own when the processor has it, else
// the scalar ones.
const Kernels& kernels(Impl impl) {
  // Must come before the switch: a vector kernel started on a processor without its instructions
  // would stop the program with an illegal instruction.
  if (!runs(impl)) return scalar_kernels();
  switch (impl) {
#if BULK_HAVE_AVX2
    case Impl::Avx2: return avx2_kernels();
#endif
#if BULK_HAVE_AVX512
    case Impl::Avx512: return avx512_kernels();
#endif
    // Takes Scalar, and also any enumerator whose case an #if has removed.
    default: return scalar_kernels();
  }
}

}  // namespace

std::span<const Impl> available() { return {detected().list, detected().size}; }

Impl best() { return detected().list[0]; }

const char* name(Impl impl) {
  switch (impl) {
    case Impl::Scalar: return "scalar";
    case Impl::Avx2: return "avx2";
    case Impl::Avx512: return "avx512";
  }
  return "?";
}

// The kernel table is looked up once per call, not per key, so the scan of at most three entries
// is spread over the whole batch.
Tally count_bloom(Impl impl, const BloomArgs& args, const unsigned char* keys, uint32_t count) {
  return kernels(impl).bloom(args, keys, count);
}

Tally count_onemem(Impl impl, const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
  return kernels(impl).onemem(args, keys, count);
}

Tally count_twinbit(Impl impl, const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
  return kernels(impl).twinbit(args, keys, count);
}

// The scalar kernel writes one byte per key, 1 or 0, so answers needs room for count bytes. There
// prefetch changes only the order of the work, not the answers.
Tally query_bloom(Impl impl, const BloomArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                  bool prefetch) {
  return kernels(impl).query_bloom(args, keys, count, answers, prefetch);
}

Tally query_onemem(Impl impl, const OneMemArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                   bool prefetch) {
  return kernels(impl).query_onemem(args, keys, count, answers, prefetch);
}

Tally query_twinbit(Impl impl, const TwinBitArgs& args, const unsigned char* keys, uint32_t count, uint8_t* answers,
                    bool prefetch) {
  return kernels(impl).query_twinbit(args, keys, count, answers, prefetch);
}

// Eight times the level 2 cache size, asked for once and then remembered. A 1 MiB cache gives 8
// MiB; an unknown size counts as 256 KiB and gives 2 MiB.
std::size_t prefetch_past_bytes() {
  static const std::size_t bytes = [] {
    long l2 = 0;
#ifdef _SC_LEVEL2_CACHE_SIZE
    l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    // sysconf can return 0 or -1 when it has no answer, so the sign is tested before the cast,
    // which would turn -1 into a huge size.
    return 8 * (l2 > 0 ? static_cast<std::size_t>(l2) : std::size_t{256} << 10);
  }();
  return bytes;
}

void hash_keys(Impl impl, const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
  kernels(impl).hash_keys(keys, count, seed, out);
}

void remainders(Impl impl, const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
  kernels(impl).remainders(x, count, d, out);
}

}  // namespace bulk

}  // namespace filter_bench
