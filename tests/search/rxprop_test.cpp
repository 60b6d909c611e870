// Property tests of the regex engine against the reference matcher of rxref.h: random
// expressions of the dialect and random short texts, case tables on and off, random
// windows (cut starts with the real byte before them, ends inside or at the file end).
// Every case runs with the memo of failed states on and off: both must agree with the
// reference and give exactly the same match, span and captures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "tests/messages.h"
#include "tests/search/folding.h"
#include "tests/search/rxref.h"

namespace {

struct Outcome {
  int failures = 0;
  int matched = 0;
  int cases = 0;
  int agreed[2] = {0, 0};  // memo off, memo on: cases that agree with the reference
};

// What one search gave: start offset (-1 for none), length and every capture.
struct Found {
  int start = -1;
  int32_t len = 0;
  std::vector<std::pair<long, int32_t>> captures;
  bool operator==(const Found&) const = default;
};

// One random case; returns an empty string when every property holds.
std::string run_case(uint32_t seed, bool folding, Outcome* out, int nesting = 0) {
  rxref::Gen gen(seed);
  gen.folding = folding;
  gen.force_nesting = nesting;
  rxref::Expr x = gen.expr();
  std::string text = gen.text(gen.max_nesting >= 2 ? 6 : 12);
  std::string full = text;
  int cut = gen.pick(static_cast<int>(text.size()) + 1);
  bool at_end = gen.pick(4) != 0;
  int n = static_cast<int>(text.size()) - cut;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(full.data()) + cut;
  rxref::Ctx ctx{
      t,           n, cut == 0, at_end, cut > 0 ? static_cast<unsigned char>(full[cut - 1]) : -1,
      &gen.cases()};
  int from = gen.pick(n + 1);

  std::string pattern = x.text;
  char where[512];
  std::snprintf(where, sizeof where,
                "seed=%u folding=%d pattern=/%s/ text=\"%s\" cut=%d from=%d at_end=%d", seed,
                folding, pattern.c_str(), text.c_str(), cut, from, at_end);
  if (std::getenv("RXPROP_TRACE")) std::fprintf(stderr, "%s\n", where);

  rxref::Matcher ref{ctx, {}};
  std::vector<std::vector<bool>> ends(n + 1);
  bool any = false;
  for (int s = from; s <= n; s++) {
    ends[s] = ref.ends(x, s);
    for (bool e : ends[s]) any = any || e;
  }
  Found found[2];
  std::string problem;
  for (int memo = 0; memo < 2 && problem.empty(); memo++) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    RegexProgram prog;
    int32_t max_len = compile_regex(test_messages(), &prog, buffer.data(), gen.cases());
    if (max_len < 0) return std::string("did not compile: ") + where;
    RegexContext cx;
    cx.memo = memo != 0;
    set_regex_window(
        &cx, t, t + n,
        (cut == 0 ? RX_WINDOW_AT_FILE_START : 0) | (at_end ? RX_WINDOW_AT_FILE_END : 0),
        ctx.before);
    RegexSearch* search = new_regex_search(&prog);
    int32_t len = -7;
    const unsigned char* m = find_regex(&cx, search, t + from, &len);
    if (m > t + n) {
      if (any) problem = "missed a match";
    } else {
      int b = static_cast<int>(m - t), f = b + len;
      found[memo].start = b;
      found[memo].len = len;
      if (!any)
        problem = "reported a match where there is none";
      else if (b < from || f > n || len < 0)
        problem = "span outside the window";
      else if (!ends[b][f])
        problem =
            "span does not match the expression: " + std::to_string(b) + "+" + std::to_string(len);
      for (int g = 1; g <= prog.group_count && problem.empty(); g++) {
        int32_t gl;
        const unsigned char* c = get_capture(search, g, &gl);
        found[memo].captures.emplace_back(c ? static_cast<long>(c - t) : -1, gl);
        if (c && (c < m || c + gl > m + len))
          problem = "capture " + std::to_string(g) + " outside the span";
        if (!c && gl != 0) problem = "null capture with a length";
      }
    }
    free_regex_search(search);
    free_regex_program(&prog);
    if (problem.empty())
      out->agreed[memo]++;
    else
      problem = std::string(memo ? "memo on: " : "memo off: ") + problem;
  }
  if (problem.empty() && !(found[0] == found[1]))
    problem = "memo on and off differ: " + std::to_string(found[1].start) + "+" +
              std::to_string(found[1].len) + " against " + std::to_string(found[0].start) + "+" +
              std::to_string(found[0].len) + " (or their captures)";
  out->cases++;
  if (found[1].start >= 0) out->matched++;
  if (problem.empty()) return problem;
  return problem + ": " + where;
}

