// Run-time choice of the bulk-count implementation.
#include "bulk_count.h"

#include <cstddef>

#include "bulk_kernels.h"
#include "lookup2.h"

namespace bulk {
namespace {

// The runnable implementations in order of preference. Only the first size entries are set; three
// slots suffice because detect appends each Impl at most once.
struct Detected {
  Impl list[3];
  std::size_t size = 0;
};

Detected detect() {
  Detected d;
#if BULK_HAVE_AVX2 || BULK_HAVE_AVX512
  // Detection may be reached from a static initializer, before the constructor that normally fills
  // in the processor data; __builtin_cpu_supports then needs this call first.
  __builtin_cpu_init();
#endif
#if BULK_HAVE_AVX512
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt"))
    d.list[d.size++] = Impl::Avx512;
#endif
#if BULK_HAVE_AVX2
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) d.list[d.size++] = Impl::Avx2;
#endif
  // Appended unconditionally and last, so size is at least 1 and list[0] is set for best(). With
  // both vector kernels built, a processor with AVX2 and POPCNT but no AVX-512 gives {Avx2,
  // Scalar} and size 2.
  d.list[d.size++] = Impl::Scalar;
  return d;
}

const Detected& detected() {
  // Initialised once, on the first call, even with several threads; the spans from available()
  // point into it.
  static const Detected d = detect();
  return d;
}

bool runs(Impl impl) {
  for (const Impl i : available())
    if (i == impl) return true;
  return false;
}

// The implementation to run for impl: itself when the processor has it.
Impl effective(Impl impl) { return runs(impl) ? impl : Impl::Scalar; }

}  // namespace

std::span<const Impl> available() { return {detected().list, detected().size}; }

Impl best() { return detected().list[0]; }

const char* name(Impl impl) {
  switch (impl) {
    case Impl::Scalar: return "scalar";
    case Impl::Avx2: return "avx2";
    case Impl::Avx512: return "avx512";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "?";
}

// effective turns an Impl the processor lacks into Scalar, so both tests fail and control falls
// through to the last line: Avx512 asked for on an AVX2-only machine runs scalar, not Avx2. The
// #if guards drop calls to kernels that are not built.
Tally count_bloom(Impl impl, const BloomArgs& args, const unsigned char* keys, uint32_t count) {
#if BULK_HAVE_AVX512
  if (effective(impl) == Impl::Avx512) return count_bloom_avx512(args, keys, count);
#endif
#if BULK_HAVE_AVX2
  if (effective(impl) == Impl::Avx2) return count_bloom_avx2(args, keys, count);
#endif
  (void)impl;
  return count_bloom_scalar(args, keys, count);
}

Tally count_onemem(Impl impl, const OneMemArgs& args, const unsigned char* keys, uint32_t count) {
#if BULK_HAVE_AVX512
  if (effective(impl) == Impl::Avx512) return count_onemem_avx512(args, keys, count);
#endif
#if BULK_HAVE_AVX2
  if (effective(impl) == Impl::Avx2) return count_onemem_avx2(args, keys, count);
#endif
  (void)impl;
  return count_onemem_scalar(args, keys, count);
}

Tally count_twinbit(Impl impl, const TwinBitArgs& args, const unsigned char* keys, uint32_t count) {
#if BULK_HAVE_AVX512
  if (effective(impl) == Impl::Avx512) return count_twinbit_avx512(args, keys, count);
#endif
#if BULK_HAVE_AVX2
  if (effective(impl) == Impl::Avx2) return count_twinbit_avx2(args, keys, count);
#endif
  (void)impl;
  return count_twinbit_scalar(args, keys, count);
}

void hash_keys(Impl impl, const unsigned char* keys, uint32_t count, uint32_t seed, uint32_t* out) {
#if BULK_HAVE_AVX512
  if (effective(impl) == Impl::Avx512) return hash_keys_avx512(keys, count, seed, out);
#endif
#if BULK_HAVE_AVX2
  if (effective(impl) == Impl::Avx2) return hash_keys_avx2(keys, count, seed, out);
#endif
  (void)impl;
  // i is widened before the multiplication so that the byte offset is computed in size_t rather
  // than 32 bits.
  for (uint32_t i = 0; i < count; ++i) out[i] = lookup2::hash(keys + std::size_t{i} * KEY_BYTES, KEY_BYTES, seed);
}

void remainders(Impl impl, const uint32_t* x, uint32_t count, uint32_t d, uint32_t* out) {
#if BULK_HAVE_AVX512
  if (effective(impl) == Impl::Avx512) return remainders_avx512(x, count, d, out);
#endif
#if BULK_HAVE_AVX2
  if (effective(impl) == Impl::Avx2) return remainders_avx2(x, count, d, out);
#endif
  (void)impl;
  // Built once, outside the loop, so the set-up for d is shared by all count values.
  const Divisor divisor(d);
  for (uint32_t i = 0; i < count; ++i) out[i] = divisor.remainder(x[i]);
}

}  // namespace bulk
