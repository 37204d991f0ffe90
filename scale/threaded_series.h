// Queries of one series asked from T threads at once, each pinned to its
// own CPU (scale/threads.h), all of the same filters, each with keys of its
// own. A repetition: the team makes the threads' rings of keys (untimed),
// the T threads start together from a start line, run an untimed quarter
// of the repetition and go on into the timed span, which begins and ends at
// the same times for all of them.
// The figure is that span over all threads' queries in it
// (scale/thread_rows.h).
//
// The keys are made before the span, not in it: made between batches, as
// the one-thread series do, they would be inside the threads' common wall
// time. Each thread's ring holds as many keys as it asked in the last
// repetition (a quarter more), at most so many that between two asks of
// one key it reads 4 times the smaller of the array and L3 in other lines:
// a repeated key then does not find its lines still cached, even where the
// L3 that sysfs reports as shared by every CPU is in truth one per group of
// cores, each caching what its own cores read.
//
// The threads query through the adapters' counter-free calls
// (query_uncounted, query_batch_uncounted): const, they write nothing
// shared, where query's counters would race and move their cache line from
// core to core at every query.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "core/key_len.h"
#include "scale/measure.h"
#include "scale/query_stream.h"
#include "scale/thread_rows.h"
#include "scale/threads.h"

namespace filter_bench::scale {

// An adapter that many threads may query at once.
template <class Adapter>
concept HasUncountedQuery = requires(const Adapter a, const unsigned char* key) {
  { a.query_uncounted(key) } -> std::convertible_to<int>;
};
template <class Adapter>
concept HasUncountedBatch = requires(const Adapter a, const unsigned char* keys, uint32_t count, uint8_t* answers) {
  { a.query_batch_uncounted(keys, count, answers) } -> std::convertible_to<uint32_t>;
};

// One thread's ring, reused by every series (each makes it anew per
// repetition): a run holds one ring per thread, not one per series.
struct ThreadScratch {
  std::vector<Slot> slots;                 // per-key kernels: the ring
  std::vector<unsigned char> packed;       // batched: the ring's keys back to back, grouped by filter per batch
  std::vector<uint32_t> filter_of;         // batched: each packed key's filter
  std::vector<uint8_t> present, answers;   // batched: per packed key; one batch's answers
  std::vector<uint32_t> indices;           // floors: the ring of word indices
};

// What the threaded series of a run share: the team and its buffers.
struct ThreadTiming {
  ThreadTeam* team = nullptr;
  std::vector<ThreadScratch> scratch;  // one per worker
  uint64_t l3 = 0;                     // bytes
};

// Queries (or reads) per thread's ring at most, for an array of
// array_bytes: 4 x the smaller of it and l3 in 64-byte lines, in whole
// batches, at least one.
uint64_t ring_queries(uint64_t array_bytes, uint64_t l3, uint32_t batch);

namespace detail {

template <class Adapter>
[[gnu::noinline]] void shared_independent(const Adapter* filters, const Slot* slots, std::size_t count,
                                          Tally& tally) {
  uint64_t ones = 0, lost = 0, present = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& s = slots[i];
    const int answer = filters[s.filter].query_uncounted(s.key.data());
    ones += static_cast<uint64_t>(answer == 1);
    lost += static_cast<uint64_t>(s.present && answer != 1);
    present += static_cast<uint64_t>(s.present);
  }
  tally.ones += ones;
  tally.lost += lost;
  tally.present += present;
}

// As query_dependent (scale/measure.h): 2 * count candidates, each query
// asking one of two by the previous answer, a speculation barrier after it.
template <class Adapter>
[[gnu::noinline]] void shared_dependent(const Adapter* filters, const Slot* slots, std::size_t count, Tally& tally) {
  uint64_t ones = 0, lost = 0, present = 0;
  uint32_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Slot& s = slots[2 * i + previous];
    const int answer = filters[s.filter].query_uncounted(s.key.data());
    previous = static_cast<uint32_t>(answer) & 1u;
    ones += previous;
    lost += static_cast<uint64_t>(s.present && answer != 1);
    present += static_cast<uint64_t>(s.present);
    speculation_barrier();
  }
  tally.ones += ones;
  tally.lost += lost;
  tally.present += present;
}

