#include "scale/threaded_floor.h"

#include <algorithm>

#include "scale/floors.h"
#include "scale/random_words.h"

namespace filter_bench::scale {
namespace {

using detail::read_at;
using detail::splitmix;

// Every word of [first, first + count), four sums apart so that the adds
// do not wait on each other.
[[gnu::noinline]] uint64_t read_stream(const uint64_t* first, std::size_t count) {
  uint64_t a = 0, b = 0, c = 0, d = 0;
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    a += first[i];
    b += first[i + 1];
    c += first[i + 2];
    d += first[i + 3];
  }
  for (; i < count; ++i) a += first[i];
  return a + b + c + d;
}

constexpr uint64_t WORDS_PER_LINE = 8;

}  // namespace

ThreadedFloor::ThreadedFloor(const uint64_t* words, uint64_t word_count, std::span<const uint32_t> thread_counts,
                             const TimingSettings& settings, ThreadTiming& run, uint64_t seed)
    // Word indices are 32-bit: arrays past 32 GiB are read in their first 32 GiB.
    : words_(words),
      word_count_(std::min<uint64_t>(word_count, uint64_t{1} << 32)),
      counts_(thread_counts.begin(), thread_counts.end()),
      settings_(settings),
      run_(run),
      ring_(ring_queries(word_count_ * 8, run.l3, settings.batch > 0 ? settings.batch : 1)) {
  series_.resize(2 * counts_.size());
  for (std::size_t s = 0; s < series_.size(); ++s) {
    const uint32_t threads = counts_[s / 2];
    for (uint32_t t = 0; t < threads; ++t) series_[s].rng.push_back(seed + 1000003 * s + 7919 * t);
    series_[s].next_line.assign(threads, 0);
  }
}

std::string ThreadedFloor::label() const {
  return "threaded memory floor " + std::to_string(word_count_ * 8) + " bytes";
}

double ThreadedFloor::repeat(std::size_t index, uint32_t) {
  Series& series = series_[index];
  const uint32_t threads = counts_[index / 2];
  const bool random = index % 2 == 0;
  const uint32_t batch = settings_.batch > 0 ? settings_.batch : 1;
  const uint64_t total_lines = std::max<uint64_t>(word_count_ / WORDS_PER_LINE, 1);
  // As the queries' rings (scale/threaded_series.h): the reads the last
  // repetition's fastest thread made, a quarter more, at most the ring.
  const uint64_t ring_batches = std::max<uint64_t>((ring_ + batch - 1) / batch, 1);
  uint64_t batches = std::max<uint64_t>(ring_batches / threads, 1);
  if (series.last_thread_ns > 0) {
    const double span = static_cast<double>(settings_.repetition_ns() + settings_.untimed_ns());
    batches = std::clamp<uint64_t>(static_cast<uint64_t>(1.25 * span / series.last_thread_ns / batch) + 1, 1,
                                   ring_batches);
  }
  std::vector<ThreadSpan> spans(threads);
  std::vector<uint64_t> sums(threads);
  run_.team->run(threads, [&](uint32_t t, StartLine& start) {
    std::vector<uint32_t>& ring = run_.scratch[t].indices;
    // Streams: every thread reads the whole array, batch lines at a time,
    // from its own place on (the first time t / T of the way in).
    const uint64_t step = std::min<uint64_t>(batch, total_lines);
    uint64_t at = series.next_line[t];  // a copy: the threads' places share a cache line
    if (!series.warmed_up) at = total_lines * t / threads;
    if (random) {
      ring.resize(batches * batch);
      for (uint32_t& i : ring) i = static_cast<uint32_t>(detail::below(splitmix(series.rng[t]), word_count_));
    }
    uint64_t sum = 0, cursor = 0;
    // Batches from the cursor (random) or from the stream's place on,
    // until deadline; the reads (random) or lines (streams) before it.
    auto read_until = [&](uint64_t from, uint64_t to) {
      double done = 0;
      uint64_t begun = detail::now_ns(), ended = begun;
      do {
        uint32_t n = batch;
        if (random) {
          sum += read_at(words_, ring.data() + cursor * batch, batch);
          cursor = cursor + 1 == batches ? 0 : cursor + 1;
        } else {
          n = static_cast<uint32_t>(std::min(step, total_lines - at));
          const uint64_t word = at * WORDS_PER_LINE;
          sum += read_stream(words_ + word, std::min<uint64_t>(uint64_t{n} * WORDS_PER_LINE, word_count_ - word));
          at = at + n == total_lines ? 0 : at + n;
        }
        ended = detail::now_ns();
        done += queries_within(begun, ended, from, to, n);
        begun = ended;
      } while (ended < to);
      return done;
    };
    // The untimed quarter and the timed span after it, as the queries'.
    const uint64_t from = start.wait() + (series.warmed_up ? settings_.untimed_ns() : 0);
    spans[t] = {read_until(from, from + settings_.repetition_ns())};
    sums[t] = sum;
    series.next_line[t] = at;
  });
  for (const uint64_t s : sums) sink_ += s;
  const SpanFigures span = span_figures(settings_.repetition_ns(), spans);
  if (!span.thread_ns.empty()) series.last_thread_ns = *std::min_element(span.thread_ns.begin(), span.thread_ns.end());
  if (!series.warmed_up) {
    series.warmed_up = true;
    return 0;
  }
  series.rounds.push_back(span);
  return span.aggregate_ns;
}

double ThreadedFloor::median_ns(std::size_t index) const {
  std::vector<double> ns;
  for (const SpanFigures& r : series_[index].rounds) ns.push_back(r.aggregate_ns);
  return median_of(ns);
}

double ThreadedFloor::random_read_ns(uint32_t threads) const {
  for (std::size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i] == threads) return median_ns(2 * i);
  return 0;
}

double ThreadedFloor::stream_line_ns(uint32_t threads) const {
  for (std::size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i] == threads) return median_ns(2 * i + 1);
  return 0;
}

}  // namespace filter_bench::scale
