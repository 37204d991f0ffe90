/*
 * Allocates zero-filled arrays for the filters, either from new[] or, for large ones on Linux, as
 * an anonymous mapping aligned for huge pages. allocate picks the way from the size and a
 * process-wide switch, and returns a release object that travels with the array and later frees it
 * the matching way. Two further functions work on memory that already exists: one asks the kernel
 * to gather it into huge pages, the other reads from /proc how much of a mapping has them.
 */
#include "filters/filter_memory.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#define FILTER_MEMORY_MMAP 1
#else
#define FILTER_MEMORY_MMAP 0
#endif

namespace filter_bench {

namespace {

// Relaxed order is enough because the flag guards no other data. A change affects later
// allocations only; existing arrays keep their own release.
std::atomic<bool> huge_pages_on{true};

// Zero bytes from new[], released with delete[].
FilterArrayRelease from_new(void*& out, std::size_t bytes) {
  // The trailing parentheses zero the bytes; without them they would be indeterminate.
  out = new unsigned char[bytes]();
  return {};
}

#if FILTER_MEMORY_MMAP
// A mapping of its own starting on a huge-page boundary, marked for huge
// pages before it is touched, then zero-filled (every page faulted in at
// construction, as new[]() does). Its length is rounded up to base pages
// only: a tail short of 2 MiB stays on base pages rather than costing a
// whole huge page.
FilterArrayRelease mapped(void*& out, std::size_t bytes) {
  const long base = sysconf(_SC_PAGESIZE);
  const std::size_t page = base > 0 ? static_cast<std::size_t>(base) : 4096;
  // With 4096-byte pages, 2,100,000 bytes become 513 pages, or 2,101,248 bytes.
  const std::size_t length = (bytes + page - 1) / page * page;
  // mmap promises only base-page alignment; one spare huge page leaves room for an aligned start
  // wherever the mapping lands.
  const std::size_t reserve = length + HUGE_PAGE_BYTES;
  void* raw = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  // With 2 MiB huge pages, a start 1 MiB past a boundary moves up by 1 MiB. That first 1 MiB is
  // unmapped here and the other spare 1 MiB at the end below.
  const uintptr_t aligned = (start + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + reserve, used_end = aligned + length;
  if (end > used_end) munmap(reinterpret_cast<void*>(used_end), end - used_end);
  out = reinterpret_cast<void*>(aligned);
  // A refusal is not an error: the array then works on base pages, and the release records huge as
  // false.
  const bool huge = madvise(out, length, MADV_HUGEPAGE) == 0;
  std::memset(out, 0, length);
  return {length, huge};
}
#endif

FilterArrayRelease allocate(void*& out, std::size_t bytes) {
#if FILTER_MEMORY_MMAP
  if (bytes >= HUGE_PAGE_BYTES && huge_pages_on.load(std::memory_order_relaxed)) return mapped(out, bytes);
#endif
  return from_new(out, bytes);
}

}  // namespace

void set_huge_pages(bool allowed) { huge_pages_on.store(allowed, std::memory_order_relaxed); }

bool huge_pages_allowed() { return huge_pages_on.load(std::memory_order_relaxed); }

// mapped_bytes alone tells the two origins apart, so a pointer must be paired with the release
// returned by its own allocation.
void FilterArrayRelease::operator()(void* cells) const noexcept {
  if (cells == nullptr) return;
#if FILTER_MEMORY_MMAP
  if (mapped_bytes > 0) {
    munmap(cells, mapped_bytes);
    return;
  }
#endif
  delete[] static_cast<unsigned char*>(cells);
}

FilterArray<uint8_t> make_byte_array(std::size_t count) {
  void* cells = nullptr;
  const FilterArrayRelease release = allocate(cells, count);
  return FilterArray<uint8_t>(static_cast<uint8_t*>(cells), release);
}

// Storage from either path is aligned well enough for uint64_t, and the release deletes it as
// unsigned char, the type it was allocated with.
FilterArray<uint64_t> make_word_array(std::size_t count) {
  void* cells = nullptr;
  const FilterArrayRelease release = allocate(cells, count * sizeof(uint64_t));
  return FilterArray<uint64_t>(static_cast<uint64_t*>(cells), release);
}

// Works on every whole huge-page region that a range touches, so memory next to a range can be
// collapsed too. The result is the number of bytes in regions where both madvise calls succeeded.
std::size_t collapse_to_huge_pages(const ByteRange* ranges, std::size_t count) {
#if FILTER_MEMORY_MMAP && defined(MADV_HUGEPAGE)
#ifndef MADV_COLLAPSE
  constexpr int MADV_COLLAPSE = 25;  // Linux 6.1; older headers lack the name
#endif
  std::vector<uintptr_t> regions;
  for (std::size_t i = 0; i < count; ++i) {
    if (ranges[i].data == nullptr || ranges[i].bytes == 0) continue;
    const auto from = reinterpret_cast<uintptr_t>(ranges[i].data) / HUGE_PAGE_BYTES;
    // Taken from the last byte, not the end: with 2 MiB regions, 2 MiB of data starting at 2 MiB
    // touches region 1 only, while starting at 3 MiB it touches regions 1 and 2. The skip of empty
    // ranges keeps the -1 valid.
    const auto to = (reinterpret_cast<uintptr_t>(ranges[i].data) + ranges[i].bytes - 1) / HUGE_PAGE_BYTES;
    for (uintptr_t r = from; r <= to; ++r) regions.push_back(r * HUGE_PAGE_BYTES);
  }
  if (regions.empty()) return 0;
  // qsort rather than std::sort: the installed archives define no symbol
  // outside the project's namespace.
  std::qsort(regions.data(), regions.size(), sizeof(uintptr_t), [](const void* a, const void* b) {
    const uintptr_t x = *static_cast<const uintptr_t*>(a), y = *static_cast<const uintptr_t*>(b);
    // Compared rather than subtracted, since a difference of addresses may not fit in an int.
    return x < y ? -1 : x > y ? 1 : 0;
  });
  std::size_t collapsed = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const uintptr_t r = regions[i];
    // Sorting made equal regions adjacent, so one shared by several ranges is collapsed and
    // counted once.
    if (i > 0 && r == regions[i - 1]) continue;
    void* const region = reinterpret_cast<void*>(r);
    if (madvise(region, HUGE_PAGE_BYTES, MADV_HUGEPAGE) == 0 && madvise(region, HUGE_PAGE_BYTES, MADV_COLLAPSE) == 0)
      collapsed += HUGE_PAGE_BYTES;
  }
  return collapsed;
#else
  (void)ranges;
  (void)count;
  return 0;
#endif
}

// The figure is for the whole mapping that holds address, not just one array in it. It is 0 when
// smaps cannot be opened or no mapping matches.
std::size_t huge_page_bytes_at(const void* address) {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return 0;
  const auto at = reinterpret_cast<uintptr_t>(address);
  char line[512];
  bool inside = false;
  std::size_t bytes = 0;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    // Detail lines fail the two-address test: "AnonHugePages:" yields only the hex digit A, then n
    // where a dash is needed.
    uintptr_t from = 0, to = 0;
    unsigned long long kib = 0;
    // A mapping's first line: "from-to perms ...", addresses in hex.
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " ", &from, &to) == 2) {
      // The next mapping's first line ends the block of the one that matched.
      if (inside) break;
      inside = from <= at && at < to;
    } else if (inside && std::sscanf(line, "AnonHugePages: %llu kB", &kib) == 1) {
      bytes = static_cast<std::size_t>(kib) * 1024;
    }
  }
  std::fclose(smaps);
  return bytes;
}

}  // namespace filter_bench
