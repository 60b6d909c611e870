// What the kernel's copy of a file into memory costs, by where the reads land: the corpus
// (bench/corpus.sh) read start to end with read() of a given size into a ring of a given
// size. A ring much larger than the caches (as the file buffer's recycled blocks are) makes
// every read write to cold memory; a small ring keeps the destination in cache.
// Run: build/<dir>/bench/readcopy_bench; SVL_CORPUS names another corpus.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/corpus.h"

namespace {

const std::string& corpus() {
  static const std::string path = corpus_path();
  return path;
}

// range(0): ring size in KiB, range(1): read size in KiB, range(2): bytes the ring starts
// after a page boundary (what malloc gives a large block is 16 bytes off).
void BM_ReadIntoRing(benchmark::State& state) {
  size_t ring = static_cast<size_t>(state.range(0)) * 1024;
  size_t read_size = static_cast<size_t>(state.range(1)) * 1024;
  size_t skew = static_cast<size_t>(state.range(2));
  auto* area = static_cast<unsigned char*>(std::aligned_alloc(4096, ring + 4096));
  std::memset(area, 1, ring + 4096);  // touched, so no page faults are timed
  unsigned char* buf = area + skew;
  int64_t total = 0;
  for (auto _ : state) {
    int fd = open(corpus().c_str(), O_RDONLY);
    if (fd < 0) {
      state.SkipWithError("no corpus");
      return;
    }
    size_t pos = 0;
    unsigned sum = 0;
    for (;;) {
      if (pos + read_size > ring) pos = 0;
      ssize_t n = read(fd, buf + pos, read_size);
      if (n <= 0) break;
      sum += buf[pos];
      pos += static_cast<size_t>(n);
      total += n;
    }
    benchmark::DoNotOptimize(sum);
    close(fd);
  }
  std::free(area);
  state.SetBytesProcessed(total);
}

// 68 MiB is what the buffer's 264 KiB blocks add up to on a large file; 528 KiB is two blocks.
BENCHMARK(BM_ReadIntoRing)
    ->Args({264 * 257, 16, 0})
    ->Args({264 * 257, 16, 16})
    ->Args({264 * 257, 64, 0})
    ->Args({264 * 257, 64, 16})
    ->Args({264 * 257, 256, 0})
    ->Args({528, 16, 0})
    ->Args({528, 16, 16})
    ->Args({528, 64, 0})
    ->Args({528, 64, 16})
    ->Args({528, 256, 0})
    ->Args({96, 96, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
