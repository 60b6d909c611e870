// The literal matcher: the frequency table, the choice of mode and anchor, the skip table,
// the documented edge cases, and a differential run against a plain folded search.
#include "search/literal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "search/charfreq.h"

using namespace std::string_literals;

#include "tests/search/folding.h"
namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(LiteralTest, FrequencyTable) {
  struct Entry {
    unsigned char byte, value;
  };
  const Entry kEntries[] = {
      {0, 10},   {9, 4},    {10, 26},  {13, 13},   {' ', 255}, {'"', 7},  {'\'', 5},
      {',', 14}, {'-', 5},  {'.', 19}, {'0', 3},   {'1', 2},   {'A', 3},  {'H', 2},
      {'I', 7},  {'M', 2},  {'S', 4},  {'T', 3},   {'_', 2},   {255, 4},  {'a', 77},
      {'b', 16}, {'c', 22}, {'d', 44}, {'e', 124}, {'f', 19},  {'g', 24}, {'h', 60},
      {'i', 59}, {'k', 10}, {'l', 42}, {'m', 24},  {'n', 65},  {'o', 72}, {'p', 16},
      {'r', 56}, {'s', 62}, {'t', 83}, {'u', 30},  {'v', 7},   {'w', 22}, {'y', 19},
  };
  unsigned char expected[256];
  std::memset(expected, 1, sizeof expected);
  for (const Entry& e : kEntries) expected[e.byte] = e.value;
  for (int b = 0; b < 256; b++) EXPECT_EQ(char_frequency[b], expected[b]) << "byte " << b;
}

struct ModeCase {
  const char* pattern;
  bool folding;
  int anchor;  // index of the rare byte, or -1 for skip mode
};

const ModeCase kModes[] = {
    {"e,", false, 1}, {"ee", false, 0}, {"a", false, 0},    {"a", true, -1},    {"A", true, -1},
    {"a,", true, 1},  {"1a", true, 0},  {"ab", true, -1},   {"ab", false, 1},   {"\x82", true, 0},
    {" x", false, 1}, {"xq", false, 0}, {"abc", false, -1}, {"e e", false, -1},
};

TEST(LiteralTest, ModeAndAnchorChoice) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(std::string(c.pattern) + (c.folding ? " folded" : " exact"));
    LiteralPattern lp;
    size_t len = std::strlen(c.pattern);
    prepare_literal(&lp, reinterpret_cast<const unsigned char*>(c.pattern), len,
                    case_tables_for(c.folding));
    if (c.anchor < 0) {
      ASSERT_NE(lp.skip_table, nullptr);
      EXPECT_EQ(lp.anchor - lp.pattern, static_cast<ptrdiff_t>(len >= 2 ? len - 2 : 0));
    } else {
      EXPECT_EQ(lp.skip_table, nullptr);
      EXPECT_EQ(lp.anchor - lp.pattern, c.anchor);
    }
    free_literal(&lp);
  }
}

TEST(LiteralTest, SkipTableHoldsDistancesInBothCaseFormsUnderTheCap) {
  const std::string p = "abcaB";  // B written unfolded, as an escape leaves it
  LiteralPattern lp;
  prepare_literal(&lp, bytes(p), p.size(), CASE_TABLES_FOLDED);
  ASSERT_NE(lp.skip_table, nullptr);
  EXPECT_EQ(lp.skip_table['b'], 0);
  EXPECT_EQ(lp.skip_table['B'], 0);
  EXPECT_EQ(lp.skip_table['a'], 1);
  EXPECT_EQ(lp.skip_table['A'], 1);
  EXPECT_EQ(lp.skip_table['c'], 2);
  EXPECT_EQ(lp.skip_table['C'], 2);
  EXPECT_EQ(lp.skip_table['z'], 5);
  EXPECT_EQ(lp.max_shift, 5u);
  free_literal(&lp);

  prepare_literal(&lp, bytes(p), p.size(), CASE_TABLES_FOLDED, 2);
  EXPECT_EQ(lp.skip_table['b'], 0);
  EXPECT_EQ(lp.skip_table['a'], 1);
  EXPECT_EQ(lp.skip_table['c'], 2);  // distance 2 reaches the cap: left at the cap
  EXPECT_EQ(lp.skip_table['z'], 2);
  free_literal(&lp);
}

