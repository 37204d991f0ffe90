// The bit arrays of the membership filters: owned, zero-filled at
// construction, and placed for transparent huge pages when they are large.
//
// While huge pages are allowed (the default), an array of HUGE_PAGE_BYTES
// (2 MiB) or more is mapped on its own, starting on a 2 MiB boundary, and
// marked with madvise(MADV_HUGEPAGE) before it is zero-filled: a kernel
// whose transparent huge pages are set to "madvise" or "always" may then
// back it with 2 MiB pages, which cuts the TLB misses of random probes (a
// tail short of 2 MiB stays on base pages). Smaller arrays, and every array
// while huge pages are not allowed, come from new[] as before. Bit contents
// and answers are the same either way.
//
// The switch is process-wide and read by each constructor: a program sets
// it once, before it builds its filters (or per run, to compare). A
// function rather than an environment variable, so that a
// program states its choice and records it beside its figures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace filter_bench {

inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Whether arrays of HUGE_PAGE_BYTES and more are placed for huge pages
// (default true). Safe to call from any thread; affects filters built after.
void set_huge_pages(bool allowed);
bool huge_pages_allowed();

// Releases a filter array the way it was obtained.
struct FilterArrayRelease {
  std::size_t mapped_bytes = 0;  // 0: from new[]; else the bytes of its own mapping
  bool huge_pages = false;       // madvise(MADV_HUGEPAGE) accepted for it
  void operator()(void* cells) const noexcept;
};

template <class Cell>
using FilterArray = std::unique_ptr<Cell[], FilterArrayRelease>;

// bytes zero bytes, placed as the header says; throws std::bad_alloc when
// they cannot be had. Cells of the arrays the filters use: uint8_t, uint64_t.
FilterArray<uint8_t> make_byte_array(std::size_t count);
FilterArray<uint64_t> make_word_array(std::size_t count);

// A run of bytes already in use, such as one small filter's array.
struct ByteRange {
  const void* data = nullptr;
  std::size_t bytes = 0;
};

// Asks the kernel to back the HUGE_PAGE_BYTES-aligned regions that hold the
// given ranges with transparent huge pages now: madvise(MADV_HUGEPAGE) and
// madvise(MADV_COLLAPSE) (Linux 6.1 and later) region by region, contents
// kept. For many small filters, whose arrays each stay on base pages. A
// region that reaches past its mapping is left as it is. Returns the bytes
// of the regions collapsed (0 where the kernel cannot).
std::size_t collapse_to_huge_pages(const ByteRange* ranges, std::size_t count);

// Bytes of the mapping that holds address which the kernel backs with
// transparent huge pages now (AnonHugePages in /proc/self/smaps), 0 when it
// cannot tell. Arrays of their own mapping are one mapping each, unless the
// kernel merged two neighbours with the same flags.
std::size_t huge_page_bytes_at(const void* address);

}  // namespace filter_bench
