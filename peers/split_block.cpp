// The split-block kernels' run-time choice.
#include "peers/split_block.h"

#include "core/cpu_features.h"

namespace filter_bench {

namespace peers {

namespace split_block {

namespace {

// Filled from the front, fastest first; two slots suffice because detect() adds at most Avx2 and
// Scalar.
struct Detected {
  Impl list[2];
  std::size_t size = 0;
};

Detected detect() {
  Detected d;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (cpu::features().avx2) d.list[d.size++] = Impl::Avx2;
#endif
  // Added unconditionally, so the list is never empty and best() can read its first entry.
  d.list[d.size++] = Impl::Scalar;
  return d;
}

// Detection runs once, and the static result outlives the spans available() hands out.
const Detected& detected() {
  static const Detected d = detect();
  return d;
}

}  // namespace

std::span<const Impl> available() { return {detected().list, detected().size}; }
Impl best() { return detected().list[0]; }

const char* name(Impl impl) { return impl == Impl::Avx2 ? "avx2" : "scalar"; }

}  // namespace split_block

}  // namespace peers

}  // namespace filter_bench