TEST(LiteralTest, LoweringTheCap) {
  const struct {
    uint32_t before;
    uint64_t longest;
    uint32_t after;
  } kCases[] = {
      {255, 3, 16}, {255, 40, 40}, {255, 300, 255}, {255, UINT64_MAX, 255}, {20, 100, 20}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.longest);
    EXPECT_EQ(lowered_skip_cap(c.before, c.longest), c.after);
  }
}

// Every occurrence, each search starting one after the previous hit; -1 marks "none" (limit + 1).
std::vector<long> all_hits(const std::string& pattern, const std::string& text, size_t limit,
                           bool folding) {
  LiteralPattern lp;
  prepare_literal(&lp, bytes(pattern), pattern.size(), case_tables_for(folding));
  std::vector<long> hits;
  const unsigned char* base = bytes(text);
  const unsigned char* from = base;
  for (;;) {
    const unsigned char* r = find_literal(&lp, from, base + limit);
    if (r == base + limit + 1) break;
    hits.push_back(r - base);
    from = r + 1;
  }
  free_literal(&lp);
  return hits;
}

struct FindCase {
  std::string pattern;
  std::string text;
  bool folding;
  long limit;  // -1: the whole text
  std::vector<long> hits;
};

const FindCase kFinds[] = {
    {"abc", "ABC aBc abc", true, -1, {0, 4, 8}},
    {"abc", "ABC aBc abc", false, -1, {8}},
    {"a", "bAab", true, -1, {1, 2}},
    {"a", "bAab", false, -1, {2}},
    {"\x82", "x\x82y\x82", false, -1, {1, 3}},
    {"\x82", "x\x82y\x82", true, -1, {1, 3}},
    {"\x82\xE9\xFF", "\x82\xE9\xFF\x82\xE9\xFF", true, -1, {0, 3}},
    {"aa", "aaaa", false, -1, {0, 1, 2}},
    {"aa", "aaaa", true, -1, {0, 1, 2}},
    {"aba", "abababa", true, -1, {0, 2, 4}},
    {"e,", "ee,e,", false, -1, {1, 3}},
    {",e", ",E,e", true, -1, {0, 2}},
    // An occurrence must end at or before limit.
    {"abc", "xxabc", false, 5, {2}},
    {"abc", "xxabc", false, 4, {}},
    {"ab", "xab", false, 2, {}},
    {"b,", "xb,", false, 2, {}},
    {"x", "", false, -1, {}},
    {"long pattern", "short", true, -1, {}},
    // Pattern bytes written as escapes stay unfolded; they still meet both case forms.
    {"AA", "aa AA aA", true, -1, {0, 3, 6}},
    {"aA", "AA", true, -1, {0}},
    {"A", "xaA", true, -1, {1, 2}},
    {"A", "xaA", false, -1, {2}},
    {"A,", "a,A,", true, -1, {0, 2}},
};

TEST(LiteralTest, FindTable) {
  for (const FindCase& c : kFinds) {
    SCOPED_TRACE(c.pattern + " in " + c.text + (c.folding ? " folded" : " exact"));
    size_t limit = c.limit < 0 ? c.text.size() : static_cast<size_t>(c.limit);
    EXPECT_EQ(all_hits(c.pattern, c.text, limit, c.folding), c.hits);
  }
}

TEST(LiteralTest, FromPastLimitFindsNothing) {
  const std::string text = "aaaa", pattern = "aaa";
  LiteralPattern lp;
  prepare_literal(&lp, bytes(pattern), 3, CASE_TABLES_EXACT);
  const unsigned char* base = bytes(text);
  EXPECT_EQ(find_literal(&lp, base + 2, base + 4), base + 5);
  EXPECT_EQ(find_literal(&lp, base + 1, base + 4), base + 1);
  free_literal(&lp);
}

// The plain search the matcher must agree with.
long reference_find(const CaseTables& cases, const std::string& pattern, const unsigned char* text,
                    size_t from, size_t limit) {
  size_t m = pattern.size();
  for (size_t pos = from; pos + m <= limit; pos++) {
    size_t i = 0;
    while (i < m && cases.fold[static_cast<unsigned char>(pattern[i])] == cases.fold[text[pos + i]])
      i++;
    if (i == m) return static_cast<long>(pos);
  }
  return -1;
}

