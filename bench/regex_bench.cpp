// Regex matcher speed on the real-text corpus of over 1 GiB (bench/corpus.sh): every match of
// seven expressions found with find_regex over the corpus in memory (one window, the whole
// file), compared in the same run with grep -E -c and rg -c -j1 on the same file (-i for the
// caseless one). The matching lines are counted too, so the counts can be compared.
// Run: build/<dir>/bench/regex_bench [--benchmark_...]; SVL_CORPUS names another corpus.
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
#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "tests/messages.h"
#include "tests/search/folding.h"

extern char** environ;

namespace {

Corpus corpus;

struct BenchCase {
  const char* pattern;  // the same text for all three
  bool caseless;
  bool literal_anchor;  // the program scans for a literal (the 1.5x goal applies)
  double best[3] = {0, 0, 0};
  long count[3] = {0, 0, 0};  // find_regex: matching lines; grep, rg: their -c
  long matches = 0;           // find_regex: every match
};

enum { WAY_FIND_REGEX, WAY_GREP, WAY_RG };
const char* const kWayNames[] = {"find_regex", "grep -E -c", "rg -c -j1"};

BenchCase cases[] = {
    {"\\w+ing\\b", false, true},   {"[A-Z][a-z]+ [A-Z][a-z]+", false, false},
    {"^#include", false, true},    {"(foo|bar)baz", false, true},
    {"error", true, true},         {"[0-9]{4}-[0-9]{2}-[0-9]{2}", false, false},
    {"[a-z]+ing\\b", false, true},
};

long count_find_regex(BenchCase& c) {
  std::string text = c.pattern;
  RegexProgram p;
  if (compile_regex(test_messages(), &p, text.data(), case_tables_for(c.caseless)) < 0) return -1;
  const unsigned char* end = corpus.text + corpus.size;
  RegexContext cx;
  set_regex_window(&cx, corpus.text, end, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
  RegexSearch* search = new_regex_search(&p);
  long lines = 0, matches = 0;
  const unsigned char* next_line = corpus.text;  // matches before it are on a counted line
  for (const unsigned char* from = corpus.text; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = find_regex(&cx, search, from, &len);
    if (m > end) break;
    matches++;
    if (m >= next_line) {
      lines++;
      const void* nl = std::memchr(m, '\n', static_cast<size_t>(end - m));
      next_line = nl ? static_cast<const unsigned char*>(nl) + 1 : end + 1;
    }
    from = m + (len > 0 ? len : 1);
  }
  free_regex_search(search);
  free_regex_program(&p);
  c.matches = matches;
  return lines;
}

// Runs a line filter on the corpus file and returns the count it prints (-1 on failure).
long count_tool(const BenchCase& c, int way) {
  const char* argv[9];
  int n = 0;
  argv[n++] = way == WAY_GREP ? "grep" : "rg";
  argv[n++] = way == WAY_GREP ? "-E" : "-j1";
  argv[n++] = "-c";
  if (c.caseless) argv[n++] = "-i";
  argv[n++] = "--";
  argv[n++] = c.pattern;
  argv[n++] = corpus.path.c_str();
  argv[n] = nullptr;
  return count_printed_by(argv);
}

void run_way(benchmark::State& state, BenchCase* c, int way) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    long n = way == WAY_FIND_REGEX ? count_find_regex(*c) : count_tool(*c, way);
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
  std::printf("\ncorpus %s, %.1f MiB; best of the iterations\n", corpus.path.c_str(),
              static_cast<double>(corpus.size) / (1 << 20));
  std::printf("%-28s %-12s %10s %10s %9s %14s\n", "expression", "contender", "lines", "seconds",
              "GiB/s", "ratio to grep");
  for (const BenchCase& c : cases) {
    for (int way = 0; way < 3; way++) {
      if (c.best[way] == 0) continue;
      std::printf("%-28s %-12s %10ld %10.3f %9.2f %14.2f\n",
                  (std::string(c.pattern) + (c.caseless ? " (-i)" : "")).c_str(), kWayNames[way],
                  c.count[way], c.best[way],
                  static_cast<double>(corpus.size) / (1 << 30) / c.best[way],
                  c.best[way] / c.best[WAY_GREP]);
    }
    std::printf("%-28s find_regex matches: %ld; literal anchor: %s\n", "", c.matches,
                c.literal_anchor ? "yes (goal: within 1.5x of grep)" : "no");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // grep's byte-oriented fast path, as a user searching such files would set it.
  setenv("LC_ALL", "C", 1);
  if (!load_corpus(&corpus, "regex_bench")) return 1;
  for (BenchCase& c : cases) {
    for (int way = 0; way < 3; way++) {
      std::string name = std::string(c.pattern) + "/" + kWayNames[way];
      benchmark::RegisterBenchmark(name.c_str(), run_way, &c, way)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  std::free(corpus.text);
  return 0;
}
