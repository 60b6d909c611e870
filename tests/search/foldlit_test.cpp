// Case-folded literal strings in UTF-8 text: which strings need Unicode folding, the first
// match and its length (which may differ from the string's), and a differential check
// against a plain character-by-character search on generated texts.
#include "search/foldlit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/utf8.h"

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(FoldedLiteral, OnlyStringsWithCaseFormsBeyondAsciiNeedIt) {
  struct Case {
    const char* text;
    bool needed;
  } cases[] = {
      {"error", false},
      {"ERROR", false},
      {"this", true},  // s: long s
      {"kind", true},  // k: Kelvin sign
      {"\xc3\xa4rger", true},
      {"\xe6\x97\xa5\xe6\x9c\xac", false},  // CJK has no case
      {"12:30", false},
      {"\xc4\xb1", false},  // dotless i folds to nothing else
      {"\xff"
       "abc",
       false},              // not valid UTF-8: bytes
      {"\xc4\xb1", false},  // dotless i folds to nothing else {"\xff" "abc", false}, // not valid
                            // UTF-8: bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string s = c.text;
    FoldedLiteral* f = prepare_folded_literal(bytes(s), s.size(), CASE_TABLES_EXACT);
    EXPECT_EQ(f != nullptr, c.needed);
    free_folded_literal(f);
  }
}

TEST(FoldedLiteral, FirstMatchAndItsLength) {
  struct Case {
    const char* pattern;
    const char* text;
    int at, len;  // -1: none
  } cases[] = {
      {"\xc3\xa4rger", "x \xc3\x84RGER", 2, 6},
      {"kelvin",
       "\xe2\x84\xaa"
       "ELVIN",
       0, 8},  // the Kelvin sign is three bytes
      {"\xcf\x83", "a\xcf\x82", 1, 2},
      {"\xcf\x83", "\xce\xa3", 0, 2},
      {"stra\xc3\x9f"
       "e",
       "STRASSE", -1, 0},           // simple folding: no sharp s to ss
      {"\xc3\xa4", "\xc3", -1, 0},  // a cut character is no match
      {"\xc3\xa4x", "\xc3\xa4\xc3\xa4x", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string p = c.pattern, t = c.text;
    FoldedLiteral* f = prepare_folded_literal(bytes(p), p.size(), CASE_TABLES_EXACT);
    ASSERT_TRUE(f);
    int32_t len = 0;
    const unsigned char* r = find_folded_literal(f, bytes(t), bytes(t) + t.size(), &len);
    if (c.at < 0) {
      EXPECT_EQ(r, bytes(t) + t.size() + 1);
    } else {
      EXPECT_EQ(r - bytes(t), c.at);
      EXPECT_EQ(len, c.len);
      EXPECT_LE(static_cast<size_t>(len), f->max_len);
    }
    free_folded_literal(f);
  }
}

// The plain search: decode the text from every character start and compare folded.
int reference(const std::vector<uint32_t>& folded, const std::string& t, int from, int* len) {
  const unsigned char* b = bytes(t);
  const unsigned char* e = b + t.size();
  for (const unsigned char* q = b + from; q < e;) {
    const unsigned char* p = q;
    size_t i = 0;
    for (; i < folded.size() && p < e; i++) {
      Utf8Char c = utf8_decode(p, e);
      if (!c.valid || unicode_fold(c.code) != folded[i]) break;
      p += c.len;
    }
    if (i == folded.size()) {
      *len = static_cast<int>(p - q);
      return static_cast<int>(q - b);
    }
    q += utf8_decode(q, e).len;
  }
  return -1;
}

TEST(FoldedLiteral, AgreesWithAPlainSearchOnGeneratedTexts) {
  const std::vector<std::string> pieces = {
      "k",        "K",        "\xe2\x84\xaa", "s",        "S", "\xc5\xbf", "\xc3\xa4",
      "\xc3\x84", "\xcf\x83", "\xcf\x82",     "\xce\xa3", "a", "A",        "b",
      " ",        "\xc3",     "\x80",         "\xe2\x84"};
  const std::vector<std::string> patterns = {"ks", "\xc3\xa4k", "\xcf\x83\xcf\x83", "sa\xc3\xa4",
                                             "k",  "a\xc3\xa4", "ab\xcf\x83"};
  // As with -c: the ASCII start of a string goes to the byte matcher, folded.
  std::mt19937 rng(7);
  for (const std::string& pat : patterns) {
    FoldedLiteral* f = prepare_folded_literal(bytes(pat), pat.size(), CASE_TABLES_FOLDED);
    ASSERT_TRUE(f) << pat;
    std::vector<uint32_t> folded(f->chars, f->chars + f->count);
    for (int round = 0; round < 300; round++) {
      std::string t;
      int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; i++) t += pieces[rng() % pieces.size()];
      SCOPED_TRACE(pat + " in " + t);
      int want_len = 0;
      int want = reference(folded, t, 0, &want_len);
      int32_t len = 0;
      const unsigned char* r = find_folded_literal(f, bytes(t), bytes(t) + t.size(), &len);
      if (want < 0) {
        EXPECT_EQ(r, bytes(t) + t.size() + 1);
      } else {
        EXPECT_EQ(r - bytes(t), want);
        EXPECT_EQ(len, want_len);
      }
    }
    free_folded_literal(f);
  }
}

}  // namespace
