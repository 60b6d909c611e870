// Tests of the wildcard compiler and matcher: the grammar's cases as one table, plain names,
// and a differential check against a reference matcher on generated patterns.
#include "files/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/files/wildref.h"

namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool match;
};

const Case kCases[] = {
    {"*", "anything.txt", true},
    {"*", "x", true},
    {"a*", "a", true},
    {"a*", "abc", true},
    {"a*", "ba", false},
    {"*a", "ab", false},
    {"*a", "ba", true},
    {"[!o]*", "o.txt", false},
    {"[!o]*", "O.txt", false},  // letter case ignored in sets too
    {"[!o]*", "p.txt", true},
    {"[a-c]?", "b1", true},
    {"[a-c]?", "d1", false},
    {"[a-c]?", "b12", false},
    {"[a-c]?", "b", false},  // '?' needs one character
    {"*.[ch]", "x.c", true},
    {"*.[ch]", "X.H", true},
    {"*.[ch]", "x.cc", false},
    {"a[b", "a[b", true},  // '[' without a later ']' is an ordinary character
    {"a[b", "ab", false},
    {"*.C", "main.c", true},
    {"README", "readme", true},
    {"*.txt", "dir/sub/notes.TXT", true},  // only the base name counts
    {"*.txt", "a.txt/b", false},
    {"*a*b", "xaxb", true},
    {"*a*b", "xbxa", false},
    {"*ab*ab", "abab", true},
    {"*ab*ab", "abaab", true},
    {"*ab*ab", "aba", false},
    {"*aa", "aaa", true},
    {"a*b*c", "abc", true},
    {"a*b*c", "acb", false},
    {"[c-a]", "b", false},  // a reversed range holds nothing
    {"[a-]x", "-x", true},  // '-' before ']' is a member
    {"[a-]x", "ax", true},
    {"[]]", "]", false},  // the first ']' closes: an empty set, then a literal ']'
    {"[!]x", "qx", true},
    {"??", "ab", true},
    {"??", "abc", false},
    {"*?", "", false},
    {"x*", "x", true},
    {"***a", "a", true},
    {"[A-C]*", "bob", true},
};

TEST(WildcardTest, GrammarCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    WildcardPattern* p = compile_wildcard(c.pattern, true, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(match_wildcard(p, c.name), c.match);
    // The same pattern object matches again after backtracking state was used.
    EXPECT_EQ(match_wildcard(p, c.name), c.match);
    free_wildcard(p);
  }
}

TEST(WildcardTest, PlainNamesAndWildcardDetection) {
  struct Plain {
    const char* text;
    bool recursive;
    bool pattern;  // compile gives a pattern
  };
  const Plain kPlain[] = {
      {"readme", false, false}, {"readme", true, true}, {"", true, true},    {"a[b", false, false},
      {"a*", false, true},      {"[ab]", false, true},  {"a?", false, true},
  };
  for (const Plain& c : kPlain) {
    SCOPED_TRACE(c.text);
    WildcardPattern* p = compile_wildcard(c.text, true, c.recursive);
    EXPECT_EQ(p != nullptr, c.pattern);
    free_wildcard(p);
  }
  // With -r an empty text means every name.
  WildcardPattern* all = compile_wildcard("", true, true);
  EXPECT_TRUE(match_wildcard(all, "dir/x.c"));
  free_wildcard(all);
  EXPECT_TRUE(has_wildcards("a*"));
  EXPECT_TRUE(has_wildcards("a?"));
  EXPECT_TRUE(has_wildcards("a[b"));
  EXPECT_FALSE(has_wildcards("dir/plain.txt"));
}

TEST(WildcardTest, CaseIsKeptWithoutFolding) {
  WildcardPattern* p = compile_wildcard("A[b]*", false, true);
  EXPECT_TRUE(match_wildcard(p, "Abc"));
  EXPECT_FALSE(match_wildcard(p, "abc"));
  EXPECT_FALSE(match_wildcard(p, "ABc"));
  free_wildcard(p);
}

TEST(WildcardTest, AgreesWithReferenceOnGeneratedPatterns) {
  const char kPatternBytes[] = "ab*?[]!-A";
  const char kNameBytes[] = "abAB-]![";
  std::mt19937 rng(12345);
  int matches = 0;
  for (int round = 0; round < 20000; round++) {
    std::string pattern, name;
    int plen = static_cast<int>(rng() % 7), nlen = static_cast<int>(rng() % 7);
    for (int i = 0; i < plen; i++) pattern += kPatternBytes[rng() % (sizeof kPatternBytes - 1)];
    for (int i = 0; i < nlen; i++) name += kNameBytes[rng() % (sizeof kNameBytes - 1)];
    WildcardPattern* p = compile_wildcard(pattern.c_str(), true, true);
    ASSERT_NE(p, nullptr);
    bool got = match_wildcard(p, name.c_str());
    bool want = wildref::match(pattern.empty() ? "*" : pattern, name);
    ASSERT_EQ(got, want) << "pattern \"" << pattern << "\" name \"" << name << "\"";
    matches += got;
    free_wildcard(p);
  }
  EXPECT_GT(matches, 1000);  // the generator reaches both outcomes
}

}  // namespace

// UTF-8 names: whole characters for '?' and sets, Unicode case folding. The byte grammar's
// table holds in this mode too (its names are ASCII).
TEST(WildcardTest, Utf8NamesMatchWholeCharacters) {
  const Case utf8_cases[] = {
      {"?rger.txt", "\xc3\xa4rger.txt", true},
      {"??rger.txt", "\xc3\xa4rger.txt", false},
      {"[\xc3\xa4\xc3\xb6\xc3\xbc]*", "\xc3\xb6l", true},
      {"[\xc3\xa4\xc3\xb6\xc3\xbc]*", "\xc3\x96L", true},  // sets fold too
      {"[!\xc3\xa4]*", "\xc3\x84x", false},
      {"[!\xc3\xa4]*", "bx", true},
      {"[\xce\xb1-\xcf\x89].txt", "\xce\xb2.txt", true},
      {"[\xce\xb1-\xcf\x89].txt", "\xce\x92.TXT", true},
      {"[\xce\xb1-\xcf\x89].txt", "b.txt", false},
      {"*\xc3\xa4rger*", "\xc3\x84RGER-notes", true},
      {"\xd0\xbc\xd0\xbe\xd1\x81*", "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", true},
      {"k*",
       "\xe2\x84\xaa"
       "elvin",
       true},
      {"i*", "\xc4\xb0x", false},  // dotted capital I folds to nothing else
      {"?", "\xf0\x9f\x98\x80", true},
      {"?", "\xff", true},    // an invalid byte is one character
      {"??", "\xc3", false},  // a lone lead byte too
      {"a?b",
       "a\xe2\x82\xac"
       "b",
       true},
  };
  for (const Case& c : utf8_cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    WildcardPattern* p = compile_wildcard(c.pattern, true, false);
    ASSERT_TRUE(p);
    wildcard_match_characters(p);
    EXPECT_EQ(match_wildcard(p, c.name), c.match);
    free_wildcard(p);
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    WildcardPattern* p = compile_wildcard(c.pattern, true, false);
    if (!p) continue;  // a plain name: no pattern in either mode
    wildcard_match_characters(p);
    EXPECT_EQ(match_wildcard(p, c.name), c.match);
    free_wildcard(p);
  }
}