// Under AddressSanitizer the nested cases run about 25 times slower; a sixth of them keeps
// that build well inside the test timeout (RXPROP_CASES still sets the count exactly).
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t DEFAULT_CASES = 1000;
#else
constexpr uint32_t DEFAULT_CASES = 6000;
#endif

uint32_t cases_per_mode() {
  const char* env = std::getenv("RXPROP_CASES");
  return env ? static_cast<uint32_t>(std::atoi(env)) : DEFAULT_CASES;
}

// Runs `count` cases in each folding mode, case i from seed base + i * step + folding +
// extra, and checks that every case agreed with the reference, memo on and off.
void run_property(const char* label, uint32_t base, uint32_t step, uint32_t count, int extra,
                  int nesting) {
  Outcome o;
  for (int folding = 0; folding < 2; folding++) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t seed = base + i * step + static_cast<uint32_t>(folding + extra);
      std::string p = run_case(seed, folding != 0, &o, nesting);
      if (!p.empty()) {
        ADD_FAILURE() << p;
        if (++o.failures > 20) break;
      }
    }
  }
  // The table of random cases must actually exercise matches.
  EXPECT_GT(o.matched, o.cases / 5);
  EXPECT_EQ(o.agreed[0], o.cases);
  EXPECT_EQ(o.agreed[1], o.cases);
  std::printf("%s: cases %d, with a match: %d; agree with the reference: memo off %d, memo on %d\n",
              label, o.cases, o.matched, o.agreed[0], o.agreed[1]);
}

TEST(RegexProperty, AgreesWithReferenceMatcher) {
  run_property("regex property", 20261222, 7919, cases_per_mode(), 0, 0);
}

// Repeats nested two and three deep, where the memo has the most to skip.
TEST(RegexProperty, NestedRepeatsAgreeWithReferenceMatcher) {
  for (int nesting = 2; nesting <= 3; nesting++) {
    SCOPED_TRACE(nesting);
    const std::string label = "nested " + std::to_string(nesting) + " deep";
    run_property(label.c_str(), 5150000u, 6151u, cases_per_mode() / 2, 2 * nesting, nesting);
  }
}

