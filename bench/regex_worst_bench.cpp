// The costliest expressions found for the regex matcher (nested repeats, alternations of
// overlapping branches, runs that give back byte by byte at many candidates), each timed on
// one line of growing length up to 1 MiB; a size is skipped once the previous one took over
// five seconds, and the growth factor shows the order (per x4: x4 linear, x16 quadratic).
// Run: build/<dir>/bench/regex_worst_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/common.h"
#include "search/rxcompile.h"
#include "search/rxfind.h"

namespace {

struct Worst {
  const char* pattern;
  const char* why;
  std::string (*line)(size_t n);
  size_t first = 1024;  // the shortest line; exponential cases start small and double
  size_t step = 4;
  size_t last = size_t{1} << 20;
};

std::string x_then_a(size_t n) {
  std::string s(n, 'a');
  s[0] = 'x';
  return s;
}
std::string many_b(size_t n) {
  return std::string(n, 'b');
}
std::string words(size_t n) {
  std::string s = "x";
  while (s.size() < n) s += "word ";
  s.resize(n);
  return s;
}
std::string ab_pairs(size_t n) {
  std::string s;
  while (s.size() < n) s += "ab";
  s.resize(n);
  return s;
}

const Worst kWorst[] = {
    {"x(a|aa)*y", "overlapping alternatives under *, no y", x_then_a},
    {"x(a|a)*y", "identical alternatives under *, no y", x_then_a},
    {"x(a*)*y", "nested repeats, no y", x_then_a},
    {"x(a+)+y", "nested repeats, no y", x_then_a},
    {"x(\\w+\\s?)*y", "words, nested repeats, no y", words},
    {"x(a*)*\\1y", "nested repeats and a backreference (no shortcut), no y", x_then_a, 4, 2, 24},
    {"b.*c", "every b a candidate, .* gives back to it, no c", many_b},
    {"(a|ab)(c|bcd)(d*)", "alternation block and groups on a line without c", ab_pairs},
};

double time_once(RegexProgram* p, const std::string& line, long* found) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* end = t + line.size();
  set_regex_window(t, end, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  for (const unsigned char* from = t; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = find_regex(p, from, &len);
    if (m > end) break;
    n++;
    from = m + (len > 0 ? len : 1);
  }
  *found = n;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("%-22s %9s %10s %8s %7s  %s\n", "expression", "bytes", "seconds", "growth", "found",
              "case");
  for (const Worst& w : kWorst) {
    std::string text = w.pattern;
    RegexProgram p;
    if (compile_regex(&p, text.data()) < 0) continue;
    double last = 0;
    for (size_t n = w.first; n <= w.last;
         n = n * w.step > w.last && n < w.last ? w.last : n * w.step) {
      if (last > 5.0) {
        std::printf("%-22s %9zu %10s %8s %7s  %s\n", w.pattern, n, "skipped", "", "", w.why);
        continue;
      }
      std::string line = w.line(n);
      long found = 0;
      double t = time_once(&p, line, &found);
      char growth[16] = "";
      if (last > 0) std::snprintf(growth, sizeof growth, "x%.1f", t / last);
      std::printf("%-22s %9zu %10.4f %8s %7ld  %s\n", w.pattern, n, t, growth, found, w.why);
      std::fflush(stdout);
      last = t;
    }
    free_regex_program(&p);
  }
  benchmark::Shutdown();
  return 0;
}
