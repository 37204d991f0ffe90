// The length dispatch of the filters' per-key operations. Internal to the
// filters library.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/key_len.h"

namespace filter_bench {

// op(len) with len as a compile-time KEY_LEN when it is the driver's length,
// so that the inlined hash code folds it; op(len) with the run-time value
// otherwise. Op is a generic lambda over the length type.
template <class Op>
[[gnu::always_inline]] inline int with_key_len(uint32_t len, Op&& op) {
  using CommonKeyLen = std::integral_constant<uint32_t, KEY_LEN>;
  return len == CommonKeyLen::value ? op(CommonKeyLen{}) : op(len);
}

}  // namespace filter_bench
