// What every filter does alike, one typed table over TypedFilters
// (filter_types.h): inserted keys answer 1, keys of any length and form (and
// none past a 32-bit length), k = 0, the counters, construction limits and
// sizes, moves and the moved-from state. The batched calls against per-key
// ones are in query_batch_test, insert_batch_test and bulk_count_test; each
// filter's bit layout in its own file.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/key_len.h"
#include "filters/bulk_impl.h"
#include "filters/filter_face.h"
#include "tests/filters/filter_types.h"

namespace filter_bench {

namespace {

using Key = std::array<unsigned char, KEY_LEN>;

Key key_of(uint32_t i) {
  Key k{};
  for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
  k[6] = 0xA5;
  k[12] = static_cast<unsigned char>(i * 29u);
  return k;
}

// count keys packed back to back, key_of(first) onwards.
std::vector<unsigned char> packed_keys(uint32_t first, uint32_t count) {
  std::vector<unsigned char> keys;
  for (uint32_t i = first; i < first + count; ++i) {
    const Key k = key_of(i);
    keys.insert(keys.end(), k.begin(), k.end());
  }
  return keys;
}

template <class Filter>
std::vector<uint8_t> array_copy(const Filter& f) {
  const auto bytes = FilterTraits<Filter>::array(f);
  return {bytes.begin(), bytes.end()};
}

template <class Filter>
bool array_all_zero(const Filter& f) {
  for (const uint8_t b : FilterTraits<Filter>::array(f))
    if (b != 0) return false;
  return true;
}

template <class Filter>
class FilterBehaviour : public ::testing::Test {
 protected:
  using Traits = FilterTraits<Filter>;
};
TYPED_TEST_SUITE(FilterBehaviour, TypedFilters::Types, FilterNames);

TYPED_TEST(FilterBehaviour, InsertedKeysAlwaysAnswerOne) {
  TypeParam f(23003, TestFixture::Traits::TYPICAL_K);
  const Key first = key_of(0);
  for (uint32_t i = 0; i < 2000; ++i) {
    const Key a = key_of(i);
    ASSERT_EQ(f.insert(a.data(), KEY_LEN), 1);
    ASSERT_EQ(f.query(first.data(), KEY_LEN), 1) << "after insert " << i;
  }
  for (uint32_t i = 0; i < 2000; ++i) {
    const Key a = key_of(i);
    ASSERT_EQ(f.query(a.data(), KEY_LEN), 1) << i;
  }
  // 11.5 bits per key: most other keys answer 0.
  uint32_t negatives = 0;
  for (uint32_t i = 2000; i < 6000; ++i) {
    const Key q = key_of(i);
    negatives += f.query(q.data(), KEY_LEN) == 0;
  }
  EXPECT_GT(negatives, 3000u);
}

TYPED_TEST(FilterBehaviour, RepeatedInsertChangesNoBitAndIsCounted) {
  TypeParam f(5000, TestFixture::Traits::TYPICAL_K);
  const Key a = key_of(42);
  f.insert(a.data(), KEY_LEN);
  const std::vector<uint8_t> once = array_copy(f);
  EXPECT_FALSE(array_all_zero(f));
  f.insert(a.data(), KEY_LEN);
  EXPECT_EQ(array_copy(f), once);
  EXPECT_EQ(f.insert_count, 2u);
}

// Lengths on both sides of lookup2's 12-byte blocks and of KEY_LEN, which
// takes a path of its own: each key answers 0 in an empty filter and 1 once
// inserted, and each length sets bits of its own. The empty key may come
// as a null pointer.
TYPED_TEST(FilterBehaviour, KeysOfAnyLength) {
  std::vector<unsigned char> bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> arrays;  // by length
  for (const uint32_t len : {0u, 1u, 2u, 11u, 12u, 13u, 14u, 23u, 24u, 25u, 40u, 1000u}) {
    TypeParam f(23003, TestFixture::Traits::TYPICAL_K);
    EXPECT_EQ(f.query(bytes.data(), len), 0) << "len " << len;
    EXPECT_EQ(f.insert(bytes.data(), len), 1) << "len " << len;
    EXPECT_EQ(f.query(bytes.data(), len), 1) << "len " << len;
    for (const auto& [shorter, array] : arrays) EXPECT_NE(array, array_copy(f)) << "len " << shorter << " and " << len;
    arrays.emplace_back(len, array_copy(f));
  }

  TypeParam from_null(23003, TestFixture::Traits::TYPICAL_K), from_bytes(23003, TestFixture::Traits::TYPICAL_K);
  EXPECT_EQ(from_null.insert(nullptr, 0), 1);
  from_bytes.insert(bytes.data(), 0);
  EXPECT_EQ(array_copy(from_null), array_copy(from_bytes));
  EXPECT_EQ(from_null.query(nullptr, 0), 1);
}

// A key of 2^32 bytes does not fit the 32-bit length: every form refuses it
// before a byte is read (the bytes are mapped without access, so a read
// would fault) and counts nothing.
TYPED_TEST(FilterBehaviour, KeyLongerThanA32BitLengthIsRefused) {
  const std::size_t size = std::size_t{1} << 32;
  void* const block = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space here (ulimit -v?)";
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(block), size);
  const std::string_view text(static_cast<const char*>(block), size);
  TypeParam f(23003, TestFixture::Traits::TYPICAL_K);
  EXPECT_THROW(f.insert(bytes), std::invalid_argument);
  EXPECT_THROW(f.insert(text), std::invalid_argument);
  EXPECT_THROW(f.query(bytes), std::invalid_argument);
  EXPECT_THROW(f.contains(text), std::invalid_argument);
  EXPECT_EQ(counters_of(f), std::vector<uint32_t>(counters_of(f).size(), 0));
  munmap(block, size);
}

// Every key form gives the answers and counters of the pointer form, over
// keys with zero bytes.
TYPED_TEST(FilterBehaviour, KeyFormsAnswerAsPointers) {
  TypeParam by_pointer(23003, 3), by_form(23003, 3);
  const std::string inserted("\0ab\0cd\xff", 7), absent("\0ab\0cd\xfe", 7);
  const auto* p = reinterpret_cast<const unsigned char*>(inserted.data());
  by_pointer.insert(p, 7);
  by_form.insert(std::as_bytes(std::span(inserted)));
  EXPECT_EQ(array_copy(by_form), array_copy(by_pointer));
  for (const std::string& key : {inserted, absent}) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const int expected = by_pointer.query(k, 7);
    const std::vector<unsigned char> bytes(key.begin(), key.end());
    EXPECT_EQ(by_form.query(std::string_view(key)), expected);
    EXPECT_EQ(by_form.query(std::as_bytes(std::span(key))), expected);
    EXPECT_EQ(by_form.query(bytes), expected);
    EXPECT_EQ(by_form.contains(key), expected == 1);
    EXPECT_EQ(by_form.contains(bytes), expected == 1);
    EXPECT_EQ(by_form.contains(std::as_bytes(std::span(key))), expected == 1);
    EXPECT_EQ(by_form.contains(k, 7), expected == 1);
    for (int i = 0; i < 6; ++i) by_pointer.query(k, 7);  // as many calls as by_form had
  }
  EXPECT_EQ(counters_of(by_form), counters_of(by_pointer));
  EXPECT_EQ(by_form.query(inserted), 1);
  EXPECT_EQ(by_form.query(std::string_view("\0ab", 3)), by_pointer.query(p, 3));
}

