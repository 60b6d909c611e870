// Regular expressions in UTF-8 text against Python's re: a generated multilingual text
// (German, Turkish dotted and dotless i, Greek final sigma, Cyrillic, CJK, emoji, combining
// marks, invalid bytes, sequences cut at both ends of the buffer) and a table of expressions,
// each run with and without case folding; the match spans must be the same. The expression
// goes to the character matcher, or to the byte program when that finds the same matches,
// exactly as the string list chooses.
#include "search/urx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "base/utf8.h"
#include "search/rxcompile.h"
#include "search/rxfind.h"
#include "tests/messages.h"

namespace {

constexpr int WHOLE = RX_WINDOW_AT_FILE_START | RX_WINDOW_AT_FILE_END;

// Starts with a stray continuation byte and ends inside a three-byte sequence.
const std::string corpus =
    "\xa4 Stra\xc3\x9f"
    "e stra\xc3\x9f"
    "e STRASSE strasse Ma\xc3\x9f"
    "e \xe1\xba\x9e \xc3\xa4rger \xc3\x84RGER \xc3\x84rger \xc3\xb6l \xc3\x9c"
    "bel\n"
    "\xc4\xb0stanbul \xc4\xb1spanak ISPANAK istanbul I\xc4\xb1 i\xc4\xb0\n"
    "\xcf\x83\xce\xbf\xcf\x86\xcf\x8c\xcf\x82 \xce\xa3\xce\x9f\xce\xa6\xce\x9f\xce\xa3 \xcf\x82 "
    "\xcf\x83 \xce\xa3\n"
    "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0 \xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92"
    "\xd0\x90 \xd1\x91\xd0\xbb\xd0\xba\xd0\xb0 \xd0\x81\xd0\x9b\xd0\x9a\xd0\x90\n"
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
    "\xe3\x83\x88 \xe4\xb8\xad\xe6\x96\x87\n"
    "emoji \xf0\x9f\x98\x80 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd x\xf0\x9f\x98\x80y\n"
    "e\xcc\x81"
    "cole cafe\xcc\x81 noe\xcc\x88l\n"
    "\xe2\x84\xaa"
    "elvin kelvin KELVIN \xc5\xbftra\xc5\xbf"
    "e\n"
    "bad \xff\xfe bytes \xc3 alone \xe2\x82 cut \x80\x80 cont \xed\xa0\x80 surrogate\n"
    "\xe4\xb8";

// W: a word character in the two dialects alike (Python's \w leaves out the combining marks
// that this text uses; svl counts marks as word characters).
#define W "[\\w\\u0300-\\u036f]"
#define NW "[^\\w\\u0300-\\u036f]"

struct Row {
  const char* svl;
  const char* python;                 // the same expression in Python's syntax
  const char* why;                    // where the two dialects differ by design and the row says so
  const char* python_fold = nullptr;  // with folding, when it has to say more
};

// Python's IGNORECASE pairs i with U+0130 and I with U+0131 (through the lower-case
// mapping); simple case folding keeps them apart, so with folding these rows tell Python so.
#define TURKISH "Python's IGNORECASE pairs i with U+0130 and I with U+0131"

const Row rows[] = {
    {"\xc3\xa4rger", "\xc3\xa4rger", ""},
    {"[\xc3\xa4\xc3\xb6\xc3\xbc]rger", "[\xc3\xa4\xc3\xb6\xc3\xbc]rger", ""},
    {"stra.e", "stra.e", ""},
    {".", ".", ""},
    {"..", "..", ""},
    {"[^ \\n]+", "[^ \\n]+", ""},
    {"[^\\x{0}-\\x{7f}]+", "[^\\x00-\\x7f]+", TURKISH,
     "(?:[^\\x00-\\x7f]|(?-i:[\\u0130\\u0131]))+"},
    {"[\xce\xb1-\xcf\x89]+", "[\xce\xb1-\xcf\x89]+", ""},
    {"[\\x{430}-\\x{44f}]+", "[\\u0430-\\u044f]+", ""},
    {"\\x{e4}", "\\u00e4", ""},
    {"[\xf0\x9f\x98\x80-\xf0\x9f\x99\x8f]", "[\\U0001F600-\\U0001F64F]", ""},
    {"x.y", "x.y", ""},
    {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", ""},
    {"\xcf\x83", "\xcf\x83", ""},
    {"\xce\xa3\\w+", "\xce\xa3" W "+", "\\w takes the combining marks"},
    {"k", "k", ""},
    {"s", "s", ""},
    {"STRASSE", "STRASSE", ""},
    {"\xc3\x9f", "\xc3\x9f", ""},
    {"\\w+", W "+", "\\w takes the combining marks"},
    {"\\W+", NW "+", "\\W leaves out the combining marks"},
    {"\\b\\w", "(?:(?<!" W ")(?=" W ")|(?<=" W ")(?!" W "))" W, "\\b between word characters"},
    {"\\w\\b", W "(?:(?<!" W ")(?=" W ")|(?<=" W ")(?!" W "))", "\\b between word characters"},
    {"^\\w+", "^" W "+", "\\w takes the combining marks"},
    {"\\w+$", W "+$", "\\w takes the combining marks"},
    {"(\\w)\\1", "(" W ")\\1", "\\w takes the combining marks; " TURKISH,
     "(" W ")(?!(?-i:[\\u0130\\u0131]))\\1"},
    {"[a-z]+", "[a-z]+", TURKISH, "(?:(?!(?-i:[\\u0130\\u0131]))[a-z])+"},
    {"\\d|\\s", "\\d|\\s", ""},
    {"\xc3\xb6l|\xc3\xb6", "\xc3\xb6l|\xc3\xb6", ""},
    {"\xc3\xb6|\xc3\xb6l", "\xc3\xb6l|\xc3\xb6",
     "alternatives of the top level without a common anchor: the longest wins"},
    {"[^a-z\\s]{2}", "[^a-z\\s]{2}", ""},
    {"i", "i", TURKISH, "(?!(?-i:[\\u0130\\u0131]))i"},
    {"\\x{130}|\\x{131}", "\\u0130|\\u0131", TURKISH, "(?-i:\\u0130|\\u0131)"},
};

struct Span {
  size_t start, end;
  bool operator==(const Span& o) const { return start == o.start && end == o.end; }
};

// Every match of the expression in the text, searched as the scanner does (the next search
// starts at the end of a match, one character further after an empty one).
std::vector<Span> svl_spans(const char* pattern, bool fold, bool* used_unicode, bool memo = true) {
  const CaseTables& cases = fold ? CASE_TABLES_FOLDED : CASE_TABLES_EXACT;
  const auto* t = reinterpret_cast<const unsigned char*>(corpus.data());
  const unsigned char* end = t + corpus.size();
  std::vector<Span> out;
  std::string copy = pattern;
  RegexProgram program{};
  // The byte compiler sees \x{...} as dots, as the string list gives it.
  std::string for_bytes;
  for (size_t i = 0; i < copy.size(); i++) {
    if (copy.compare(i, 3, "\\x{") == 0) {
      size_t close = copy.find('}', i);
      uint32_t v =
          static_cast<uint32_t>(strtoul(copy.substr(i + 3, close - i - 3).c_str(), nullptr, 16));
      for_bytes.append(static_cast<size_t>(utf8_length(v)), '.');
      i = close;
      continue;
    }
    for_bytes += copy[i];
  }
  EXPECT_GE(compile_regex(test_messages(), &program, for_bytes.data(), cases), 0) << pattern;
  UnicodeRegex* rx = compile_uregex(copy.c_str(), fold);
  *used_unicode = rx != nullptr;
  RegexContext cx;
  set_regex_window(&cx, t, end, WHOLE, -1);
  UnicodeWindow uw;
  init_uregex_window(&uw, RX_STEP_BUDGET);
  uw.memo = memo;
  set_uregex_window(&uw, t, end, WHOLE, nullptr, 0);
  RegexSearch* search = new_regex_search(&program);
  const unsigned char* from = t;
  while (from <= end) {
    int32_t len = 0;
    const unsigned char* m = rx ? find_uregex(&uw, rx, from, nullptr, nullptr, &len)
                                : find_regex(&cx, search, from, &len);
    if (m > end) break;
    out.push_back(Span{static_cast<size_t>(m - t), static_cast<size_t>(m - t + len)});
    if (len > 0) {
      from = m + len;
    } else {
      if (m == end) break;
      from = m + utf8_decode(m, end).len;
    }
  }
  free_regex_search(search);
  free_uregex(rx);
  free_regex_program(&program);
  return out;
}

const char python_spans[] = R"(
import re, sys
text = open(sys.argv[1], 'rb').read().decode('utf-8', 'surrogateescape')
offsets = [0]
for ch in text:
    n = 1 if 0xDC80 <= ord(ch) <= 0xDCFF else len(ch.encode('utf-8'))
    offsets.append(offsets[-1] + n)
for line in open(sys.argv[2], 'rb').read().decode('utf-8').split('\n'):
    if not line:
        continue
    flag, pattern = line[0], line[1:]
    flags = re.MULTILINE | (re.IGNORECASE if flag == 'i' else 0)
    spans = ['%d,%d' % (offsets[m.start()], offsets[m.end()]) for m in re.finditer(pattern, text, flags)]
    print(' '.join(spans))
)";

std::vector<Span> parse_spans(const std::string& line) {
  std::vector<Span> out;
  size_t a, b;
  const char* p = line.c_str();
  int used;
  while (sscanf(p, "%zu,%zu%n", &a, &b, &used) == 2) {
    out.push_back(Span{a, b});
    p += used;
  }
  return out;
}

std::string show(const std::vector<Span>& spans) {
  std::string s;
  for (const Span& x : spans)
    s += std::to_string(x.start) + "," + std::to_string(x.end) + "=" +
         corpus.substr(x.start, x.end - x.start) + " ";
  return s;
}

void write_file(const std::string& name, const std::string& content) {
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

TEST(UnicodeRegex, SameSpansAsPythonRe) {
  std::string dir = testing::TempDir();
  write_file(dir + "/urx_corpus.txt", corpus);
  write_file(dir + "/urx_spans.py", python_spans);
  std::string patterns;
  struct Job {
    const Row* row;
    bool fold;
  };
  std::vector<Job> jobs;
  for (const Row& r : rows) {
    for (bool fold : {false, true}) {
      const char* python = fold && r.python_fold ? r.python_fold : r.python;
      patterns += std::string(fold ? "i" : "c") + python + "\n";
      jobs.push_back(Job{&r, fold});
    }
  }
  write_file(dir + "/urx_patterns.txt", patterns);
  std::string command =
      "python3 " + dir + "/urx_spans.py " + dir + "/urx_corpus.txt " + dir + "/urx_patterns.txt";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_TRUE(p) << "python3 is needed for this test";
  std::vector<std::string> lines;
  char buf[1 << 16];
  std::string line;
  while (fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  ASSERT_EQ(pclose(p), 0);
  ASSERT_EQ(lines.size(), jobs.size());
  int unicode_rows = 0;
  for (size_t i = 0; i < jobs.size(); i++) {
    SCOPED_TRACE(std::string(jobs[i].row->svl) + (jobs[i].fold ? " (folding)" : " (exact)"));
    bool used_unicode = false;
    std::vector<Span> ours = svl_spans(jobs[i].row->svl, jobs[i].fold, &used_unicode);
    std::vector<Span> theirs = parse_spans(lines[i]);
    unicode_rows += used_unicode;
    EXPECT_TRUE(ours == theirs) << "svl:    " << show(ours) << "\npython: " << show(theirs);
    // The memo of failed states changes how long a search takes, never what it finds.
    bool again = false;
    EXPECT_TRUE(svl_spans(jobs[i].row->svl, jobs[i].fold, &again, false) == ours);
    EXPECT_FALSE(theirs.empty());
  }
  // Most rows need the character matcher; the ASCII rows show the byte program agrees too.
  EXPECT_GT(unicode_rows, 30);
  EXPECT_LT(unicode_rows, static_cast<int>(jobs.size()));
}

TEST(UnicodeRegex, FoldingPairsOfTheDottedAndDotlessI) {
  // Simple case folding: i and I fold together, U+0130 and U+0131 each only to themselves.
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  } cases[] = {
      {"\xc4\xb1", "I", false},
      {"\xc4\xb0", "i", false},
      {"\xc4\xb1", "\xc4\xb1", true},
      {"i", "I", true},
      {"k", "\xe2\x84\xaa", true},
      {"\xcf\x82", "\xce\xa3", true},
      {"\xcf\x83", "\xcf\x82", true},
      {"STRASSE",
       "stra\xc3\x9f"
       "e",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string text = c.text;
    UnicodeRegex* rx = compile_uregex(c.pattern, true);
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    int32_t len = 0;
    bool found;
    if (rx) {
      UnicodeWindow uw;
      init_uregex_window(&uw, RX_STEP_BUDGET);
      set_uregex_window(&uw, t, t + text.size(), WHOLE, nullptr, 0);
      found = find_uregex(&uw, rx, t, nullptr, nullptr, &len) <= t + text.size();
    } else {
      std::string copy = c.pattern;
      RegexProgram program{};
      ASSERT_GE(compile_regex(test_messages(), &program, copy.data(), CASE_TABLES_FOLDED), 0);
      RegexContext cx;
      set_regex_window(&cx, t, t + text.size(), WHOLE, -1);
      RegexSearch* search = new_regex_search(&program);
      found = find_regex(&cx, search, t, &len) <= t + text.size();
      free_regex_search(search);
      free_regex_program(&program);
    }
    EXPECT_EQ(found, c.found);
    free_uregex(rx);
  }
}

TEST(UnicodeRegex, NoMatchStartsOrEndsInsideACharacterCutByTheWindow) {
  // A window that ends inside a character (more text follows): . does not take its first
  // byte; the same bytes at the end of the file are single invalid bytes.
  std::string text = "a\xc3\xa4\xe2\x82";
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  UnicodeRegex* rx = compile_uregex(".{1,9}", false);
  ASSERT_TRUE(rx);
  int32_t len = 0;
  UnicodeWindow uw;
  init_uregex_window(&uw, RX_STEP_BUDGET);
  set_uregex_window(&uw, t, t + text.size(), RX_WINDOW_AT_FILE_START, nullptr, 0);
  ASSERT_EQ(find_uregex(&uw, rx, t, nullptr, nullptr, &len), t);
  EXPECT_EQ(len, 3);
  set_uregex_window(&uw, t, t + text.size(), WHOLE, nullptr, 0);
  ASSERT_EQ(find_uregex(&uw, rx, t, nullptr, nullptr, &len), t);
  EXPECT_EQ(len, 5);
  // From inside the character, the first match starts after it.
  EXPECT_EQ(find_uregex(&uw, rx, t + 2, nullptr, nullptr, &len), t + 3);
  free_uregex(rx);
}

TEST(UnicodeRegex, ByteProgramKeepsTheExpressionsWhoseMatchesAreTheSame) {
  struct Case {
    const char* pattern;
    bool fold;
    bool unicode;
  } cases[] = {
      {"abc", false, false},
      {"abc", true, false},
      {"ask", true, true},
      {"ask", false, false},
      {"[a-j]+", true, false},
      {"[a-z]+", true, true},
      {"a.c", false, true},
      {"[^a]", false, true},
      {"\\w+", false, true},
      {"x\\b", false, true},
      {"\\d+", false, false},
      {"x*", false, true},
      {"\xc3\xa4", false, true},
      {"\\x{41}", false, true},
      {"a\\D", false, true},
      // A run of '.' or of a complement between ASCII neighbours covers the same bytes;
      // a count of characters, a group around it, or a run that may be empty do not.
      {".*c", false, false},
      {".+c", true, false},
      {"[^ ]*c", false, false},
      {"a[^x]+b.*c", false, false},
      {".{2,}c", false, true},
      {".{0,5}c", false, true},
      {".?c", false, true},
      {"(.*)c", false, true},
      {".*", false, true},
      {"[^\xc3\xa4]*c", false, true},
      {"[^k]*c", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    UnicodeRegex* rx = compile_uregex(c.pattern, c.fold);
    EXPECT_EQ(rx != nullptr, c.unicode);
    free_uregex(rx);
  }
}

// The instructions run by the search line output makes after a match that ends at the text's
// end: from the next character, for a match that ends later still (there is none).
uint64_t steps_after_match(const char* pattern, size_t n, bool memo) {
  std::string text;
  for (size_t i = 0; i < n; i++) text += "\xc3\xa4";
  text += "c\n";
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = t + text.size();
  UnicodeRegex* rx = compile_uregex(pattern, false);
  EXPECT_TRUE(rx) << pattern;
  if (!rx) return 0;
  UnicodeWindow uw;
  init_uregex_window(&uw, RX_STEP_BUDGET);
  uw.memo = memo;
  set_uregex_window(&uw, t, end, WHOLE, nullptr, 0);
  int32_t len = 0;
  const unsigned char* m = find_uregex(&uw, rx, t, nullptr, nullptr, &len);
  EXPECT_EQ(m, t) << pattern;
  EXPECT_EQ(len, static_cast<int32_t>(text.size() - 1)) << pattern;
  uw.steps = 0;
  EXPECT_GT(find_uregex(&uw, rx, t + 2, t + len, nullptr, &len), end) << pattern;
  free_uregex(rx);
  return uw.steps;
}

TEST(UnicodeRegex, SearchesAfterAMatchTakeStepsLinearInTheText) {
  const char* patterns[] = {"(.*)c",
                            "\\w+c",
                            "(a|\xc3\xa4)*c",
                            "(\xc3\xa4)*c",
                            "(\xc3\xa4?)*c",
                            "([^c]*)c",
                            "(\xc3\xa4|\xc3\xa4"
                            "a)*c",
                            "(.)*c"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    uint64_t small = steps_after_match(pattern, 1000, true);
    uint64_t large = steps_after_match(pattern, 4000, true);
    EXPECT_LT(large, 5 * small) << small << " " << large;
    EXPECT_LT(large, 40u * 4000) << small << " " << large;
    // Without the memo the same searches are quadratic (but for \w+c, whose failed starts
    // are skipped a run of word characters at a time): the fixture shows what it prevents.
    if (std::string(pattern) == "\\w+c") continue;
    uint64_t bare_small = steps_after_match(pattern, 1000, false);
    uint64_t bare_large = steps_after_match(pattern, 4000, false);
    EXPECT_GT(bare_large, 12 * bare_small) << bare_small << " " << bare_large;
  }
}

TEST(UnicodeRegex, LinesWithoutTheRequiredLiteralAreNotSearched) {
  // Matches of \w+ing\b lie within a line and hold "ing": the matcher runs on that line only.
  std::string text;
  for (int i = 0; i < 2000; i++)
    text +=
        "gr\xc3\xb6\xc3\x9f"
        "e \xc3\xa4rger rang_x\n";
  size_t line = text.size();
  text += "\xc3\xa4 s\xc3\xa4ing.\n";
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  UnicodeRegex* rx = compile_uregex("\\w+ing\\b", false);
  ASSERT_TRUE(rx);
  EXPECT_TRUE(uregex_within_lines(rx));
  UnicodeWindow uw;
  init_uregex_window(&uw, RX_STEP_BUDGET);
  set_uregex_window(&uw, t, t + text.size(), WHOLE, nullptr, 0);
  int32_t len = 0;
  EXPECT_EQ(find_uregex(&uw, rx, t, nullptr, nullptr, &len), t + line + 3);
  EXPECT_EQ(len, 6);
  EXPECT_LT(uw.steps, 200u);
  free_uregex(rx);
}

}  // namespace

namespace {

// True when a member of c's case class (c itself included) is in [lo, hi].
bool class_meets(uint32_t c, uint32_t lo, uint32_t hi) {
  uint32_t members[8];
  int n = unicode_case_class(c, members, 8);
  for (int i = 0; i < n && i < 8; i++)
    if (members[i] >= lo && members[i] <= hi) return true;
  return false;
}

// Sets against the Unicode tables for every character beyond ASCII in the first plane and
// the start of the second (its letters have case forms too): each match is one character,
// and the characters matched are exactly the members.
TEST(UnicodeRegex, SetsTakeExactlyTheirMembersInEveryCharacterRange) {
  std::string text;
  std::vector<uint32_t> codes;
  for (uint32_t c = 0x80; c < 0x10600; c++) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    unsigned char buf[4];
    text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(utf8_encode(c, buf)));
    codes.push_back(c);
  }
  struct Case {
    const char* pattern;
    bool fold;
    bool (*member)(uint32_t);
  } cases[] = {
      {"\\w", false, [](uint32_t c) { return unicode_is_word(c); }},
      {"[^\\w]", true, [](uint32_t c) { return !unicode_is_word(c); }},
      {"[\xce\xb1-\xcf\x89]", true, [](uint32_t c) { return class_meets(c, 0x3b1, 0x3c9); }},
      {"[\xce\xb1-\xcf\x89]", false, [](uint32_t c) { return c >= 0x3b1 && c <= 0x3c9; }},
      {"[^\xd1\x8f]", true, [](uint32_t c) { return unicode_fold(c) != unicode_fold(0x44f); }},
      {"[a-z\\x{1e00}-\\x{1eff}\\x{10400}-\\x{10410}]", true,
       [](uint32_t c) {
         return class_meets(c, 'a', 'z') || class_meets(c, 0x1e00, 0x1eff) ||
                class_meets(c, 0x10400, 0x10410);
       }},
      {"[\\x{4e00}-\\x{9fff}\\x{ac00}-\\x{d7a3}]", false,
       [](uint32_t c) { return (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7a3); }},
      {"[^\\x{100}-\\x{fff0}]", true, [](uint32_t c) { return !class_meets(c, 0x100, 0xfff0); }},
  };
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = t + text.size();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern) + (k.fold ? " (folding)" : " (exact)"));
    UnicodeRegex* rx = compile_uregex(k.pattern, k.fold);
    ASSERT_TRUE(rx);
    UnicodeWindow uw;
    init_uregex_window(&uw, RX_STEP_BUDGET);
    set_uregex_window(&uw, t, end, WHOLE, nullptr, 0);
    std::vector<uint32_t> found, wanted;
    for (const unsigned char* from = t; from < end;) {
      int32_t len = 0;
      const unsigned char* m = find_uregex(&uw, rx, from, nullptr, nullptr, &len);
      if (m > end) break;
      Utf8Char c = utf8_decode(m, end);
      ASSERT_EQ(static_cast<uint32_t>(len), c.len);
      found.push_back(c.code);
      from = m + len;
    }
    for (uint32_t c : codes)
      if (k.member(c)) wanted.push_back(c);
    EXPECT_EQ(found.size(), wanted.size());
    EXPECT_TRUE(found == wanted);
    EXPECT_FALSE(wanted.empty());
    free_uregex(rx);
  }
}

}  // namespace