// Random texts and patterns against reference_find, each search by the path given; answers
// the number of hits.
long differential_hits(uint32_t seed, int rounds, int path = LITERAL_PATH_AUTO) {
  std::mt19937 rng(seed);
  const std::string alphabets[] = {
      "ab",
      "aAbB",
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ,.\n",
      "a\x82\xE9\xFF\x00 ,"s,
      "eE ",
      "abcdefgh",  // short patterns recur every few hundred bytes: both chains find candidates
  };
  const uint32_t caps[] = {1, 2, 3, 16, 255};
  long compared = 0, found = 0;
  for (int round = 0; round < rounds; round++) {
    const std::string& alpha = alphabets[rng() % std::size(alphabets)];
    bool folding = rng() % 2;
    const CaseTables& cases = case_tables_for(folding);
    uint32_t skip_cap = caps[rng() % std::size(caps)];
    // Some texts are long enough for the two chains of the skip loop, and their hand-overs.
    size_t n = rng() % 4 == 0 ? rng() % 30000 : rng() % 1200;
    std::string text(n, ' ');
    for (char& ch : text) ch = alpha[rng() % alpha.size()];
    size_t m = rng() % 4 == 0 ? 1 + rng() % 300 : 1 + rng() % 12;
    std::string pattern(m, ' ');
    if (n >= m && rng() % 3 != 0) {
      pattern = text.substr(rng() % (n - m + 1), m);
      // Flip the case of some bytes, as patterns with escaped capitals would hold them.
      for (char& ch : pattern)
        if (rng() % 4 == 0) ch = static_cast<char>(cases.upper[static_cast<unsigned char>(ch)]);
    } else {
      for (char& ch : pattern) ch = alpha[rng() % alpha.size()];
    }
    // Often end the text right after an occurrence, so that hits touch the limit.
    size_t limit = n;
    if (n >= m && rng() % 2 == 0) {
      size_t at = rng() % (n - m + 1);
      text.replace(at, m, pattern);
      limit = at + m;
    }
    // The text is copied to a block that ends at limit: any read past it trips the sanitizer.
    std::unique_ptr<unsigned char[]> block(new unsigned char[limit ? limit : 1]);
    std::memcpy(block.get(), text.data(), limit);
    const unsigned char* base = block.get();

    LiteralPattern lp;
    prepare_literal(&lp, bytes(pattern), m, cases, skip_cap);
    set_literal_path(&lp, path);
    size_t from = rng() % 8 == 0 && limit > 0 ? rng() % limit : 0;
    for (;;) {
      long want = reference_find(cases, pattern, base, from, limit);
      const unsigned char* got = find_literal(&lp, base + from, base + limit);
      long got_pos = got == base + limit + 1 ? -1 : got - base;
      compared++;
      EXPECT_EQ(got_pos, want) << "pattern length " << m << " text length " << limit << " from "
                               << from << " cap " << skip_cap << " folding " << folding;
      if (got_pos != want) {
        free_literal(&lp);
        return -1;
      }
      if (want < 0) break;
      found++;
      from = static_cast<size_t>(want) + 1;
    }
    free_literal(&lp);
  }
  ::testing::Test::RecordProperty("compared", static_cast<int>(compared));
  return found;
}

TEST(LiteralTest, AgreesWithPlainFoldedSearch) {
  long found = differential_hits(20261222, 4000);
  EXPECT_GT(found, 10000);  // the run did exercise many hits, not only misses
}

// Every skip-mode search the build has (the shift loop and each vector width) on its own.
TEST(LiteralTest, EverySearchPathAgrees) {
  const int paths[] = {LITERAL_PATH_SHIFTS, LITERAL_PATH_SSE2, LITERAL_PATH_AVX2};
  for (int path : paths) {
    LiteralPattern probe;
    prepare_literal(&probe, bytes("abc"), 3, CASE_TABLES_EXACT);
    int used = set_literal_path(&probe, path);
    free_literal(&probe);
    if (used != path) continue;  // not in this build or on this processor
    SCOPED_TRACE("path " + std::to_string(path));
    EXPECT_GT(differential_hits(7 + static_cast<uint32_t>(path), 1500, path), 3000);
  }
}

}  // namespace
