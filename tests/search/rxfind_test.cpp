// The regex matcher: a table of (expression, text, options) with the expected span and
// captures, each derived from the matching rules; absence of a match; the window edges
// (file start and end flags, the byte before a window that starts inside the file) with
// windows cut at every position of a short text.
#include "search/rxfind.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "search/rxcompile.h"
#include "search/rxstate.h"

#include "tests/messages.h"
#include "tests/search/folding.h"
namespace {

constexpr int WHOLE = RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END;

struct Match {
  int start = -1;  // -1: none
  int len = 0;
  std::vector<std::pair<int, int>> groups;  // start (-1 null), length
};

Match run(const char* pattern, const std::string& text, bool folding = false, int from = 0,
          int flags = WHOLE, int before = -1) {
  std::string buffer = pattern;
  RegexProgram p;
  Match m;
  if (compile_regex(test_messages(), &p, buffer.data(), case_tables_for(folding)) < 0) {
    m.start = -2;
    return m;
  }
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  RegexContext cx;
  set_regex_window(&cx, t, t + text.size(), flags, before);
  RegexSearch* s = new_regex_search(&p);
  int32_t len = 12345;
  const unsigned char* r = find_regex(&cx, s, t + from, &len);
  if (r <= t + text.size()) {
    m.start = static_cast<int>(r - t);
    m.len = len;
    for (int g = 1; g <= p.group_count; g++) {
      int32_t gl;
      const unsigned char* c = get_capture(s, g, &gl);
      m.groups.emplace_back(c ? static_cast<int>(c - t) : -1, gl);
    }
  } else {
    EXPECT_EQ(r, t + text.size() + 1);
    EXPECT_EQ(len, 12345);  // untouched without a match
  }
  free_regex_search(s);
  free_regex_program(&p);
  return m;
}

TEST(RegexFind, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool folding;
    int from;
    int start, len;
    std::vector<std::pair<int, int>> groups;
  };
  const Case kCases[] = {
      // The scan stops at the first x; the left side runs back to the line start.
      {".*x", "aaxbx", false, 0, 0, 3, {}},
      {".*x", "aaxbx", false, 3, 3, 2, {}},
      {".*x", "ab\ncx", false, 0, 3, 2, {}},
      // $ takes a carriage return before a line feed, and holds at the file end.
      {"x$", "x\n", false, 0, 0, 1, {}},
      {"x$", "x\r\n", false, 0, 0, 2, {}},
      {"x$", "ax", false, 0, 1, 1, {}},
      {"x$", "xa", false, 0, -1, 0, {}},
      {"^b", "a\nb", false, 0, 2, 1, {}},
      {"^", "abc", false, 0, 0, 0, {}},
      // Equal starts: the strictly longer end wins, then the earlier alternative.
      {"a|ab", "ab", false, 0, 0, 2, {}},
      {"ab|a", "ab", false, 0, 0, 2, {}},
      {"b|a", "ab", false, 0, 0, 1, {}},
      {"(a)|b", "b", false, 0, 0, 1, {{-1, 0}}},
      {"([a-z])\\1", "xaa", false, 0, 1, 2, {{1, 1}}},
      {"([a-z])\\1", "xAa", true, 0, 1, 2, {{1, 1}}},
      // Alternatives of a group that is not the anchor, in order, leftwards from c.
      {"(a|ab)c", "abc", false, 0, 0, 3, {{0, 2}}},
      {"[A]", "xa", true, 0, 1, 1, {}},
      {"\\l", "Aa", true, 0, 1, 1, {}},
      {"\\l", "A", true, 0, -1, 0, {}},
      {"\\x82", "a\x82", false, 0, 1, 1, {}},
      {"\\x82+", "a\x82\x82\x82", false, 0, 1, 3, {}},
      // Folding: the pattern is stored folded, an escape as written, both compare folded.
      {"ABC", "xaBc", true, 0, 1, 3, {}},
      {"\\x41b", "xAB", true, 0, 1, 2, {}},
      {"abc", "ABC", false, 0, -1, 0, {}},
      // Greedy runs, with and without giving back.
      {"a+", "baaa", false, 0, 1, 3, {}},
      {"x\\w*\\w", "xabc", false, 0, 0, 4, {}},
      {"\\w+ing\\b", "singing", false, 0, 0, 7, {}},
      {"[0-9]{4}-[0-9]{2}", "x12345-67", false, 0, 2, 7, {}},
      {"[0-9]{4}", "ab123", false, 0, -1, 0, {}},
      // Repeated groups: the last iteration's capture stands.
      {"(ab)+c", "xababc", false, 0, 1, 5, {{3, 2}}},
      {"b(|a)*c", "bac", false, 0, 0, 3, {{2, 0}}},
      {"(a|b){2,3}c", "ababc", false, 0, 1, 4, {{3, 1}}},
      {"(a*)*b", "aab", false, 0, 0, 3, {{2, 0}}},
      {"(a*)b\\1", "aaaba", false, 0, 2, 3, {{2, 1}}},
      // Words: the window edges count as non-word outside the file.
      {"\\bx\\b", "x xx x", false, 1, 5, 1, {}},
      {"\\Bb", "ab b", false, 0, 1, 1, {}},
      {"foo\\Z", "foo foo", false, 0, 4, 3, {}},
      {"\\Afoo", "foo foo", false, 1, -1, 0, {}},
      // A group that matches nothing: its capture is empty, not null.
      {"a()b", "ab", false, 0, 0, 2, {{1, 0}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    Match m = run(c.pattern, c.text, c.folding, c.from);
    ASSERT_NE(m.start, -2);
    EXPECT_EQ(m.start, c.start);
    if (c.start >= 0) {
      EXPECT_EQ(m.len, c.len);
      EXPECT_EQ(m.groups, c.groups);
    }
  }
}

TEST(RegexFind, CaptureOutsideRange) {
  std::string buffer = "(a)|b";
  RegexProgram p;
  ASSERT_GE(compile_regex(test_messages(), &p, buffer.data(), CASE_TABLES_EXACT), 0);
  RegexSearch* s = new_regex_search(&p);
  int32_t len = 0;
  EXPECT_EQ(get_capture(s, 2, &len), nullptr);
  EXPECT_EQ(len, -1);
  EXPECT_EQ(get_capture(s, 0, &len), nullptr);
  EXPECT_EQ(len, -1);
  free_regex_search(s);
  free_regex_program(&p);
}

TEST(RegexFind, WindowFlags) {
  // Not at the file end: $ and \Z do not hold at the window end, and a word there is not
  // known to end.
  EXPECT_EQ(run("x$", "ax", false, 0, RX_WINDOW_AT_FILE_START).start, -1);
  EXPECT_EQ(run("x\\b", "ax", false, 0, RX_WINDOW_AT_FILE_START).start, -1);
  EXPECT_EQ(run("x\\Z", "ax", false, 0, RX_WINDOW_AT_FILE_START).start, -1);
  // Not at the file start: \A never holds; ^ and \b look at the byte before the window.
  EXPECT_EQ(run("\\Ax", "x", false, 0, RX_WINDOW_AT_FILE_END, '\n').start, -1);
  EXPECT_EQ(run("^x", "x", false, 0, RX_WINDOW_AT_FILE_END, '\n').start, 0);
  EXPECT_EQ(run("^x", "x", false, 0, RX_WINDOW_AT_FILE_END, 'a').start, -1);
  EXPECT_EQ(run("\\bx", "x", false, 0, RX_WINDOW_AT_FILE_END, 'a').start, -1);
  EXPECT_EQ(run("\\Bx", "x", false, 0, RX_WINDOW_AT_FILE_END, 'a').start, 0);
  EXPECT_EQ(run("\\bx", "x", false, 0, RX_WINDOW_AT_FILE_END, ' ').start, 0);
  EXPECT_EQ(run("^", "", false, 0, WHOLE).start, 0);
}

// A window that starts inside the file sees the same matches as the whole text: ^, the
// line-start scan, \b and \B use the real byte before the window.
TEST(RegexFind, WindowsCutAtEveryPosition) {
  const std::string text = "ab cd\nef_g h\n\nij kl";
  const char* const kPatterns[] = {"^\\w+",   "^",    "\\b\\w", "\\B\\w",       "\\w\\b",
                                   "^e|\\bk", "\\bc", "^.*$",   "(^|\\B)[a-z]", "\\b(h|g)\\b"};
  for (const char* pattern : kPatterns) {
    for (size_t cut = 0; cut <= text.size(); cut++) {
      SCOPED_TRACE(std::string(pattern) + " cut at " + std::to_string(cut));
      Match whole = run(pattern, text, false, static_cast<int>(cut));
      std::string rest = text.substr(cut);
      int flags = RX_WINDOW_AT_FILE_END | (cut == 0 ? RX_WINDOW_AT_FILE_START : 0);
      int before = cut > 0 ? static_cast<unsigned char>(text[cut - 1]) : -1;
      Match window = run(pattern, rest, false, 0, flags, before);
      ASSERT_NE(whole.start, -2);
      EXPECT_EQ(window.start < 0 ? -1 : window.start + static_cast<int>(cut), whole.start);
      if (whole.start >= 0) {
        EXPECT_EQ(window.len, whole.len);
      }
    }
  }
}

// States explored by every search of the window, from each end of the previous match (the
// scanner's successive calls), for a pattern on a text.
uint64_t explored_scanning(const char* pattern, const std::string& text, long* found,
                           RegexContext* cx) {
  std::string buffer = pattern;
  RegexProgram p;
  EXPECT_GE(compile_regex(test_messages(), &p, buffer.data(), CASE_TABLES_EXACT), 0);
  RegexSearch* s = new_regex_search(&p);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = t + text.size();
  set_regex_window(cx, t, end, WHOLE, -1);
  uint64_t before = cx->explored;
  *found = 0;
  for (const unsigned char* from = t; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = find_regex(cx, s, from, &len);
    if (m > end) break;
    ++*found;
    from = m + (len > 0 ? len : 1);
  }
  free_regex_search(s);
  free_regex_program(&p);
  return cx->explored - before;
}

uint64_t explored_scanning(const char* pattern, const std::string& text, long* found,
                           bool memo = true) {
  RegexContext cx;
  cx.memo = memo;
  return explored_scanning(pattern, text, found, &cx);
}

// The memo keeps the search linear where every start position would otherwise explore the
// rest of the line again; without it the same search explores quadratically many states.
TEST(RegexFind, MemoKeepsLongLinesLinear) {
  struct Case {
    const char* pattern;
    std::string text;
    bool compare;  // also run without the memo (nested repeats would take exponential time)
  };
  const size_t n = 10000;
  const Case kCases[] = {
      {"b.*c", std::string(n, 'b'), true},           {"b[a-z]*c", std::string(n, 'b'), true},
      {"b\\w*\\s", std::string(n, 'b'), true},       {"x(a*)*y", "x" + std::string(n, 'a'), false},
      {"x(a+)+y", "x" + std::string(n, 'a'), false}, {"x(a|b)*y", "x" + std::string(n, 'a'), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    long found = 0;
    uint64_t with = explored_scanning(c.pattern, c.text, &found);
    EXPECT_EQ(found, 0);
    EXPECT_LT(with, 40 * n);
    if (!c.compare) continue;
    uint64_t without = explored_scanning(c.pattern, c.text, &found, false);
    EXPECT_GT(without, 1000 * n);  // the same search shows what the memo saves
  }
}

// The matches line output takes, as (start, length) pairs: after each match the next is
// the first match, searching from its start + 1, that ends after it. `direct` follows that
// rule word for word (from each later start in turn until one finds such a match); otherwise
// one find_regex_ending_after per match, as the scanner calls it.
std::vector<std::pair<int, int>> line_output_matches(const char* pattern, const std::string& text,
                                                     bool direct, uint64_t* explored = nullptr) {
  std::string buffer = pattern;
  RegexProgram p;
  EXPECT_GE(compile_regex(test_messages(), &p, buffer.data(), CASE_TABLES_EXACT), 0);
  RegexSearch* s = new_regex_search(&p);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = t + text.size();
  RegexContext cx;
  set_regex_window(&cx, t, end, WHOLE, -1);
  std::vector<std::pair<int, int>> out;
  const unsigned char* after = nullptr;
  for (const unsigned char* from = t; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = end + 1;
    if (!direct) {
      m = find_regex_ending_after(&cx, s, from, after, &len);
    } else {
      for (const unsigned char* q = from; q <= end; q++) {
        m = find_regex(&cx, s, q, &len);
        if (m > end || !after || m + len > after) break;
      }
    }
    if (m > end) break;
    EXPECT_TRUE(!after || m + len > after);
    out.emplace_back(static_cast<int>(m - t), len);
    after = m + len;
    from = m + 1;
  }
  if (explored) *explored = cx.explored;
  free_regex_search(s);
  free_regex_program(&p);
  return out;
}

// A long match is not searched for again from each of its bytes: the searches after it pass
// over the shorter matches inside it in one go, so the work stays linear in the line.
TEST(RegexFind, SearchesAfterALongMatchStayLinear) {
  struct Case {
    const char* pattern;
    std::string text;
    long found;
  };
  const size_t n = 20000;
  const std::string a_c = std::string(n, 'a') + "c";
  const Case kCases[] = {
      {"a*c", a_c, 1},
      {".*c", std::string(n, 'x') + "c", 1},
      {"(a)*c", a_c, 1},
      {"(a|b)*c", a_c, 1},
      {"\\w+c", a_c, 1},
      {"(a{10}){10}", std::string(n, 'a'), static_cast<long>(n) - 99},
      // One match as long as the line: the search after it fails once, not from every byte.
      {"(a{100}){200}", std::string(n, 'a') + "\n", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    uint64_t explored = 0;
    long found = static_cast<long>(line_output_matches(c.pattern, c.text, false, &explored).size());
    EXPECT_EQ(found, c.found);
    // Overlapping matches of (a{10}){10} each take their hundred bytes.
    EXPECT_LT(explored, (c.found > 1 ? 400 : 40) * n);
  }
}

// Passing over the matches that end too early in one search finds what searching again from
// each later start finds, also where a match overlaps the one before it.
TEST(RegexFind, SearchingOnceFindsWhatSearchingAgainFinds) {
  const char* kPatterns[] = {
      ".*c",         "\\w+c",        "a*c",        "[ab]+c",      "[^x]{3}c",   ".{2,}c",
      "b.?c",        "ab*c",         "a+b+c",      "bc*",         "c[ab]*",     "x?c+",
      "\\bc",        "cc",           "(a)*c",      "(a|b)*c",     "x*[a-c]{2}", "a*[bc]{2}",
      "\\w+[ab]{2}", "[ab]*[bc]{2}", "x*[a-z]{2}", "c*[a-z ]{2}",
  };
  std::mt19937 rng(30);
  for (const char* pattern : kPatterns) {
    SCOPED_TRACE(pattern);
    for (int round = 0; round < 60; round++) {
      std::string text;
      size_t len = 1 + rng() % 40;
      for (size_t i = 0; i < len; i++) text += "abc \n"[rng() % (round % 3 == 0 ? 5 : 3)];
      SCOPED_TRACE(text);
      EXPECT_EQ(line_output_matches(pattern, text, false),
                line_output_matches(pattern, text, true));
    }
  }
  // The overlapping match after abc in abcc starts at the b, as from start 2 on.
  const std::vector<std::pair<int, int>> kAbcc = {{0, 3}, {2, 2}};
  EXPECT_EQ(line_output_matches("\\w+c", "abcc", false), kAbcc);
}

// Many candidates on one long line, each taking the bytes back to the previous match: every
// byte is taken a bounded number of times, not once per later candidate.
TEST(RegexFind, LineOutputOverManyCandidatesStaysLinear) {
  struct Case {
    const char* pattern;
    std::string text;
    size_t found;
  };
  const size_t n = 20000;
  std::string every_tenth, xc, foo;
  for (size_t i = 0; i < n / 10; i++) every_tenth += "abdefghij"[i % 9] + std::string(8, 'x') + "c";
  for (size_t i = 0; i < n / 2; i++) xc += "xc";
  for (size_t i = 0; i < n / 100; i++) foo += std::string(97, i % 2 ? 'x' : ' ') + "foo";
  const Case kCases[] = {
      {".*c", every_tenth, n / 10}, {"\\w+c", every_tenth, n / 10}, {"[^ ]*c", every_tenth, n / 10},
      {"\\w+c", xc, n / 2},         {".*foo", foo, n / 100},        {".{2,}c", xc, n / 2 - 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    uint64_t explored = 0;
    EXPECT_EQ(line_output_matches(c.pattern, c.text, false, &explored).size(), c.found);
    EXPECT_LT(explored, 20 * n);
  }
}

// A byte scan followed by a set test passes over the hits whose next byte is no member in
// the scan itself: every hit is still found, in every place of the 16-byte blocks, at the
// window's last byte (no next byte: no match) and with folding; nothing past the window end
// is read (the text is a block of its own, so the sanitizer sees a read past it).
TEST(RegexFind, ByteScanBeforeASetFindsEveryHit) {
  std::mt19937 rng(5);
  long found = 0;
  for (int round = 0; round < 3000; round++) {
    bool folding = round % 2 == 1;
    size_t n = rng() % 70;
    std::unique_ptr<unsigned char[]> block(new unsigned char[n ? n : 1]);
    const char alphabet[] = "--abAc";
    for (size_t i = 0; i < n; i++) block[i] = static_cast<unsigned char>(alphabet[rng() % 6]);
    const unsigned char* t = block.get();
    std::string pattern = "-[ab]";
    RegexProgram p;
    ASSERT_GE(compile_regex(test_messages(), &p, pattern.data(), case_tables_for(folding)), 0);
    ASSERT_EQ(p.start[0].opcode, RX_SCAN_BYTE);
    RegexContext cx;
    set_regex_window(&cx, t, t + n, WHOLE, -1);
    RegexSearch* s = new_regex_search(&p);
    auto member = [&](unsigned char c) {
      unsigned char f = case_tables_for(folding).fold[c];
      return f == 'a' || f == 'b';
    };
    for (size_t from = 0; from <= n;) {
      size_t want = n + 1;
      for (size_t i = from; i + 1 < n && want > n; i++)
        if (t[i] == '-' && member(t[i + 1])) want = i;
      int32_t len = 0;
      const unsigned char* got = find_regex(&cx, s, t + from, &len);
      ASSERT_EQ(got - t, static_cast<long>(want)) << "round " << round << " from " << from;
      if (want > n) break;
      EXPECT_EQ(len, 2);
      found++;
      from = want + 1;
    }
    free_regex_search(s);
    free_regex_program(&p);
  }
  EXPECT_GT(found, 1000);
}

// With a backreference the search may be exponential: past the step budget it gives up
// and says so, instead of running on. Within the budget it finds the match.
TEST(RegexFind, StepBudgetEndsCostlySearches) {
  std::string text(3000, 'a');
  std::string buffer = "(a*)\\1b";
  RegexProgram p;
  ASSERT_GE(compile_regex(test_messages(), &p, buffer.data(), CASE_TABLES_EXACT), 0);
  RegexSearch* s = new_regex_search(&p);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text.data());
  RegexContext cx;
  init_regex_context(&cx, 100000);
  set_regex_window(&cx, t, t + text.size(), WHOLE, -1);
  int32_t len = 0;
  EXPECT_EQ(find_regex(&cx, s, t, &len), t + text.size() + 1);
  EXPECT_TRUE(cx.too_costly);
  // The next file starts with the whole budget again.
  text = "aab";
  t = reinterpret_cast<const unsigned char*>(text.data());
  set_regex_window(&cx, t, t + text.size(), WHOLE, -1);
  EXPECT_FALSE(cx.too_costly);
  EXPECT_EQ(find_regex(&cx, s, t, &len), t);
  EXPECT_EQ(len, 3);
  EXPECT_FALSE(cx.too_costly);
  free_regex_search(s);
  free_regex_program(&p);
  // Without a backreference there is no budget: the memo keeps the search linear.
  init_regex_context(&cx, 1000);
  long found = 0;
  EXPECT_LT(explored_scanning("(a*)*b", std::string(3000, 'a'), &found, &cx), 200000u);
  EXPECT_FALSE(cx.too_costly);
}

// The budget belongs to the file: searches that each stay well inside it, and each end in a
// match, still use it up together, and every later search of the file gives up at once.
TEST(RegexFind, StepBudgetCountsPerFile) {
  std::string line = std::string(300, 'a') + "cb\n";
  std::string text;
  for (int i = 0; i < 20; i++) text += line;
  long found = 0;
  RegexContext cx;
  uint64_t whole = explored_scanning("(a*)\\1b", text, &found, &cx);
  EXPECT_EQ(found, 20);
  EXPECT_FALSE(cx.too_costly);
  RegexContext costly;
  init_regex_context(&costly, whole / 4);
  EXPECT_LT(explored_scanning("(a*)\\1b", line, &found, &costly), whole / 4);
  EXPECT_EQ(found, 1);  // one line's searches fit
  EXPECT_FALSE(costly.too_costly);
  uint64_t spent = explored_scanning("(a*)\\1b", text, &found, &costly);
  EXPECT_TRUE(costly.too_costly);
  EXPECT_LT(found, 20);
  EXPECT_LT(spent, whole / 4 + text.size());  // a run may pass the budget by its length
}

}  // namespace