// k = 0: no bit is ever set and every key answers 1, which is never a false
// negative.
TYPED_TEST(FilterBehaviour, ZeroHashesSetNothingAndAnswerOne) {
  for (const uint32_t m : {TestFixture::Traits::MIN_M, 1000u}) {
    SCOPED_TRACE(m);
    TypeParam f(m, 0);
    for (uint32_t i = 0; i < 20; ++i) {
      const Key a = key_of(i);
      EXPECT_EQ(f.insert(a.data(), KEY_LEN), 1);
    }
    EXPECT_TRUE(array_all_zero(f));
    for (uint32_t i = 0; i < 10; ++i) {
      const Key q = key_of(500 + i);
      EXPECT_EQ(f.query(q.data(), KEY_LEN), 1);
    }
    std::vector<uint32_t> want = {10, 20};
    if constexpr (CountsAccesses<TypeParam>) want.push_back(0);
    EXPECT_EQ(counters_of(f), want);
  }
}

// query_count and insert_count count the calls of every form; a filter
// that counts accesses counts at least one for each query of k >= 1.
TYPED_TEST(FilterBehaviour, CountersCountEveryCall) {
  TypeParam f(23003, TestFixture::Traits::TYPICAL_K);
  const std::vector<unsigned char> keys = packed_keys(0, 300);
  for (uint32_t i = 0; i < 100; ++i) f.insert(keys.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  f.insert(std::string_view("key"));
  f.insert_batch(keys.data() + 100 * KEY_LEN, 100);
  EXPECT_EQ(f.insert_count, 201u);
  EXPECT_EQ(f.query_count, 0u);
  std::vector<uint8_t> answers(300);
  uint32_t queries = 0, accesses_before = 0;
  if constexpr (CountsAccesses<TypeParam>) accesses_before = f.access_count;
  for (uint32_t i = 0; i < 300; ++i) f.query(keys.data() + std::size_t{i} * KEY_LEN, KEY_LEN);
  queries += 300;
  f.contains(std::string_view("key"));
  queries += 1;
  f.query_batch(keys.data(), 300, answers.data());
  queries += 300;
  f.count_members(keys.data(), 300);
  queries += 300;
  EXPECT_EQ(f.query_count, queries);
  EXPECT_EQ(f.insert_count, 201u);
  if constexpr (CountsAccesses<TypeParam>) {
    EXPECT_GE(f.access_count - accesses_before, queries);
  }
}

// Runs of no keys, null pointers included: nothing read, written or counted.
TYPED_TEST(FilterBehaviour, BatchedCallsOfNoKeys) {
  TypeParam f(23003, TestFixture::Traits::TYPICAL_K);
  const Key a = key_of(1);
  f.insert(a.data(), KEY_LEN);
  const std::vector<uint8_t> array = array_copy(f);
  const std::vector<uint32_t> counters = counters_of(f);
  EXPECT_EQ(f.query_batch(nullptr, 0, nullptr), 0u);
  EXPECT_EQ(f.count_members(nullptr, 0), 0u);
  EXPECT_EQ(f.insert_batch(nullptr, 0), 0u);
  for (const bulk::Impl impl : bulk::available()) {
    EXPECT_EQ(f.query_batch(nullptr, 0, nullptr, impl), 0u) << bulk::name(impl);
    EXPECT_EQ(f.count_members(nullptr, 0, impl), 0u) << bulk::name(impl);
    EXPECT_EQ(f.insert_batch(nullptr, 0, impl), 0u) << bulk::name(impl);
  }
  EXPECT_EQ(array_copy(f), array);
  EXPECT_EQ(counters_of(f), counters);
}

// The limits build working filters; one past them is refused, naming the
// argument.
TYPED_TEST(FilterBehaviour, ConstructionLimits) {
  using Traits = typename TestFixture::Traits;
  TypeParam at_limits(Traits::MIN_M, Traits::MAX_K);
  const Key a = key_of(3), b = key_of(4);
  at_limits.insert(a.data(), KEY_LEN);
  EXPECT_EQ(at_limits.query(a.data(), KEY_LEN), 1);
  TypeParam large(100000, Traits::MAX_K);
  large.insert(a.data(), KEY_LEN);
  EXPECT_EQ(large.query(a.data(), KEY_LEN), 1);
  EXPECT_EQ(large.query(b.data(), KEY_LEN), 0);

  const auto refused = [](uint32_t m, uint32_t k) -> std::string {
    try {
      TypeParam f(m, k);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "built";
  };
  EXPECT_NE(refused(1000, Traits::MAX_K + 1).find("k = " + std::to_string(Traits::MAX_K + 1)), std::string::npos);
  EXPECT_NE(refused(1000, UINT32_MAX).find("k = 4294967295"), std::string::npos);
  if (Traits::MIN_M > 0) {
    EXPECT_NE(refused(Traits::MIN_M - 1, 3).find("m = " + std::to_string(Traits::MIN_M - 1)), std::string::npos);
  }
}

// m and k are 32-bit: a wider integer type does not compile (m = 2^40 + 5
// would build a filter of 5 bits), narrower ones and int literals do.
TYPED_TEST(FilterBehaviour, SizesWiderThan32BitsDoNotCompile) {
  static_assert(std::is_constructible_v<TypeParam, uint32_t, uint32_t>);
  static_assert(std::is_constructible_v<TypeParam, int, int>);
  static_assert(std::is_constructible_v<TypeParam, uint16_t, unsigned char>);
  static_assert(!std::is_constructible_v<TypeParam, uint64_t, uint32_t>);
  static_assert(!std::is_constructible_v<TypeParam, uint32_t, uint64_t>);
  static_assert(!std::is_constructible_v<TypeParam, std::size_t, int>);
  static_assert(!std::is_constructible_v<TypeParam, long long, long long>);
  static_assert(!std::is_default_constructible_v<TypeParam>);
  const uint64_t wide = (uint64_t{1} << 40) + 5;
  try {
    TypeParam f(checked_filter_size(wide, "m"), 3);
    ADD_FAILURE() << "built with m = " << f.m;
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "m = 1099511627781 is above 2^32 - 1");
  }
  EXPECT_THROW(checked_filter_size(uint64_t{UINT32_MAX} + 1, "k"), std::invalid_argument);
  EXPECT_EQ(checked_filter_size(UINT32_MAX, "m"), UINT32_MAX);
  TypeParam f(checked_filter_size(uint64_t{23003}, "m"), checked_filter_size(uint64_t{3}, "k"));
  EXPECT_EQ(f.m, 23003u);
  EXPECT_EQ(f.k, 3u);
}

TYPED_TEST(FilterBehaviour, ByteSizeOfABuiltFilter) {
  for (const uint32_t m : {TestFixture::Traits::MIN_M, 64u, 23003u}) {
    SCOPED_TRACE(m);
    const TypeParam f(m, 3);
    EXPECT_EQ(f.byte_size(), TypeParam::byte_size_for(m));
    EXPECT_TRUE(array_all_zero(f));  // reads every byte byte_size() states
  }
}

// ---- Moves

static_assert(std::is_nothrow_move_constructible_v<BloomFilter> && std::is_nothrow_move_assignable_v<BloomFilter>);
static_assert(std::is_nothrow_move_constructible_v<OneMemFilter> && std::is_nothrow_move_assignable_v<OneMemFilter>);
static_assert(std::is_nothrow_move_constructible_v<TwinBitFilter> && std::is_nothrow_move_assignable_v<TwinBitFilter>);
static_assert(!std::is_copy_constructible_v<BloomFilter> && !std::is_copy_assignable_v<BloomFilter>);
static_assert(!std::is_copy_constructible_v<OneMemFilter> && !std::is_copy_assignable_v<OneMemFilter>);
static_assert(!std::is_copy_constructible_v<TwinBitFilter> && !std::is_copy_assignable_v<TwinBitFilter>);

// A filter with 1000 keys inserted and 1000 others queried.
template <class Filter>
Filter used_filter(uint32_t m = 23003) {
  Filter f(m, FilterTraits<Filter>::TYPICAL_K);
  for (uint32_t i = 0; i < 1000; ++i) {
    const Key a = key_of(i);
    f.insert(a.data(), KEY_LEN);
  }
  for (uint32_t i = 1000; i < 2000; ++i) {
    const Key q = key_of(i);
    f.query(q.data(), KEY_LEN);
  }
  return f;
}

// The answers of keys 0 .. 2999: the first 1000 inserted.
template <class Filter>
std::vector<int> answers_of(Filter& f) {
  std::vector<int> answers;
  for (uint32_t i = 0; i < 3000; ++i) {
    const Key q = key_of(i);
    answers.push_back(f.query(q.data(), KEY_LEN));
  }
  return answers;
}

// Empty: no array, m = k = 0, counters 0, hash objects at prime index 0.
template <class Filter>
void expect_moved_from(const Filter& f) {
  EXPECT_EQ(FilterTraits<Filter>::array(f).data(), nullptr);
  EXPECT_EQ(f.m, 0u);
  EXPECT_EQ(f.k, 0u);
  EXPECT_EQ(counters_of(f), std::vector<uint32_t>(counters_of(f).size(), 0));
  EXPECT_EQ(f.byte_size(), 0u);
  EXPECT_FALSE(f.huge_pages());
  for (const SeededHash& h : f.hashes) ASSERT_EQ(h.prime_index, 0u);
  if constexpr (requires { f.selector; }) {
    EXPECT_EQ(f.selector.prime_index, 0u);
  }
}

TYPED_TEST(FilterBehaviour, MoveConstructionTakesEverything) {
  TypeParam reference = used_filter<TypeParam>(), a = used_filter<TypeParam>();
  const auto* array = FilterTraits<TypeParam>::array(a).data();
  const std::vector<uint32_t> counters = counters_of(a);
  TypeParam b = std::move(a);
  EXPECT_EQ(FilterTraits<TypeParam>::array(b).data(), array);
  EXPECT_EQ(counters_of(b), counters);
  EXPECT_EQ(b.m, 23003u);
  EXPECT_EQ(b.k, FilterTraits<TypeParam>::TYPICAL_K);
  EXPECT_EQ(b.byte_size(), TypeParam::byte_size_for(23003));
  EXPECT_EQ(answers_of(b), answers_of(reference));
  expect_moved_from(a);
}

TYPED_TEST(FilterBehaviour, MoveAssignmentTakesEverythingAndFreesTheOldArray) {
  TypeParam reference = used_filter<TypeParam>(), a = used_filter<TypeParam>();
  TypeParam b(64, 1);  // its array is freed (the leak check of the sanitizer build sees it)
  b = std::move(a);
  EXPECT_EQ(b.m, 23003u);
  EXPECT_EQ(counters_of(b), counters_of(reference));
  EXPECT_EQ(answers_of(b), answers_of(reference));
  expect_moved_from(a);

  TypeParam& same = b;
  b = std::move(same);  // onto itself: kept
  EXPECT_EQ(answers_of(b), answers_of(reference));

  a = std::move(b);  // a moved-from filter takes a new state
  EXPECT_EQ(answers_of(a), answers_of(reference));
  a = TypeParam(1000, 2);
  EXPECT_EQ(a.m, 1000u);
  expect_moved_from(b);
}

// A moved-from filter answers every call as a filter of k = 0 would, and
// reads no memory (a null array would fault): 1 for every key, inserts
// counted and setting nothing.
TYPED_TEST(FilterBehaviour, MovedFromFilterAnswersEveryCall) {
  TypeParam a = used_filter<TypeParam>();
  TypeParam b = std::move(a);
  const Key q = key_of(5000);
  EXPECT_EQ(a.query(q.data(), KEY_LEN), 1);
  EXPECT_EQ(a.query(q.data(), 5), 1);
  EXPECT_EQ(a.query(std::string_view("carol")), 1);
  EXPECT_TRUE(a.contains(std::as_bytes(std::span(q))));
  EXPECT_EQ(a.insert(q.data(), KEY_LEN), 1);
  EXPECT_EQ(a.insert(std::string_view("dave")), 1);
  const std::vector<unsigned char> keys = packed_keys(10000, 100);
  std::vector<uint8_t> answers(100, 7);
  EXPECT_EQ(a.query_batch(keys.data(), 100, answers.data()), 100u);
  EXPECT_EQ(answers, std::vector<uint8_t>(100, 1));
  EXPECT_EQ(a.count_members(keys.data(), 100), 100u);
  EXPECT_EQ(a.insert_batch(keys.data(), 100), 100u);
  for (const bulk::Impl impl : bulk::available()) {
    std::fill(answers.begin(), answers.end(), 7);
    EXPECT_EQ(a.query_batch(keys.data(), 100, answers.data(), impl), 100u) << bulk::name(impl);
    EXPECT_EQ(answers, std::vector<uint8_t>(100, 1)) << bulk::name(impl);
    EXPECT_EQ(a.count_members(keys.data(), 100, impl), 100u) << bulk::name(impl);
    EXPECT_EQ(a.insert_batch(keys.data(), 100, impl), 100u) << bulk::name(impl);
  }
  const uint32_t impls = static_cast<uint32_t>(bulk::available().size());
  EXPECT_EQ(a.query_count, 4 + 200 * (1 + impls));
  EXPECT_EQ(a.insert_count, 2 + 100 * (1 + impls));
  if constexpr (CountsAccesses<TypeParam>) {
    EXPECT_EQ(a.access_count, 0u);
  }
  EXPECT_EQ(FilterTraits<TypeParam>::array(a).data(), nullptr);
  EXPECT_EQ(a.m, 0u);
  EXPECT_EQ(a.k, 0u);
  EXPECT_EQ(a.byte_size(), 0u);
}

}  // namespace

}  // namespace filter_bench
