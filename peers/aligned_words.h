// A zeroed array of words on 64-byte (cache-line) boundaries, so that
// a block of the blocked designs never straddles two lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace filter_bench {

namespace peers {

struct FreeAligned {
  void operator()(void* p) const { std::free(p); }
};

template <class Word>
class AlignedArray {
 public:
  AlignedArray() = default;
  explicit AlignedArray(std::size_t count) : count_(count) {
    const std::size_t bytes = (count * sizeof(Word) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0, bytes == 0 ? 64 : bytes);
    words_.reset(static_cast<Word*>(p));
  }
  Word* data() { return words_.get(); }
  const Word* data() const { return words_.get(); }
  std::size_t size() const { return count_; }
  Word& operator[](std::size_t i) { return words_[i]; }
  Word operator[](std::size_t i) const { return words_[i]; }

 private:
  std::unique_ptr<Word[], FreeAligned> words_;
  std::size_t count_ = 0;
};

using AlignedWords = AlignedArray<uint64_t>;

}  // namespace peers

}  // namespace filter_bench
