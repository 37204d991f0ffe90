// Loading the key file: our loader in each parse mode the processor runs
// (token loop alone, chunk scanner in SSSE3 and AVX encodings), the parser
// alone on text already in memory, a loop of fscanf("%d") over the same
// file, and the bare cost of reading its bytes.
//
//   loader_bench [--benchmark_...] [KEY_FILE]
// Without KEY_FILE a file of 8,000,000 keys is generated in the temp folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/key_parser.h"
#include "driver/key_scan.h"
#include "bench/driver/fscanf_keys.h"
#include "driver/key_set.h"
#include "keygen/key_generator.h"

namespace keygen = filter_bench::keygen;

namespace filter_bench {

namespace {

std::string key_file;
std::unique_ptr<Key[]> keys(new Key[MAX_KEYS]);
constexpr std::size_t CHUNK = 1 << 20;

std::size_t file_size() {
  struct stat info {};
  ::stat(key_file.c_str(), &info);
  return static_cast<std::size_t>(info.st_size);
}

void BM_ReadBytesOnly(benchmark::State& state) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[CHUNK]);
  for (auto _ : state) {
    const int fd = ::open(key_file.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.get(), CHUNK)) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size()));
}

// The loader as filter_bench runs it (read_keys), in the given parse mode.
void BM_KeyParser(benchmark::State& state, key_scan::Mode mode) {
  if (!key_scan::runs(mode)) {
    state.SkipWithError("this processor lacks the mode");
    return;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[CHUNK]);
  uint32_t count = 0;
  for (auto _ : state) {
    const int fd = ::open(key_file.c_str(), O_RDONLY);
    count = read_keys(fd, buffer.get(), CHUNK, keys.get(), MAX_KEYS, nullptr, mode);
    ::close(fd);
    benchmark::DoNotOptimize(keys.get());
  }
  state.counters["keys"] = count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size()));
}

// The parser alone: the file's text already in memory, fed in pieces of the
// loader's read size.
void BM_ParseInMemory(benchmark::State& state, key_scan::Mode mode) {
  if (!key_scan::runs(mode)) {
    state.SkipWithError("this processor lacks the mode");
    return;
  }
  std::string text(file_size(), '\0');
  {
    const int fd = ::open(key_file.c_str(), O_RDONLY);
    std::size_t at = 0;
    for (ssize_t got; at < text.size() && (got = ::read(fd, text.data() + at, text.size() - at)) > 0;)
      at += static_cast<std::size_t>(got);
    ::close(fd);
  }
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t count = 0;
  for (auto _ : state) {
    KeyParser parser(keys.get(), MAX_KEYS, nullptr, mode);
    for (std::size_t at = 0; at < text.size(); at += CHUNK)
      if (!parser.feed(data + at, std::min(CHUNK, text.size() - at))) break;
    parser.finish();
    count = parser.count();
    benchmark::DoNotOptimize(keys.get());
  }
  state.counters["keys"] = count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FscanfLoop(benchmark::State& state) {
  uint32_t count = 0;
  for (auto _ : state) {
    std::FILE* fin = std::fopen(key_file.c_str(), "r");
    count = fscanf_keys(fin, keys.get(), MAX_KEYS);
    std::fclose(fin);
    benchmark::DoNotOptimize(keys.get());
  }
  state.counters["keys"] = count;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size()));
}

BENCHMARK(BM_ReadBytesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyParser, tokens, key_scan::Mode::Tokens)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyParser, ssse3, key_scan::Mode::Ssse3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyParser, avx, key_scan::Mode::Avx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseInMemory, tokens, key_scan::Mode::Tokens)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseInMemory, ssse3, key_scan::Mode::Ssse3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseInMemory, avx, key_scan::Mode::Avx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FscanfLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace filter_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string generated;
  if (argc > 1) {
    filter_bench::key_file = argv[1];
  } else {
    generated = (std::filesystem::temp_directory_path() / "loader_bench_keys.txt").string();
    std::FILE* out = std::fopen(generated.c_str(), "wb");
    if (out == nullptr || !keygen::write_keys(out, keygen::DEFAULT_SEED, filter_bench::MAX_KEYS)) return 1;
    std::fclose(out);
    filter_bench::key_file = generated;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!generated.empty()) std::remove(generated.c_str());
  return 0;
}
