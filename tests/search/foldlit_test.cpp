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

// The length of the text at q, before e, whose characters fold to `folded`; -1 when none.
int folded_match_at(const std::vector<uint32_t>& folded, const unsigned char* q,
                    const unsigned char* e) {
  const unsigned char* p = q;
  for (uint32_t want : folded) {
    if (p >= e) return -1;
    Utf8Char c = utf8_decode(p, e);
    if (!c.valid || unicode_fold(c.code) != want) return -1;
    p += c.len;
  }
  return static_cast<int>(p - q);
}

// The plain search: decode the text from every character start and compare folded.
int reference(const std::vector<uint32_t>& folded, const std::string& t, int from, int* len) {
  const unsigned char* b = bytes(t);
  const unsigned char* e = b + t.size();
  for (const unsigned char* q = b + from; q < e;) {
    int n = folded_match_at(folded, q, e);
    if (n >= 0) {
      *len = n;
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

// A case form of each character of s, chosen at random (the class of every character).
std::string random_case_form(const std::string& s, std::mt19937& rng) {
  std::string out;
  const unsigned char* e = bytes(s) + s.size();
  for (const unsigned char* p = bytes(s); p < e;) {
    Utf8Char c = utf8_decode(p, e);
    uint32_t members[8];
    int n = unicode_case_class(c.code, members, 8);
    unsigned char enc[4];
    int len = utf8_encode(members[rng() % static_cast<unsigned>(n)], enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<size_t>(len));
    p += c.len;
  }
  return out;
}

// Every match from from on, each search starting one byte after the last match's start.
std::vector<std::pair<int, int>> all_found(const FoldedLiteral* f, const unsigned char* b, int from,
                                           int limit) {
  std::vector<std::pair<int, int>> out;
  for (int q = from; q < limit;) {
    int32_t len = -1;
    const unsigned char* r = find_folded_literal(f, b + q, b + limit, &len);
    if (r == b + limit + 1) break;
    out.emplace_back(static_cast<int>(r - b), len);
    q = static_cast<int>(r - b) + 1;
  }
  return out;
}

// The same by brute force: decode and fold from every byte.
std::vector<std::pair<int, int>> all_plain(const std::vector<uint32_t>& folded,
                                           const std::string& t, int from, int limit) {
  std::vector<std::pair<int, int>> out;
  const unsigned char* b = bytes(t);
  const unsigned char* e = b + limit;
  for (const unsigned char* q = b + from; q < e; q++) {
    int n = folded_match_at(folded, q, e);
    if (n >= 0) out.emplace_back(static_cast<int>(q - b), n);
  }
  return out;
}

// Long mixed-script texts, dense with case forms of the string, cut ones and invalid bytes,
// searched between random bounds (a bound may cut a character or a match): the vector
// filter, its tail and the byte matcher's candidates must find exactly the plain matches.
TEST(FoldedLiteral, FindsEveryPlainMatchInLongMixedTexts) {
  const std::vector<std::string> patterns = {
      "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",  // Cyrillic: fixed lengths
      "gr\xc3\xb6\xc3\x9f"
      "e",  // ASCII start, then sharp s (2 or 3 bytes)
      "stra\xc3\x9f"
      "e",                                         // first character of three lengths
      "this",                                      // ASCII start for the byte matcher, then s
      "k\xc3\xa4",                                 // Kelvin sign first
      "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1",  // Greek with final sigma
      "i\xc3\xa7i",                                // Turkish i is plain i here
      "\xc3\xa4",                                  // one character
      "ab\xc3\xa4"
      "cdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",  // long
  };
  const std::vector<std::string> noise = {" ",
                                          "the ",
                                          "\n",
                                          "\xc3\xa4",
                                          "\xc3\x84",
                                          "\xd0\x9c",
                                          "\xd1\x81",
                                          "\xe6\x97\xa5",
                                          "\xf0\x9f\x98\x80",
                                          "\xcc\x88",
                                          "\xc4\xb1",
                                          "\xc4\xb0",
                                          "\xc3",
                                          "\x80",
                                          "\xe2\x84",
                                          "\xff",
                                          "\xe2\x84\xaa",
                                          "\xc5\xbf",
                                          "s",
                                          "K",
                                          "\xcf\x82",
                                          "\xce\xa3"};
  std::mt19937 rng(25);
  for (const std::string& pat : patterns) {
    FoldedLiteral* f = prepare_folded_literal(bytes(pat), pat.size(), CASE_TABLES_FOLDED);
    ASSERT_TRUE(f) << pat;
    std::vector<uint32_t> folded(f->chars, f->chars + f->count);
    size_t matches = 0;
    for (int round = 0; round < 200; round++) {
      std::string t;
      int pieces = 20 + static_cast<int>(rng() % 200);
      for (int i = 0; i < pieces; i++) {
        unsigned what = rng() % 8;
        if (what < 2) {
          t += random_case_form(pat, rng);
        } else if (what == 2) {
          std::string form = random_case_form(pat, rng);
          t += form.substr(0, rng() % form.size());  // cut short
        } else if (what == 3) {
          std::string form = random_case_form(pat, rng);
          form[rng() % form.size()] = static_cast<char>(0x80 + rng() % 0x80);  // spoiled
          t += form;
        } else {
          t += noise[rng() % noise.size()];
        }
      }
      int size = static_cast<int>(t.size());
      int from = static_cast<int>(rng() % 8);
      // Bounds: near the end, and inside a few of the matches (cutting their last bytes).
      std::vector<int> limits = {size - static_cast<int>(rng() % 8)};
      std::vector<std::pair<int, int>> whole = all_plain(folded, t, 0, size);
      for (size_t k = 0; k < whole.size() && k < 4; k++) {
        const std::pair<int, int>& m = whole[rng() % whole.size()];
        limits.push_back(m.first + m.second - 1 - static_cast<int>(rng() % 3));
      }
      for (int limit : limits) {
        if (limit < from) limit = from;
        SCOPED_TRACE(pat + " round " + std::to_string(round) + " limit " + std::to_string(limit));
        std::vector<std::pair<int, int>> want = all_plain(folded, t, from, limit);
        EXPECT_EQ(all_found(f, bytes(t), from, limit), want);
        // Copied so that limit is the end of an allocation: a read at or past limit is seen
        // by the address sanitizer.
        std::vector<unsigned char> cut(t.begin(), t.begin() + limit);
        EXPECT_EQ(all_found(f, cut.data(), from, limit), want);
        matches += want.size();
      }
    }
    EXPECT_GT(matches, 200u) << pat;  // the texts do hold matches
    free_folded_literal(f);
  }
}

}  // namespace
