// The costliest expressions found for the regex matcher (nested repeats, alternations of
// overlapping branches, runs that give back byte by byte at many candidates), each timed on
// one line of growing length up to 1 MiB; a size is skipped once the previous one took over
// five seconds, and the growth factor shows the order (per x4: x4 linear, x16 quadratic).
// A second table times the user-facing rows on 1 MiB lines against grep -E -c on the same
// bytes (LC_ALL=C), a third the compile time of very long expressions, and a fourth the
// searches of line output, which go on after a match it does not replace from the match's
// start + 1, passing over matches that end no later than that one.
// Run: build/<dir>/bench/regex_worst_bench [--peers | --compile | --line-output]
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/common.h"
#include "bench/corpus.h"
#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "tests/messages.h"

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

std::string a_run(size_t n) {
  return std::string(n, 'a');
}
std::string plain_words(size_t n) {
  std::string s;
  while (s.size() < n) s += "word ";
  s.resize(n);
  return s;
}

// Rows compared with grep: the line grows up to 1 MiB, a size is skipped once the previous
// took over five seconds.
struct PeerRow {
  const char* pattern;
  std::string (*line)(size_t n);
};
const PeerRow kPeerRows[] = {
    {"b.*c", many_b},    {"x(a*)*y", x_then_a},         {"x(a+)+y", x_then_a},
    {"(a|aa)*c", a_run}, {"(\\w+\\s?)*y", plain_words},
};

// Expressions made by repeating a piece, for the compile-time table; a piece with %d is
// numbered and the copies are alternatives (w0|w1|...).
struct CompileRow {
  const char* piece;
  size_t copies;
};
const CompileRow kCompileRows[] = {
    {"a*", 8000},      {"a*", 100000},    {"(a|b)", 100000}, {"ab", 100000},  {"[ab]+", 40000},
    {"a{1,2}", 20000}, {"a{1,2}", 80000}, {"w%d", 25000},    {"w%d", 100000}, {"w%d", 200000},
};

// Rows of the line-output table: the expression, the line, its length.
struct AgainRow {
  const char* pattern;
  std::string (*line)(size_t n);
  size_t bytes;
};
std::string a_run_c(size_t n) {
  return std::string(n, 'a') + "c";
}
// A line of a file: the match as long as the line leaves the line feed after it.
std::string a_run_lf(size_t n) {
  return std::string(n, 'a') + "\n";
}
std::string random_c(size_t n) {
  std::string s(n, ' ');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(' ' + (x >> 16) % 94);
    if (c == 'c') c = 'd';
  }
  return s + "c";
}
// The same random line with its c's left in (about one byte in 94): every c is a candidate
// whose backward side reaches back to the match before it.
std::string random_with_c(size_t n) {
  std::string s(n, ' ');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(' ' + (x >> 16) % 94);
  }
  return s + "c";
}
std::string xc_pairs(size_t n) {
  std::string s;
  while (s.size() < n) s += "xc";
  return s;
}
const AgainRow kAgainRows[] = {
    {"a*c", a_run_c, 400000},
    {".*c", random_c, 1000000},
    {"(a)*c", a_run_c, 40000},
    {"(a|b)*c", a_run_c, 40000},
    {"\\w+c", a_run_c, 400000},
    {"(a{1000}){1000}", a_run, 1000000},
    {"(a{1000}){1000}", a_run_lf, 1000000},
    {".*c", random_with_c, 1000000},
    {"\\w+c", xc_pairs, 1000000},
    {"a*c", a_run_c, 10000000},
    {".*c", random_c, 10000000},
    {".*c", random_with_c, 10000000},
    {"\\w+c", xc_pairs, 10000000},
};

