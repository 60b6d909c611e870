// UTF-8 decoding and encoding, and the generated tables checked code point by code point
// against Python's unicodedata and str methods.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Utf8Test, DecodesValidSequencesAndSingleInvalidBytes) {
  struct Case {
    std::string text;
    uint32_t code;
    uint32_t len;
    bool valid;
  } cases[] = {
      {"a", 'a', 1, true},
      {"\xc3\xa4x", 0xE4, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\x80", 0x80, 1, false},              // stray continuation byte
      {"\xc3", 0xC3, 1, false},              // truncated at the end of the text
      {"\xc3x", 0xC3, 1, false},             // lead byte without its continuation
      {"\xe4\xb8", 0xE4, 1, false},          // truncated three-byte sequence
      {"\xc0\x80", 0xC0, 1, false},          // overlong
      {"\xe0\x80\x80", 0xE0, 1, false},      // overlong
      {"\xed\xa0\x80", 0xED, 1, false},      // surrogate
      {"\xf4\x90\x80\x80", 0xF4, 1, false},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", 0xF5, 1, false},
      {"\xff", 0xFF, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Utf8Char got = utf8_decode(bytes(c.text), bytes(c.text) + c.text.size());
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.len, c.len);
    EXPECT_EQ(got.valid, c.valid);
  }
}

TEST(Utf8Test, FirstHighByteAtEveryPlaceAndLength) {
  // Every length up to a few vector blocks, the high byte (or none) at every place, and a
  // second one after it: the answer is the first, and nothing at or past the end is read
  // (each text is its own allocation of exactly its size, for the address sanitizer).
  for (size_t len = 0; len <= 300; len++) {
    for (size_t at = 0; at <= len; at++) {
      std::vector<unsigned char> text(len, 'a');
      if (at < len) text[at] = static_cast<unsigned char>(0x80 + at % 0x80);
      if (at + 37 < len) text[at + 37] = 0xff;
      const unsigned char* p = text.data();
      ASSERT_EQ(utf8_first_high(p, p + len) - p, static_cast<ptrdiff_t>(at)) << len;
      if (at > 0) {
        // From the next byte on: the same answer.
        ASSERT_EQ(utf8_first_high(p + 1, p + len) - p, static_cast<ptrdiff_t>(at)) << len;
      }
    }
  }
}

TEST(Utf8Test, StepsBackOverWholeCharactersOnly) {
  std::string s = "a\xc3\xa4\xe2\x82\xac\x80\xf0\x9f\x98\x80\xe2\x82";
  const unsigned char* b = bytes(s);
  const unsigned char* p = b + s.size();
  std::vector<size_t> starts;
  while (p > b) {
    p = utf8_back(b, p);
    starts.push_back(static_cast<size_t>(p - b));
  }
  // The truncated "\xe2\x82" at the end is two single bytes; so is the stray 0x80.
  EXPECT_EQ(starts, (std::vector<size_t>{12, 11, 7, 6, 3, 1, 0}));
}

TEST(Utf8Test, EncodeRoundTripsEveryScalarValue) {
  unsigned char buf[4];
  for (uint32_t c = 0; c <= UNICODE_MAX; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    int n = utf8_encode(c, buf);
    ASSERT_EQ(n, utf8_length(c));
    Utf8Char d = utf8_decode(buf, buf + n);
    ASSERT_TRUE(d.valid) << c;
    ASSERT_EQ(d.code, c);
    ASSERT_EQ(d.len, static_cast<uint32_t>(n));
  }
}