// One batched call per run of keys to one filter, then the answers held
// against the keys' presence.
template <class Adapter>
[[gnu::noinline]] void shared_batched(const Adapter* filters, const unsigned char* packed, const uint32_t* filter_of,
                                      const uint8_t* present, uint32_t count, uint8_t* answers, Tally& tally) {
  uint64_t ones = 0;
  for (uint32_t i = 0; i < count;) {
    const uint32_t f = filter_of[i];
    uint32_t end = i + 1;
    while (end < count && filter_of[end] == f) ++end;
    ones += filters[f].query_batch_uncounted(packed + std::size_t{i} * filter_bench::KEY_LEN, end - i, answers + i);
    i = end;
  }
  uint64_t lost = 0, in = 0;
  for (uint32_t i = 0; i < count; ++i) {
    in += present[i];
    lost += static_cast<uint64_t>(present[i] && answers[i] != 1);
  }
  tally.ones += ones;
  tally.lost += lost;
  tally.present += in;
}

}  // namespace detail

template <class Adapter>
class ThreadedSeries {
 public:
  // Every worker w of the team fills its share of thread t's ring from a
  // stream of its own: seed + (t, w), its absent keys from absent_offset +
  // (t * workers + w) * 2^30 on.
  ThreadedSeries(std::span<const Adapter> filters, const KeyLayout& layout, Mix mix, Pick pick, Timing timing,
                 uint32_t threads, uint64_t seed, uint64_t absent_offset, const TimingSettings& settings,
                 ThreadTiming& run, uint64_t ring)
      : filters_(filters),
        kernel_(regime(timing).kernel.value),
        threads_(std::clamp<uint32_t>(threads, 1, run.team->size())),
        workers_(run.team->size()),
        settings_(settings),
        run_(run),
        batch_(settings.batch > 0 ? settings.batch : 1) {
    for (uint64_t s = 0; s < uint64_t{threads_} * workers_; ++s)
      streams_.emplace_back(layout, mix, pick, seed + 7919 * s, absent_offset + (s << 30));
    ring_batches_ = std::max<uint64_t>((ring + batch_ - 1) / batch_, 1);
  }

  uint32_t threads() const { return threads_; }

  // The aggregate ns per query of the timed span; 0 for the untimed first.
  double repeat() {
    const bool timed = warmed_up_;
    const uint64_t batches = batches_for_repetition();
    make_rings(batches);
    std::vector<ThreadSpan> spans(threads_);
    std::vector<detail::Tally> tallies(threads_);
    std::vector<uint64_t> asked(threads_);
    run_.team->run(threads_, [&](uint32_t t, StartLine& start) {
      ThreadScratch& ring = run_.scratch[t];
      // The untimed quarter, then the timed span straight after it, the
      // same for every thread: one start line, not a second one to wait at.
      const uint64_t released = start.wait();
      const uint64_t from = released + (timed ? settings_.untimed_ns() : 0);
      detail::Tally tally;  // on this thread's stack, not beside the others'
      const Ran ran = run_until(ring, batches, from, from + settings_.repetition_ns(), tally);
      spans[t] = {ran.in_span};
      asked[t] = ran.asked;
      tallies[t] = tally;
    });
    const SpanFigures span = span_figures(settings_.repetition_ns(), spans);
    // The fastest thread asks the most keys.
    if (span.queries > 0 && !span.thread_ns.empty())
      last_thread_ns_ = *std::min_element(span.thread_ns.begin(), span.thread_ns.end());
    if (!timed) {
      warmed_up_ = true;
      return 0;
    }
    rounds_.push_back(span);
    for (uint32_t t = 0; t < threads_; ++t) {
      tally_.ones += tallies[t].ones;
      tally_.lost += tallies[t].lost;
      tally_.present += tallies[t].present;
      asked_ += asked[t];
    }
    return span.aggregate_ns;
  }

  ThreadFigures figures() const {
    ThreadFigures f = thread_figures(rounds_);
    f.queries = asked_;
    f.present = tally_.present;
    f.answered_one = tally_.ones;
    f.false_negatives = tally_.lost;
    return f;
  }

 private:
  struct Ran {
    uint64_t asked = 0;  // whole batches
    double in_span = 0;  // of them, before the deadline
  };

  // The batches of each thread's ring this repetition: as many as the
  // fastest thread's queries of the last repetition (a quarter more, and
  // the untimed pass) would use, at most ring_batches_; the warm-up makes
  // a ring of ring_batches_ / T.
  uint64_t batches_for_repetition() const {
    if (last_thread_ns_ <= 0) return std::max<uint64_t>(ring_batches_ / threads_, 1);
    const double span = static_cast<double>(settings_.repetition_ns() + settings_.untimed_ns());
    const double want = 1.25 * span / last_thread_ns_;
    return std::clamp<uint64_t>(static_cast<uint64_t>(want / batch_) + 1, 1, ring_batches_);
  }