// Every search over one line, timed. Plain: each search starts after the previous match.
// Line output: after each match the next search starts one byte after the match's start and
// passes over matches that end no later than it.
double time_searches(RegexProgram* p, const std::string& line, long* found,
                     bool line_output = false) {
  const unsigned char* t = reinterpret_cast<const unsigned char*>(line.data());
  const unsigned char* end = t + line.size();
  RegexContext cx;
  set_regex_window(&cx, t, end, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
  RegexSearch* search = new_regex_search(p);
  auto start = std::chrono::steady_clock::now();
  long n = 0;
  const unsigned char* after = nullptr;
  for (const unsigned char* from = t; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = line_output ? find_regex_ending_after(&cx, search, from, after, &len)
                                         : find_regex(&cx, search, from, &len);
    if (m > end) break;
    n++;
    after = m + len;
    from = line_output ? m + 1 : m + (len > 0 ? len : 1);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *found = n;
  free_regex_search(search);
  return seconds;
}

double time_grep(const char* pattern, const std::string& line, long* count) {
  char path[] = "/tmp/svl-worst-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  double best = -1;
  for (int i = 0; written && i < 3; i++) {
    const char* argv[] = {"grep", "-E", "-c", "--", pattern, path, nullptr};
    auto start = std::chrono::steady_clock::now();
    *count = count_printed_by(argv);
    double t = seconds_since(start);
    if (best < 0 || t < best) best = t;
  }
  unlink(path);
  return best;
}

void peer_table() {
  std::printf("\n%-16s %9s %12s %7s %12s %7s %9s\n", "expression", "bytes", "find_regex s", "found",
              "grep -E -c s", "count", "ratio");
  for (const PeerRow& r : kPeerRows) {
    std::string text = r.pattern;
    RegexProgram p;
    if (compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT) < 0) continue;
    double last = 0;
    for (size_t n = 16384; n <= (size_t{1} << 20); n *= 4) {
      if (last > 5.0) {
        std::printf("%-16s %9zu %12s\n", r.pattern, n, "skipped");
        continue;
      }
      std::string line = r.line(n);
      long found = 0, count = 0;
      double t = time_searches(&p, line, &found);
      for (int i = 0; i < 2 && t < 1.0; i++) {
        double again = time_searches(&p, line, &found);
        if (again < t) t = again;
      }
      double g = time_grep(r.pattern, line, &count);
      std::printf("%-16s %9zu %12.4f %7ld %12.4f %7ld %9.2f\n", r.pattern, n, t, found, g, count,
                  g > 0 ? t / g : 0.0);
      std::fflush(stdout);
      last = t;
    }
    free_regex_program(&p);
  }
}

void again_table() {
  std::printf("\n%-16s %9s %12s %7s %12s %7s %9s\n", "line output", "bytes", "searches s", "found",
              "grep -E -c s", "count", "ratio");
  for (const AgainRow& r : kAgainRows) {
    std::string text = r.pattern;
    RegexProgram p;
    if (compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT) < 0) continue;
    std::string line = r.line(r.bytes);
    long found = 0, count = 0;
    double t = time_searches(&p, line, &found, true);
    double g = r.bytes >= 10000000 ? time_grep(r.pattern, line, &count) : -1;
    if (g >= 0)
      std::printf("%-16s %9zu %12.4f %7ld %12.4f %7ld %9.2f\n", r.pattern, line.size(), t, found, g,
                  count, g > 0 ? t / g : 0.0);
    else
      std::printf("%-16s %9zu %12.4f %7ld\n", r.pattern, line.size(), t, found);
    std::fflush(stdout);
    free_regex_program(&p);
  }
}

void compile_table() {
  std::printf("\n%-10s %8s %9s %10s\n", "piece", "copies", "bytes", "compile s");
  double last_of_piece = 0;
  const char* last_piece = "";
  for (const CompileRow& r : kCompileRows) {
    if (std::string(last_piece) != r.piece) last_of_piece = 0;
    last_piece = r.piece;
    std::string text;
    bool numbered = std::string(r.piece).find("%d") != std::string::npos;
    for (size_t i = 0; i < r.copies; i++) {
      if (!numbered) {
        text += r.piece;
        continue;
      }
      char word[32];
      std::snprintf(word, sizeof word, r.piece, static_cast<int>(i));
      if (i > 0) text += '|';
      text += word;
    }
    size_t bytes = text.size();
    if (last_of_piece > 5.0) {
      std::printf("%-10s %8zu %9zu %10s\n", r.piece, r.copies, bytes, "skipped");
      continue;
    }
    RegexProgram p;
    auto start = std::chrono::steady_clock::now();
    int32_t rc = compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT);
    double t = seconds_since(start);
    if (rc >= 0) free_regex_program(&p);
    std::printf("%-10s %8zu %9zu %10.4f%s\n", r.piece, r.copies, bytes, t,
                rc < 0 ? " (error)" : "");
    std::fflush(stdout);
    last_of_piece = t;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // grep's byte-oriented fast path, as a user searching such files would set it.
  setenv("LC_ALL", "C", 1);
  bool only_peers = argc > 1 && std::string(argv[1]) == "--peers";
  bool only_compile = argc > 1 && std::string(argv[1]) == "--compile";
  bool only_again = argc > 1 && std::string(argv[1]) == "--line-output";
  if (!only_compile && !only_again) peer_table();
  if (!only_peers && !only_again) compile_table();
  if (!only_peers && !only_compile) again_table();
  if (only_peers || only_compile || only_again) {
    benchmark::Shutdown();
    return 0;
  }
  std::printf("%-22s %9s %10s %8s %7s  %s\n", "expression", "bytes", "seconds", "growth", "found",
              "case");
  for (const Worst& w : kWorst) {
    std::string text = w.pattern;
    RegexProgram p;
    if (compile_regex(test_messages(), &p, text.data(), CASE_TABLES_EXACT) < 0) continue;
    double last = 0;
    for (size_t n = w.first; n <= w.last;
         n = n * w.step > w.last && n < w.last ? w.last : n * w.step) {
      if (last > 5.0) {
        std::printf("%-22s %9zu %10s %8s %7s  %s\n", w.pattern, n, "skipped", "", "", w.why);
        continue;
      }
      std::string line = w.line(n);
      long found = 0;
      double t = time_searches(&p, line, &found);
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
