// Text in a UTF-8 locale through the real binary: replacements never leave a broken
// character, case is ignored and changed by Unicode's simple mappings, words are Unicode
// words; under LC_ALL=C the same commands work on bytes as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "tests/e2e/harness.h"

namespace {

const char* const UTF8[] = {"LC_ALL=C.UTF-8"};

// Runs svl -n on t.txt holding text; args are options (leading "-x" words), then strings.
e2e::Result replace(const e2e::TempDir& dir, const std::string& text, std::vector<std::string> args,
                    bool utf8, std::string* after) {
  dir.write("t.txt", text);
  e2e::Run run;
  run.cwd = dir.path();
  run.args = {"-n", "-b-"};
  size_t i = 0;
  while (i < args.size() && args[i].size() > 1 && args[i][0] == '-') run.args.push_back(args[i++]);
  run.args.insert(run.args.end(), {"t.txt", "-"});
  run.args.insert(run.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (utf8) run.env = {UTF8[0]};
  e2e::Result r = e2e::run_svl(run);
  *after = dir.read("t.txt");
  return r;
}

bool all_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool valid_utf8(const std::string& s) {
  return utf8_valid(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(UnicodeText, ReplacementsLeaveOnlyWholeCharacters) {
  struct Case {
    std::vector<std::string> strings;
    std::string text, utf8, bytes;  // the file afterwards in each locale
  } cases[] = {
      // The byte set [äöü] holds the second byte of ä: in a C locale it is replaced alone.
      {{"[\xc3\xa4\xc3\xb6\xc3\xbc]rger", "=", "Xrger"},
       "\xc3\xa4rger\n",
       "Xrger\n",
       "\xc3Xrger\n"},
      {{"[^a]rger", "=", "Xrger"}, "\xc3\xa4rger\n", "Xrger\n", "\xc3Xrger\n"},
      {{".rger", "=", "Xrger"},
       "\xc3\xa4rger \xe2\x82\xacrger\n",
       "Xrger Xrger\n",
       "\xc3Xrger \xe2\x82Xrger\n"},
      {{"r.", "=", "R"}, "r\xf0\x9f\x98\x80r\n", "Rr\n", "R\x9f\x98\x80r\n"},
      {{"\\W+", "=", "_"}, "a\xc3\xa4 \xe2\x82\xac b\n", "a\xc3\xa4_b_", "a_b_"},
      {{"[\\x{e4}-\\x{fc}]", "=", "#"}, "\xc3\xa4\xc3\xb6x\n", "##x\n", "\xc3\xa4\xc3\xb6x\n"},
      // An empty match lies between characters, never inside one.
      {{"x*", "=", "-"}, "\xc3\xa4\n", "-\xc3\xa4-\n-", "-\xc3-\xa4-\n-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strings[0]);
    e2e::TempDir dir;
    std::string after;
    e2e::Result r = replace(dir, c.text, c.strings, true, &after);
    EXPECT_EQ(after, c.utf8) << r.err;
    EXPECT_TRUE(valid_utf8(after));
    // "\x{...}" is no escape in a C locale: the string is refused there.
    bool refused_in_bytes = c.strings[0].find("\\x{") != std::string::npos;
    r = replace(dir, c.text, c.strings, false, &after);
    EXPECT_EQ(after, c.bytes) << r.err;
    EXPECT_EQ(r.status, refused_in_bytes ? 2 : 0) << r.err;
  }
}

TEST(UnicodeText, CaseIsIgnoredAndChangedByUnicodeMappings) {
  struct Case {
    std::vector<std::string> args;  // options, then the strings
    std::string text, utf8, bytes;
  } cases[] = {
      {{"-x-", "\xc3\xa4rger", "=", "x"}, "\xc3\x84RGER \xc3\xa4rger", "x x", "\xc3\x84RGER x"},
      {{"\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "=", "x"},
       "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90",
       "x",
       "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90"},
      {{"-x-", "\xcf\x83", "=", "s"}, "\xce\xa3\xcf\x82\xcf\x83", "sss", "\xce\xa3\xcf\x82s"},
      {{"-x-", "kelvin", "=", "k"},
       "\xe2\x84\xaa"
       "elvin",
       "k",
       "\xe2\x84\xaa"
       "elvin"},
      // Keep-case: each character of the replacement takes the case of the matched one.
      {{"-c+", "-x-", "\xc3\xa4rger", "=",
        "\xc3\xbc"
        "bel"},
       "\xc3\x84RGER \xc3\x84rger",
       "\xc3\x9c"
       "BEL \xc3\x9c"
       "bel",
       "\xc3\x84RGER \xc3\x84rger"},
      {{"-c~",
        "stra\xc3\x9f"
        "e",
        "=", "\xc3\xb6l"},
       "Stra\xc3\x9f"
       "e",
       "\xc3\x96l",
       "\xc3\xb6l"},
      {{"-c+", "\xce\xb1\xce\xb2", "=", "\xcf\x89\xcf\x88"},
       "\xce\x91\xce\xb2",
       "\xce\xa9\xcf\x88",
       "\xce\x91\xce\xb2"},
      // Case commands of a template, counted in characters.
      {{"(\\w+)", "=", "\\U\\1"}, "\xc3\xa4rger", "\xc3\x84RGER", "\xc3\xa4RGER"},
      {{"(\\w+)", "=", "\\u\\1"}, "\xc3\xa4rger", "\xc3\x84rger", "\xc3\xa4Rger"},
      {{"(\\w+)", "=", "\\L\\1"}, "\xd0\x9c\xd0\x9e", "\xd0\xbc\xd0\xbe", "\xd0\x9c\xd0\x9e"},
      {{"(\\w+)", "=", "\\l\\1"}, "\xc3\x84RGER", "\xc3\xa4RGER", "\xc3\x84rGER"},
      // A character may change its length: dotless i upper-cases to I.
      {{"(\\w+)", "=", "\\U\\1"}, "\xc4\xb1x", "IX", "\xc4\xb1X"},
      // Without -c the case commands change nothing, as in byte text.
      {{"-c-", "(\\w+)", "=", "\\U\\1"}, "\xc3\xa4rger", "\xc3\xa4rger", "\xc3\xa4rger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.args.back());
    e2e::TempDir dir;
    std::string after;
    replace(dir, c.text, c.args, true, &after);
    EXPECT_EQ(after, c.utf8);
    replace(dir, c.text, c.args, false, &after);
    EXPECT_EQ(after, c.bytes);
  }
}

TEST(UnicodeText, WholeWordsAreUnicodeWords) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
    int utf8_status, bytes_status;
  } cases[] = {
      {{"-w", "stra"},
       "Stra\xc3\x9f"
       "e\n",
       1,
       0},
      {{"-w", "-x-", "stra"},
       "Stra\xc3\x9f"
       "e\n",
       1,
       0},
      {{"-w", "\xc3\xa4rger"}, "\xc3\x84rgernis\n", 1, 1},
      {{"-w", "\xc3\xa4rger"}, "\xc3\xb6\xc3\xa4rger\n", 1, 0},
      {{"-w", "\xc3\xa4rger"}, "(\xc3\xa4rger)\n", 0, 0},
      {{"stra\\b"},
       "Stra\xc3\x9f"
       "e\n",
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + c.args.back());
    for (bool utf8 : {true, false}) {
      e2e::TempDir dir;
      dir.write("t.txt", c.text);
      e2e::Run run;
      run.cwd = dir.path();
      run.args = {"-o"};
      run.args.insert(run.args.end(), c.args.begin(), c.args.end() - 1);
      run.args.insert(run.args.end(), {"t.txt", "-", c.args.back()});
      if (utf8) run.env = {UTF8[0]};
      EXPECT_EQ(e2e::run_svl(run).status, utf8 ? c.utf8_status : c.bytes_status) << utf8;
    }
  }
}

}  // namespace

namespace {

TEST(UnicodeText, WildcardsTakeWholeCharactersOfNames) {
  e2e::TempDir dir;
  dir.write("\xc3\xa4rger.txt", "x\n");
  dir.write("\xc3\x84rger2.txt", "x\n");
  dir.write("arger.txt", "x\n");
  for (bool utf8 : {true, false}) {
    e2e::Run run;
    run.cwd = dir.path();
    run.args = {"-o/", "?rger*", "[\xc3\xa4]*", "-", "x"};
    if (utf8) run.env = {UTF8[0]};
    e2e::Result r = e2e::run_svl(run);
    // In bytes, '?' takes one byte of the two of a-umlaut, and the set [\xc3\xa4] is the set
    // of those two bytes, so "?rger*" finds only arger.txt and the set only the names that
    // begin with 0xC3.
    const std::string a = "\xc3\xa4rger.txt\n", capital_a = "\xc3\x84rger2.txt\n";
    std::string expected =
        utf8 ? "arger.txt\n" + a + capital_a + a + capital_a : "arger.txt\n" + a + capital_a;
    EXPECT_EQ(r.out, expected) << utf8 << r.err;
  }
}

// One layout of MixedLinesGiveTheSameMatchesAsPythonRe.
void mixed_lines_against_python(int layout) {
  const char* words[] = {"the",
                         "running",
                         "dogs",
                         "jumping",
                         "Wolfgang",
                         "xo",
                         "strasse",
                         "Stra\xc3\x9f"
                         "e",
                         "\xc3\xa4rger",
                         "gr\xc3\xb6\xc3\x9f"
                         "e",
                         "\xc3\x84RGER",
                         "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
                         "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
                         "s\xc3\xa4ing",
                         "w\xc3\xb6rd",
                         "\xe6\x97\xa5\xe6\x9c\xac",
                         "wing.",
                         "go.",
                         "strate",
                         "stra\xc3\x9f"
                         "e"};
  std::string text;
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  while (text.size() < (layout == 0 ? 400000u : 1200000u)) {
    bool ascii_line = layout == 0 ? next() % 4 != 0 : next() % 3000 != 0;
    if (layout == 1 && next() % 4000 == 0) {
      // A line of 100000 bytes: all ASCII, or with a word that is not at its end.
      for (int i = 0; i < 10000; i++) text += i % 7 ? "abcdefghi " : "jumping  ";
      text += next() % 2 ? "w\xc3\xb6rd jumping\n" : "jumping\n";
      continue;
    }
    int n = 1 + static_cast<int>(next() % 12);
    for (int i = 0; i < n; i++) {
      const char* w = words[next() % (sizeof words / sizeof *words)];
      std::string word = w;
      if (ascii_line && !all_ascii(word)) word = "plain";
      text += word;
      text += i + 1 < n ? " " : "\n";
    }
  }
  e2e::TempDir dir;
  dir.write("text.txt", text);
  const char* python = R"(
import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
pattern = sys.argv[2]
if sys.argv[3] == 'n':
    sys.stdout.write(re.sub(pattern, lambda m: '<' + m.group(0) + '>', text))
else:
    sys.stdout.write(''.join(l for l in text.splitlines(True) if re.search(pattern, l)))
)";
  dir.write("spans.py", python);
  const char* patterns[] = {"\\w+ing\\b",     "stra.e",   "[\xc3\xa4\xc3\xb6\xc3\xbc]rger",
                            ".o\\b",          "\\bw\\w*", "\\w+\\.",
                            "g.(\xc3\xb6|o)", "\\Bng\\b"};
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    for (const char* mode : {"n", "o"}) {
      e2e::Run py;
      py.cwd = dir.path();
      py.env = {UTF8[0]};
      e2e::Result want =
          e2e::run_program({"python3", dir.at("spans.py"), dir.at("text.txt"), pattern, mode}, py);
      ASSERT_EQ(want.status, 0) << want.err;
      dir.write("t.txt", text);
      e2e::Run run;
      run.cwd = dir.path();
      run.env = {UTF8[0]};
      if (mode[0] == 'n')
        run.args = {"-n", "-b-",  "-c-", "-x", "t.txt", "-", std::string("(") + pattern + ")",
                    "=",  "<\\1>"};
      else
        run.args = {"-o", "-c-", "-x", "t.txt", "-", pattern};
      e2e::Result r = e2e::run_svl(run);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string got = mode[0] == 'n' ? dir.read("t.txt") : r.out;
      EXPECT_TRUE(got == want.out) << mode << e2e::first_difference(want.out, got);
    }
  }
}

// Text whose lines are partly ASCII and partly not, over several buffer blocks: lines that are
// all ASCII may go to the byte program, the others to the character matcher; either way the
// replacements and the lines shown are the ones Python's re gives over the whole text. The
// second layout has ASCII stretches longer than the scanner reads ahead at once, and lines
// longer than that (one all ASCII, one that is not at its end).
TEST(UnicodeText, MixedLinesGiveTheSameMatchesAsPythonRe) {
  for (int layout : {0, 1}) {
    SCOPED_TRACE(layout);
    mixed_lines_against_python(layout);
  }
}

// Runs of '.' and of complements between ASCII neighbours are matched by the byte program in
// both locales (the dialect's one discipline: the part before the anchor is matched backwards
// from it, so ".*c" ends at the first c), over text with characters of every length, invalid
// bytes and lines longer than a buffer block. In a UTF-8 locale the results must be the same
// as in the C locale, and valid text must stay valid.
TEST(UnicodeText, RunsOfAnyCharacterMatchAsInTheCLocaleAndKeepCharactersWhole) {
  const std::vector<std::string> valid_pieces = {"abc",
                                                 "c",
                                                 "foo",
                                                 " ",
                                                 "x",
                                                 "\xc3\xa9",
                                                 "\xc3\x9f",
                                                 "\xd0\xbc",
                                                 "a",
                                                 "\xe6\x97\xa5",
                                                 "\xf0\x9f\x98\x80",
                                                 "b",
                                                 "\xc3\xb1"
                                                 "c",
                                                 "c\xc3\xa9",
                                                 "\n"};
  const std::vector<std::string> invalid_pieces = {"\xc3", "\xa4", "\xe2\x82", "\xff"};
  const char* patterns[] = {".*c",   ".+c", "[^ ]*c", "[^ ]+c", "a.*b",    "x[^y]+c",
                            ".*foo", "c.*", "c.+",    ".+",     "f.*o.*c", ".*c|x.*"};
  unsigned seed = 2027;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 16; round++) {
    bool with_invalid = round % 2 == 1;
    size_t size = round < 12 ? 2000 : 700000;
    std::string text;
    while (text.size() < size) {
      unsigned r = next();
      if (with_invalid && r % 50 == 0)
        text += invalid_pieces[r / 50 % invalid_pieces.size()];
      else if (r % 60 == 1 && size < 10000)
        text += "\n";
      else
        text += valid_pieces[r % (valid_pieces.size() - 1)];
    }
    const char* pattern = patterns[round % (sizeof patterns / sizeof *patterns)];
    SCOPED_TRACE(std::string(pattern) + (with_invalid ? " (invalid bytes)" : "") + " size " +
                 std::to_string(size));
    for (const char* mode : {"-n", "-o+", "-o"}) {
      std::string got[2];
      for (bool utf8 : {false, true}) {
        e2e::TempDir dir;
        dir.write("t.txt", text);
        e2e::Run run;
        run.cwd = dir.path();
        if (utf8) run.env = {UTF8[0]};
        if (std::string(mode) == "-o")
          run.args = {mode, "-c-", "t.txt", "-", pattern};
        else
          run.args = {mode, "-b-", "-c-", "t.txt", "-", pattern, "=", "<X>"};
        e2e::Result r = e2e::run_svl(run);
        EXPECT_EQ(r.status, 0) << mode << r.err;
        got[utf8] = mode[1] == 'n' ? dir.read("t.txt") : r.out;
      }
      EXPECT_TRUE(got[0] == got[1]) << mode << e2e::first_difference(got[0], got[1]);
      const auto* u = reinterpret_cast<const unsigned char*>(got[1].data());
      if (!with_invalid) {
        EXPECT_TRUE(utf8_valid(u, got[1].size())) << mode;
      }
    }
  }
}
}  // namespace
