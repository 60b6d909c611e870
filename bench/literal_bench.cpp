// Literal matcher speed on a real-text corpus of over 1 GiB (bench/corpus.sh): occurrences
// of a rare word, a common word, a two-byte string with a rare byte and a caseless word,
// counted with find_literal over the corpus in memory, compared in the same run with
// memmem over the same memory and with grep -F -c (-i) on the same file.
// Run: build/<dir>/bench/literal_bench [--benchmark_...]; SVL_CORPUS names another corpus.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/common.h"
#include "bench/corpus.h"
#include "search/literal.h"
#include "tests/search/folding.h"

extern char** environ;

namespace {

Corpus corpus;

struct BenchCase {
  const char* label;
  const char* pattern;  // as typed; folded before use when caseless
  bool caseless;
  // Best time of each contender in seconds (0 = not run), and what each counted.
  double best[3] = {0, 0, 0};
  long count[3] = {0, 0, 0};
};

enum { WAY_FIND_LITERAL, WAY_MEMMEM, WAY_GREP };
const char* const kWayNames[] = {"find_literal", "memmem", "grep -F -c"};

BenchCase cases[] = {
    {"rare word", "quaternion", false},
    {"common word", "the", false},
    {"2 bytes, rare byte", "%s", false},
    {"caseless word", "error", true},
};

long count_find_literal(const BenchCase& c) {
  std::string pattern = c.pattern;
  const CaseTables& cases = case_tables_for(c.caseless);
  for (char& ch : pattern) ch = static_cast<char>(cases.fold[static_cast<unsigned char>(ch)]);
  LiteralPattern lp;
  prepare_literal(&lp, reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(),
                  cases);
  const unsigned char* limit = corpus.text + corpus.size;
  long n = 0;
  for (const unsigned char* p = corpus.text;; p++) {
    p = find_literal(&lp, p, limit);
    if (p > limit) break;
    n++;
  }
  free_literal(&lp);
  return n;
}

long count_memmem(const BenchCase& c) {
  size_t m = std::strlen(c.pattern);
  const unsigned char* limit = corpus.text + corpus.size;
  long n = 0;
  for (const unsigned char* p = corpus.text;; p++) {
    p = static_cast<const unsigned char*>(memmem(p, static_cast<size_t>(limit - p), c.pattern, m));
    if (p == nullptr) break;
    n++;
  }
  return n;
}

// Runs grep on the corpus file and returns the line count it prints (-1 on failure).
long count_grep(const BenchCase& c) {
  std::vector<const char*> argv = {"grep", "-F", "-c"};
  if (c.caseless) argv.push_back("-i");
  argv.insert(argv.end(), {"--", c.pattern, corpus.path.c_str(), nullptr});
  return count_printed_by(argv.data());
}

void run_way(benchmark::State& state, BenchCase* c, int way) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    long n = way == WAY_FIND_LITERAL ? count_find_literal(*c)
             : way == WAY_MEMMEM     ? count_memmem(*c)
                                     : count_grep(*c);
    double t = seconds_since(start);
    benchmark::DoNotOptimize(n);
    state.SetIterationTime(t);
    c->count[way] = n;
    if (c->best[way] == 0 || t < c->best[way]) c->best[way] = t;
  }
  state.counters["count"] = static_cast<double>(c->count[way]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(corpus.size));
}

void print_summary() {
  std::printf("\ncorpus %s, %.1f MiB; best of the iterations (GiB/s = corpus size / time)\n",
              corpus.path.c_str(), static_cast<double>(corpus.size) / (1 << 20));
  std::printf("%-20s %-12s %10s %12s %8s\n", "case", "contender", "count", "seconds", "GiB/s");
  for (const BenchCase& c : cases) {
    for (int way = 0; way < 3; way++) {
      if (c.best[way] == 0) continue;
      std::printf("%-20s %-12s %10ld %12.4f %8.2f\n", c.label,
                  way == WAY_GREP && c.caseless ? "grep -F -i -c" : kWayNames[way], c.count[way],
                  c.best[way], static_cast<double>(corpus.size) / (1 << 30) / c.best[way]);
    }
    if (c.best[WAY_GREP] > 0)
      std::printf("%-20s grep time / find_literal time = %.2f\n", "",
                  c.best[WAY_GREP] / c.best[WAY_FIND_LITERAL]);
    if (c.best[WAY_MEMMEM] > 0) {
      std::printf("%-20s memmem time / find_literal time = %.2f\n", "",
                  c.best[WAY_MEMMEM] / c.best[WAY_FIND_LITERAL]);
      if (c.count[WAY_MEMMEM] != c.count[WAY_FIND_LITERAL])
        std::printf("%-20s COUNTS DIFFER\n", "");
    }
  }
  std::printf("(grep counts lines that hold a match; the others count occurrences)\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!load_corpus(&corpus, "literal_bench")) return 1;
  for (BenchCase& c : cases) {
    for (int way = 0; way < 3; way++) {
      if (way == WAY_MEMMEM && c.caseless) continue;  // memmem has no caseless form
      std::string name = std::string(c.label) + "/" + kWayNames[way];
      benchmark::RegisterBenchmark(name.c_str(), run_way, &c, way)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(5);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  std::free(corpus.text);
  return 0;
}