  // The rings of the T threads, every worker of the team making a share
  // of each: a key takes some 30 ns to make (the key generator's flow
  // tuple), more than a query at T threads takes, so that one thread
  // making its own ring would take longer than the span it is timed over.
  void make_rings(uint64_t batches) {
    const std::size_t per_batch = kernel_ == Kernel::chained ? 2 * std::size_t{batch_} : batch_;
    const bool packed = kernel_ == Kernel::batched_call;
    for (uint32_t t = 0; t < threads_; ++t) {
      ThreadScratch& s = run_.scratch[t];
      if (!packed) {
        s.slots.resize(per_batch * batches);
        continue;
      }
      const std::size_t keys = std::size_t{batch_} * batches;
      s.packed.resize(keys * filter_bench::KEY_LEN);
      s.filter_of.resize(keys);
      s.present.resize(keys);
      s.answers.resize(batch_);
    }
    run_.team->run(workers_, [&](uint32_t w, StartLine&) {
      std::vector<Slot> slots(packed ? batch_ : 0);
      std::vector<uint32_t> order(packed ? batch_ : 0);
      for (uint32_t t = 0; t < threads_; ++t) {
        ThreadScratch& s = run_.scratch[t];
        QueryStream& stream = streams_[std::size_t{t} * workers_ + w];
        const uint64_t first = batches * w / workers_, last = batches * (w + 1) / workers_;
        if (!packed) {
          stream.fill(s.slots.data() + first * per_batch, (last - first) * per_batch);
          continue;
        }
        // Each batch grouped by filter (a stable sort), as the one-thread
        // batched series groups its keys.
        for (uint64_t b = first; b < last; ++b) {
          stream.fill(slots.data(), batch_);
          for (uint32_t i = 0; i < batch_; ++i) order[i] = i;
          if (filters_.size() > 1)
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t a, uint32_t c) { return slots[a].filter < slots[c].filter; });
          for (uint32_t i = 0; i < batch_; ++i) {
            const Slot& slot = slots[order[i]];
            const std::size_t at = b * batch_ + i;
            std::copy(slot.key.begin(), slot.key.end(), s.packed.data() + at * filter_bench::KEY_LEN);
            s.filter_of[at] = slot.filter;
            s.present[at] = slot.present;
          }
        }
      }
    });
  }

  // Batches round the ring until to: those that reach into [from, to]
  // are tallied and counted.
  Ran run_until(ThreadScratch& s, uint64_t batches, uint64_t from, uint64_t to, detail::Tally& tally) const {
    Ran ran;
    uint64_t cursor = 0, begun = detail::now_ns(), ended = begun;
    do {
      detail::Tally batch_tally;
      const std::size_t b = static_cast<std::size_t>(cursor);
      switch (kernel_) {
        case Kernel::per_key:
          if constexpr (HasUncountedQuery<Adapter>)
            detail::shared_independent(filters_.data(), s.slots.data() + b * batch_, batch_, batch_tally);
          break;
        case Kernel::chained:
          if constexpr (HasUncountedQuery<Adapter>)
            detail::shared_dependent(filters_.data(), s.slots.data() + 2 * b * batch_, batch_, batch_tally);
          break;
        case Kernel::batched_call:
          if constexpr (HasUncountedBatch<Adapter>)
            detail::shared_batched(filters_.data(), s.packed.data() + b * batch_ * filter_bench::KEY_LEN,
                                   s.filter_of.data() + b * batch_, s.present.data() + b * batch_, batch_,
                                   s.answers.data(), batch_tally);
          break;
      }
      ended = detail::now_ns();
      if (ended > from) {
        tally.ones += batch_tally.ones;
        tally.lost += batch_tally.lost;
        tally.present += batch_tally.present;
        ran.asked += batch_;
        ran.in_span += queries_within(begun, ended, from, to, batch_);
      }
      begun = ended;
      cursor = cursor + 1 == batches ? 0 : cursor + 1;
    } while (ended < to);
    return ran;
  }

  std::span<const Adapter> filters_;
  Kernel kernel_;
  uint32_t threads_;
  uint32_t workers_;
  TimingSettings settings_;
  ThreadTiming& run_;
  uint32_t batch_;
  uint64_t ring_batches_ = 1;
  std::vector<QueryStream> streams_;  // per (thread, worker)
  bool warmed_up_ = false;
  double last_thread_ns_ = 0;
  std::vector<SpanFigures> rounds_;
  detail::Tally tally_;
  uint64_t asked_ = 0;
};

}  // namespace filter_bench::scale
