// The split-block kernels' run-time choice and the scalar batched test.
#include "peers/split_block.h"

#include "core/cpu_features.h"

namespace filter_bench {

namespace peers {

namespace split_block {

namespace {

// Only the first size entries of list are set. Scalar is added on every processor, so list[0] can
// always be read.
struct Detected {
  Impl list[2];
  std::size_t size = 0;
};

Detected detect() {
  Detected d;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // With AVX2 the list is {Avx2, Scalar} and size 2, else {Scalar} and size 1.
  if (cpu::features().avx2) d.list[d.size++] = Impl::Avx2;
#endif
  d.list[d.size++] = Impl::Scalar;
  return d;
}

// Detection runs once, at the first call; the static outlives the span that available() hands out.
const Detected& detected() {
  static const Detected d = detect();
  return d;
}

void test_many_scalar(const uint64_t* blocks, uint32_t block_count, const uint64_t* hashes, std::size_t count,
                      uint8_t* answers) {
  // Prefetching every block first lets the memory reads overlap before any test waits on one. The
  // index is widened before the multiply: block 2^30 times 4 would wrap to 0 in 32 bits.
  for (std::size_t i = 0; i < count; ++i) prefetch(blocks + uint64_t{block_index(hashes[i], block_count)} * CELLS);
  for (std::size_t i = 0; i < count; ++i)
    answers[i] = static_cast<uint8_t>(
        test_scalar(blocks + uint64_t{block_index(hashes[i], block_count)} * CELLS, static_cast<uint32_t>(hashes[i])));
}

}  // namespace

// split_block_avx2.cpp
void test_many_avx2(const uint64_t* blocks, uint32_t block_count, const uint64_t* hashes, std::size_t count,
                    uint8_t* answers);

std::span<const Impl> available() { return {detected().list, detected().size}; }
Impl best() { return detected().list[0]; }

const char* name(Impl impl) { return impl == Impl::Avx2 ? "avx2" : "scalar"; }

void test_many(Impl impl, const uint64_t* blocks, uint32_t block_count, const uint64_t* hashes, std::size_t count,
               uint8_t* answers) {
  // Asking for Avx2 where it was not detected falls back to the scalar loop instead of running
  // instructions the processor lacks.
  if (impl == Impl::Avx2 && best() == Impl::Avx2)
    test_many_avx2(blocks, block_count, hashes, count, answers);
  else
    test_many_scalar(blocks, block_count, hashes, count, answers);
}

}  // namespace split_block

}  // namespace peers

}  // namespace filter_bench