namespace {

// Every match in [t, end) with the window ending there (flags), each search from the end of
// the last match.
std::vector<std::pair<size_t, int32_t>> all_matches(UnicodeRegex* rx, const unsigned char* t,
                                                    const unsigned char* end, int flags) {
  std::vector<std::pair<size_t, int32_t>> out;
  UnicodeWindow uw;
  init_uregex_window(&uw, RX_STEP_BUDGET);
  set_uregex_window(&uw, t, end, flags, nullptr, 0);
  for (const unsigned char* from = t; from <= end;) {
    int32_t len = 0;
    const unsigned char* m = find_uregex(&uw, rx, from, nullptr, nullptr, &len);
    if (m > end) break;
    out.emplace_back(static_cast<size_t>(m - t), len);
    from = m + (len > 0 ? len : 1);
  }
  return out;
}

// An expression that starts with a repeated set followed by its required literal passes
// over the starts before the run of members that reaches the literal. The same expression
// with the repetition in a group takes no such shortcut: on generated mixed-script text
// with invalid bytes, cut sequences and windows cut anywhere, both find the same matches.
TEST(UnicodeRegex, StartsPassedOverBeforeTheLiteralHoldNoMatch) {
  const char* pairs[][2] = {
      {"\\w+ing\\b", "(\\w+)ing\\b"},
      {"\\w+ing", "(\\w+)ing"},
      {"[a-z\xc3\xa4\xc3\xb6\xc3\xbc]+ung", "([a-z\xc3\xa4\xc3\xb6\xc3\xbc]+)ung"},
      {"[^ \xc3\xa4]+ing", "([^ \xc3\xa4]+)ing"},  // the set takes invalid bytes too
      {"\\w+\xc3\x9f"
       "e",
       "(\\w+)\xc3\x9f"
       "e"},
      {"\\w{2,}ing", "(\\w{2,})ing"},
  };
  const std::vector<std::string> pieces = {"ing",
                                           "ING",
                                           "sing",
                                           "running ",
                                           "Ring",
                                           " ",
                                           "\n",
                                           "\xc3\xa4",
                                           "\xc3\x84",
                                           "ung",
                                           "Ung",
                                           "\xc3\x9f"
                                           "e",
                                           "stra",
                                           "\xd0\xbc",
                                           "\xe6\x97\xa5",
                                           "\xcc\x88",
                                           "\xff",
                                           "\xc3",
                                           "\x80",
                                           "\xe2\x84",
                                           "_",
                                           "9",
                                           "in",
                                           "g",
                                           ".",
                                           "\xe2\x84\xaa"};
  std::mt19937 rng(25);
  for (const auto& pair : pairs) {
    for (bool fold : {false, true}) {
      SCOPED_TRACE(std::string(pair[0]) + (fold ? " (folding)" : " (exact)"));
      UnicodeRegex* fast = compile_uregex(pair[0], fold);
      UnicodeRegex* plain = compile_uregex(pair[1], fold);
      ASSERT_TRUE(fast && plain);
      size_t matches = 0;
      for (int round = 0; round < 150; round++) {
        std::string text;
        int n = 10 + static_cast<int>(rng() % 120);
        for (int i = 0; i < n; i++) text += pieces[rng() % pieces.size()];
        // Copied to an allocation of its own size, so that a read past the end is seen.
        std::vector<unsigned char> copy(text.begin(), text.end());
        const unsigned char* t = copy.data();
        size_t cut = rng() % (copy.size() + 1);
        for (int flags : {WHOLE, static_cast<int>(RX_WINDOW_AT_FILE_START)}) {
          const unsigned char* end = flags == WHOLE ? t + copy.size() : t + cut;
          auto want = all_matches(plain, t, end, flags);
          EXPECT_EQ(all_matches(fast, t, end, flags), want) << text;
          matches += want.size();
        }
      }
      EXPECT_GT(matches, 100u);
      free_uregex(fast);
      free_uregex(plain);
    }
  }
}

}  // namespace