// Later calls in the same window (as the scanner makes them, each from past the previous
// match) keep every property: alternation blocks resume from what they kept.
TEST(RegexProperty, SuccessiveCallsInOneWindow) {
  int failures = 0, calls = 0;
  for (int folding = 0; folding < 2 && failures < 10; folding++) {
    for (uint32_t i = 0; i < cases_per_mode() / 6 && failures < 10; i++) {
      uint32_t seed = 777000u + i * 104729u + static_cast<uint32_t>(folding);
      rxref::Gen gen(seed);
      gen.folding = folding != 0;
      rxref::Expr x = gen.expr();
      std::string text = gen.text(gen.max_nesting >= 2 ? 6 : 14);
      std::vector<std::pair<int, int32_t>> seen[2];
      for (int memo = 0; memo < 2; memo++) {
        RegexContext cx;
        cx.memo = memo != 0;
        std::vector<char> buffer(x.text.begin(), x.text.end());
        buffer.push_back('\0');
        RegexProgram prog;
        if (compile_regex(test_messages(), &prog, buffer.data(), gen.cases()) < 0) {
          ADD_FAILURE() << "did not compile: " << x.text;
          failures++;
          continue;
        }
        const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
        int n = static_cast<int>(text.size());
        rxref::Ctx ctx{t, n, true, true, -1, &gen.cases()};
        set_regex_window(&cx, t, t + n, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
        RegexSearch* search = new_regex_search(&prog);
        for (int from = 0; from <= n;) {
          calls++;
          rxref::Matcher ref{ctx, {}};
          bool any = false;
          std::vector<std::vector<bool>> ends(n + 1);
          for (int st = from; st <= n; st++) {
            ends[st] = ref.ends(x, st);
            for (bool e : ends[st]) any = any || e;
          }
          int32_t len = 0;
          const unsigned char* m = find_regex(&cx, search, t + from, &len);
          std::string problem;
          int b = static_cast<int>(m - t);
          if (m > t + n) {
            if (any) problem = "missed a match";
          } else if (b < from || b + len > n) {
            problem = "span outside the window or before from";
          } else if (!ends[b][b + len]) {
            problem = "span does not match the expression";
          }
          if (!problem.empty()) {
            ADD_FAILURE() << problem << ": seed=" << seed << " folding=" << folding << " pattern=/"
                          << x.text << "/ text=\"" << text << "\" from=" << from;
            failures++;
            break;
          }
          if (m > t + n) break;
          seen[memo].emplace_back(b, len);
          from = b + (len > 0 ? len : 1);
        }
        free_regex_search(search);
        free_regex_program(&prog);
      }
      if (seen[0] != seen[1]) {
        ADD_FAILURE() << "memo on and off find different matches: seed=" << seed << " pattern=/"
                      << x.text << "/ text=\"" << text << "\"";
        failures++;
      }
    }
  }
  std::printf("successive calls checked: %d\n", calls);
}

// On longer texts (too long for the reference) the memo has more to skip: every match of a
// scan through the window, its span and captures, are the same with the memo on and off.
TEST(RegexProperty, MemoChangesNoResultOnLongerTexts) {
  int compared = 0, matches = 0, failures = 0;
  for (uint32_t i = 0; i < cases_per_mode() / 6 && failures < 10; i++) {
    uint32_t seed = 4242000u + i * 7753u;
    rxref::Gen gen(seed);
    gen.force_nesting = static_cast<int>(i % 3);
    rxref::Expr x = gen.expr();
    // Without the memo nested repeats are exponential: shorter texts for them.
    std::string text = gen.text(gen.max_nesting >= 2 ? 10 : gen.max_nesting == 1 ? 20 : 40);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
    int n = static_cast<int>(text.size());
    std::vector<long> seen[2];
    if (std::getenv("RXPROP_TRACE"))
      std::fprintf(stderr, "seed=%u pattern=/%s/ text=\"%s\"\n", seed, x.text.c_str(),
                   text.c_str());
    for (int memo = 0; memo < 2; memo++) {
      if (std::getenv("RXPROP_TRACE")) std::fprintf(stderr, "memo %d\n", memo);
      std::vector<char> buffer(x.text.begin(), x.text.end());
      buffer.push_back('\0');
      RegexProgram prog;
      if (compile_regex(test_messages(), &prog, buffer.data(), CASE_TABLES_EXACT) < 0) break;
      RegexContext cx;
      cx.memo = memo != 0;
      set_regex_window(&cx, t, t + n, RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END, -1);
      RegexSearch* search = new_regex_search(&prog);
      for (int from = 0; from <= n;) {
        int32_t len = 0;
        const unsigned char* m = find_regex(&cx, search, t + from, &len);
        if (m > t + n) break;
        int b = static_cast<int>(m - t);
        seen[memo].push_back(b);
        seen[memo].push_back(len);
        for (int g = 1; g <= prog.group_count; g++) {
          int32_t gl;
          const unsigned char* c = get_capture(search, g, &gl);
          seen[memo].push_back(c ? c - t : -1);
          seen[memo].push_back(gl);
        }
        from = b + (len > 0 ? len : 1);
      }
      free_regex_search(search);
      free_regex_program(&prog);
    }
    compared++;
    matches += static_cast<int>(seen[1].size());
    if (seen[0] != seen[1]) {
      ADD_FAILURE() << "memo on and off differ: seed=" << seed << " pattern=/" << x.text
                    << "/ text=\"" << text << "\"";
      failures++;
    }
  }
  EXPECT_GT(matches, compared);
  std::printf("longer texts compared with the memo on and off: %d\n", compared);
}

}  // namespace