TEST(Utf8Test, CaseClassesHoldEveryFoldingOfOneCharacter) {
  struct Case {
    uint32_t code;
    std::vector<uint32_t> members;
  } cases[] = {
      {'k', {'K', 'k', 0x212A}},       // Kelvin sign
      {0x3C3, {0x3A3, 0x3C2, 0x3C3}},  // sigma and final sigma
      {'s', {'S', 's', 0x17F}},        // long s
      {0xE4, {0xC4, 0xE4}},            // a with diaeresis
      {'i', {'I', 'i'}},               // dotted capital I and dotless i stay apart
      {0x131, {0x131}},
      {0x130, {0x130}},
      {0xDF, {0xDF, 0x1E9E}},  // sharp s and its capital
      {'1', {'1'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    uint32_t out[8];
    int n = unicode_case_class(c.code, out, 8);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.members);
  }
}

// Python's view of each assigned code point: casefold, upper, lower (each only where it is a
// single character: the full mappings of SpecialCasing are not simple mappings), word, wide.
const char python_tables[] = R"(
import sys, unicodedata
out = sys.stdout
for c in range(0x110000):
    ch = chr(c)
    cat = unicodedata.category(ch)
    if cat in ('Cn', 'Cs'):
        continue
    def one(s):
        return ord(s) if len(s) == 1 else -1
    word = 1 if cat[0] in 'LNM' or ch == '_' else 0
    wide = 1 if unicodedata.east_asian_width(ch) in ('W', 'F') else 0
    out.write('%d %d %d %d %d %d\n' % (c, one(ch.casefold()), one(ch.upper()), one(ch.lower()), word, wide))
)";

TEST(Utf8Test, TablesAgreeWithPython) {
  std::string script = testing::TempDir() + "/utf8_tables.py";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(python_tables, f);
  fclose(f);
  FILE* p = popen(("python3 " + script).c_str(), "r");
  ASSERT_TRUE(p) << "python3 is needed for this test";
  long code, fold, upper, lower, word, wide;
  long rows = 0, folds = 0, uppers = 0;
  int bad = 0;
  while (fscanf(p, "%ld %ld %ld %ld %ld %ld", &code, &fold, &upper, &lower, &word, &wide) == 6) {
    rows++;
    uint32_t c = static_cast<uint32_t>(code);
    // A single-character full folding equals the simple one, except where CaseFolding.txt
    // has a T (Turkic) entry: none of those is single-character in Python.
    if (fold >= 0) {
      folds++;
      if (unicode_fold(c) != static_cast<uint32_t>(fold) && bad++ < 20)
        ADD_FAILURE() << "fold of " << code << ": " << unicode_fold(c) << " not " << fold;
    }
    if (upper >= 0) {
      uppers++;
      if (unicode_upper(c) != static_cast<uint32_t>(upper) && bad++ < 20)
        ADD_FAILURE() << "upper of " << code << ": " << unicode_upper(c) << " not " << upper;
    }
    if (lower >= 0 && unicode_lower(c) != static_cast<uint32_t>(lower) && bad++ < 20)
      ADD_FAILURE() << "lower of " << code << ": " << unicode_lower(c) << " not " << lower;
    if (unicode_is_word(c) != (word != 0) && bad++ < 20)
      ADD_FAILURE() << "word " << code << ": " << unicode_is_word(c);
    if (unicode_is_wide(c) != (wide != 0) && bad++ < 20)
      ADD_FAILURE() << "wide " << code << ": " << unicode_is_wide(c);
  }
  EXPECT_EQ(pclose(p), 0);
  // All of the assigned code points came through (about 145,000 and the private use areas).
  EXPECT_GT(rows, 250000);
  EXPECT_GT(folds, 250000);
  EXPECT_GT(uppers, 250000);
  EXPECT_EQ(bad, 0);
}

TEST(Utf8Test, LocaleDecisionFollowsTheCharacterSet) {
  struct Case {
    const char* lc_all;
    TextMode mode;
  } cases[] = {{"C", TEXT_BYTES}, {"POSIX", TEXT_BYTES}, {"C.UTF-8", TEXT_UTF8}};
  const char* saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lc_all);
    setenv("LC_ALL", c.lc_all, 1);
    EXPECT_EQ(locale_text_mode(), c.mode);
  }
  if (saved)
    setenv("LC_ALL", keep.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

}  // namespace
