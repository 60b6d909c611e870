// The match scanner on real files through the real buffer and string list: match order,
// resume rules after replacements, whole words, boolean regions, counting and report rows,
// the pager's pseudo-match and typed strings; and, on random texts, every match found
// exactly once whatever the read size (against a reference and across buffer geometries).
#include "scan/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/common.h"
#include "files/buffers.h"
#include "files/input.h"
#include "files/writer.h"
#include "scan/report.h"
#include "search/charset.h"
#include "search/strlist.h"
#include "tests/files/inputs.h"
#include "tests/messages.h"

namespace fs = std::filesystem;

namespace {

// A null member means the option is absent, while "" means it is given without a value. Designated
// initializers must follow the declaration order, so keep that order when adding a member.
struct Options {
  const char* c = nullptr;
  const char* k = nullptr;
  const char* u = nullptr;
  const char* w = nullptr;
  const char* x = nullptr;
};

struct Geometry {
  int64_t block, chunk;  // 0, 0: the program's own
};
// The program's own geometry must stay first, because the regex test takes the result of element 0
// as its reference. The small sizes make one text span many loads, which puts matches across load
// boundaries.
constexpr Geometry kGeometries[] = {{0, 0}, {4096, 64}, {1024, 16}, {1024, 4}, {512, 8}, {256, 8}};

struct Match {
  int64_t offset;
  int32_t length;
  int index;
  bool operator==(const Match& o) const {
    return offset == o.offset && length == o.length && index == o.index;
  }
};

// The tests compare these strings instead of the vectors, so that a failure prints both lists in
// readable form, for instance (0,2,#0)(1,1,#1).
std::string show(const std::vector<Match>& ms) {
  std::ostringstream out;
  for (const Match& m : ms) out << "(" << m.offset << "," << m.length << ",#" << m.index << ")";
  return out.str();
}

// Both members stay empty when the file can't be opened.
struct Outcome {
  std::vector<Match> matches;
  std::string text;  // the file afterwards
};

// Runs the scanner over `text` as the automatic mode does (replacing when `replace`).
class ScanFixture {
 public:
  ScanFixture() {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/svl-scan-XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/t.txt";
  }
  ~ScanFixture() {
    text_.reset();
    release_all();
    // The overload with an error code reports failure without throwing, which matters inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Releases in the reverse order of setup: the scanner was given pointers to the list and the
  // report, and the report was set up from the list. strings() calls this before its first build
  // too, so the three releases must accept objects that were never built.
  void release_all() {
    scanner_release(&scan_);
    release_report(&report_);
    release_string_list(&list_);
  }

  // Rebuilds everything that depends on the string list: the list, the report, the scanner and the
  // buffer. Counts therefore start afresh here, and the geometry falls back to the program's own,
  // so a test that wants another one must call geometry() after this.
  void strings(const std::vector<std::string>& list, Options o = {}, TextMode text = TEXT_BYTES) {
    release_all();
    list_.text = text;
    // The old list was built from these bytes, so they go only after release_all.
    texts_.clear();
    for (const std::string& s : list) {
      texts_.emplace_back(s.begin(), s.end());
      texts_.back().push_back('\0');
    }
    args_.clear();
    for (auto& t : texts_) args_.push_back(t.data());
    // The argument array ends with a null pointer, as argv does, because no count is passed along.
    args_.push_back(nullptr);
    // The returned span sizes the buffer, so geometry() can only run usefully after the list is
    // built.
    span_ = build_string_list(test_messages(), &list_, args_.data(), nullptr, nullptr, o.c, o.k,
                              nullptr, o.u, o.w, o.x);
    report_init(&report_, list_);
    scanner_init(&scan_, test_messages(), &list_, &report_, nullptr);
    geometry({0, 0});
  }

  // Replaces only the buffer. The strings, the scanner and the counts stay, which lets one list be
  // run under many geometries.
  void geometry(Geometry g) {
    // Destroys the old buffer first. The assignment below alone would build the new one while the
    // old one still exists.
    text_.reset();
    text_ = std::make_unique<FileBuffer>(span_, BINARY_OFF, 0, BufferGeometry{g.block, g.chunk, 0});
  }
  FileBuffer& buffer() { return *text_; }

  // Writes the text to a file, scans it to the end, finishes it and reads it back. Each call
  // writes the file anew, so a run with replacements leaves nothing behind for the next one.
  Outcome run(const std::string& text, bool replace, const std::string& name = "t.txt") {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened for scanning.
    std::ofstream(path, std::ios::binary) << text;
    reset_sources(test_inputs());
    InputSource* in = open_input(test_inputs(), path.c_str(), 0);
    Outcome out;
    if (!in) return out;
    if (buffer_load(buffer(), in)) {
      // With 0 as last argument there is no pseudo-match, so a file without matches gives null at
      // once and the loop is skipped.
      ScanCursor* f = start_file_scan(scan_, buffer(), path.c_str(), 0);
      while (f) {
        // Recorded before the replacement is applied, while the cursor still describes the match
        // as found.
        out.matches.push_back({find_match_offset(scan_, f), f->match_len, f->index});
        if (replace && f->replacement) {
          apply_replacement(buffer(), find_match_offset(scan_, f), f->match_len, f->replacement,
                            f->replacement_len);
          // The argument tells the scanner whether the current match was replaced, and that
          // decides where the search resumes. For "aa" in "aaaa", passing 0 leads to matches at 0,
          // 1 and 2, while passing 1 after replacing skips the overlapping one and leaves "xx".
          f = next_match(scan_, 1);
        } else {
          f = next_match(scan_, 0);
        }
      }
    }
    // Runs after a failed load as well, and before finish_file, which completes the file on disk.
    // Only then can the text be read back.
    buffer_finish(buffer());
    Writer writer;
    finish_file(writer, in, scan_.too_costly != 0);
    std::ifstream back(path, std::ios::binary);
    std::stringstream ss;
    ss << back.rdbuf();
    out.text = ss.str();
    return out;
  }

  const std::string& dir() const { return dir_; }
  Scanner& scan() { return scan_; }
  Report& report() { return report_; }

 private:
  std::unique_ptr<FileBuffer> text_;
  StringList list_;
  Report report_;
  Scanner scan_;
  std::string dir_, file_;
  // Owns the characters that args_ points to, so it must outlive the list built from them.
  std::vector<std::vector<char>> texts_;
  std::vector<char*> args_;
  int64_t span_ = 0;
};

TEST(ScannerTest, MatchOrderAndReplacements) {
  struct Case {
    const char* label;
    std::vector<std::string> strings;
    Options options;
    std::string text;
    // What a scan without replacements finds. The replacing run can meet fewer: with "abc", "bc"
    // and "c" in "abcabc" six matches are listed here, but once "abc" is replaced the other
    // strings resume behind it, and the result is "XX".
    std::vector<Match> matches;
    std::string after;  // with every replacement made
  } cases[] = {
      {"earliest start, then list order",
       {"ab", "b"},
       {},
       "ab b",
       {{0, 2, 0}, {1, 1, 1}, {3, 1, 1}},
       "ab b"},
      {"same string twice", {"a", "a"}, {}, "a", {{0, 1, 0}, {0, 1, 1}}, "a"},
      {"overlapping literal matches are all found",
       {"aa"},
       {},
       "aaaa",
       {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}},
       "aaaa"},
      {"no match inside replaced text",
       {"aa", "=", "x"},
       {},
       "aaaa",
       {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}},
       "xx"},
      {"later strings resume after the replacement",
       {"abc", "=", "X", "bc", "c"},
       {},
       "abcabc",
       {{0, 3, 0}, {1, 2, 1}, {2, 1, 2}, {3, 3, 0}, {4, 2, 1}, {5, 1, 2}},
       "XX"},
      {"deleting", {"b", "="}, {}, "abcb", {{1, 1, 0}, {3, 1, 0}}, "ac"},
      {"growing", {"b", "=", "bbb"}, {}, "abab", {{1, 1, 0}, {3, 1, 0}}, "abbbabbb"},
      {"whole words",
       {"cat"},
       {.w = ""},
       "concatenate the cat. cat",
       {{16, 3, 0}, {21, 3, 0}},
       "concatenate the cat. cat"},
      {"first byte not a word byte",
       {".cat"},
       {.w = ""},
       "x.cat x.cats",
       {{1, 4, 0}},
       "x.cat x.cats"},
      {"-w+ switches it off", {"cat"}, {.w = "+"}, "concatenate", {{3, 3, 0}}, "concatenate"},
      {"case follows the match",
       {"abc", "=", "xyz"},
       {.c = "+"},
       "ABC aBc abc",
       {{0, 3, 0}, {4, 3, 0}, {8, 3, 0}},
       "XYZ xYz xyz"},
      {"only the first letter's case",
       {"abc", "=", "xyz"},
       {.c = "~"},
       "ABC aBc",
       {{0, 3, 0}, {4, 3, 0}},
       "Xyz xyz"},
      {"regex never yields an overlapped shorter match",
       {"a+"},
       {.x = ""},
       "aaa baa",
       {{0, 3, 0}, {5, 2, 0}},
       "aaa baa"},
      {"regex groups in the replacement",
       {"(\\w+)ing\\b", "=", "\\1ed"},
       {.x = ""},
       "walking singing sing",
       {{0, 7, 0}, {8, 7, 0}, {16, 4, 0}},
       "walked singed sed"},
      {"regex empty matches",
       {"x*", "=", "-"},
       {.x = ""},
       "ab",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       "-a-b-"},
      {"regex line start after a replacement",
       {"^a", "=", "b"},
       {.x = ""},
       "aa\na",
       {{0, 1, 0}, {3, 1, 0}},
       "ba\nb"},
  };
  ScanFixture s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s.strings(c.strings, c.options);
    Outcome seen = s.run(c.text, false);
    // Only the resulting text is checked for this run, because its matches may differ from the
    // listed ones.
    Outcome changed = s.run(c.text, true);
    EXPECT_EQ(show(seen.matches), show(c.matches)) << "(found, nothing replaced)";
    EXPECT_EQ(changed.text, c.after);
  }
}

// A match is reported for the member that completes a region, not for the ones before it: in "a x
// b" only b at 4 appears. The order of members is free, so "b a" reports a at 2. Indexes count
// strings alone, so in [ a b ] @ c the last string has index 2.
TEST(ScannerTest, BooleanRegions) {
  struct Case {
    std::vector<std::string> strings;
    // Null keeps the region to one line and "2" allows two, so "a\n\nb", which spans three, gives
    // nothing. ":3" measures the width with both ends included: b at 3 and a at 5 fit, but a at 0
    // and b at 3 take four characters.
    const char* u;
    std::string text;
    std::vector<Match> matches;
  } cases[] = {
      {{"a", "@", "b"}, nullptr, "a x b", {{4, 1, 1}}},
      {{"a", "@", "b"}, nullptr, "a\nb", {}},
      {{"a", "@", "b"}, "2", "a\nb", {{2, 1, 1}}},
      {{"a", "@", "b"}, "2", "a\n\nb", {}},
      {{"a", "@", "b"}, ":3", "a  b a   b", {{5, 1, 0}}},
      {{"[", "a", "b", "]", "@", "c"}, nullptr, "b c\nc a c", {{2, 1, 2}, {6, 1, 0}, {8, 1, 2}}},
      {{"a", "@", "b"}, nullptr, "b a", {{2, 1, 0}}},
      {{"a", "@", "b", "@", "c"}, nullptr, "c b x a\nb", {{6, 1, 0}}},
  };
  ScanFixture s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    s.strings(c.strings, {.u = c.u});
    EXPECT_EQ(show(s.run(c.text, false).matches), show(c.matches));
  }
}

TEST(ScannerTest, CountsReportRowsAndTheFoundFlag) {
  ScanFixture s;
  s.strings({"a", "b", "=", "B"}, {.k = ""});
  // A reference to the live report, so the checks below see the counts grow from run to run.
  const Report& r = s.report();
  s.run("xyz", true, "none.txt");
  EXPECT_EQ(r.row_count, 0);  // a file without matches has no row
  EXPECT_EQ(s.scan().found, 0);
  // a stands at 0 and 4, b at 1 and 3. That makes four matches in the file row, of which the two
  // for b are replaced.
  s.run("ab ba", true, "two.txt");
  // Stops the test here if the row is missing, since the next line reads rows[0].
  ASSERT_EQ(r.row_count, 1);
  const ReportRow& row = r.rows[0];
  EXPECT_EQ(std::string(row.file_name), s.dir() + "/two.txt");
  EXPECT_EQ(row.matches, 4);
  EXPECT_EQ(row.replacements, 2);
  // The file without matches counts as scanned although it has no row.
  EXPECT_EQ(r.files_scanned, 2);
  EXPECT_EQ(r.bytes_scanned > 0, true);
  ASSERT_EQ(r.string_count, 2);
  EXPECT_EQ(r.strings[0].finds, 2);
  EXPECT_EQ(r.strings[0].replacements, 0);
  EXPECT_EQ(r.strings[1].finds, 2);
  EXPECT_EQ(r.strings[1].replacements, 2);
  EXPECT_EQ(s.scan().found, 1);
  // Without a pending request nothing more is counted per string or per file.
  cancel_report(&s.report());
  s.run("ab ba", true, "three.txt");
  EXPECT_EQ(r.row_count, 1);
  EXPECT_EQ(r.strings[0].finds, 2);
}

TEST(ScannerTest, RejectedCandidatesAreNotCounted) {
  ScanFixture s;
  s.strings({"cat", "a", "@", "b"}, {.k = "", .w = ""});
  // The cat at 3 follows a word byte and is rejected, the one at 11 passes. The a at 7 and the b
  // at 9 have a line break between them, so neither completes a region.
  s.run("concat a\nb cat", false);
  const Report& r = s.report();
  EXPECT_EQ(r.strings[0].finds, 1);  // only the whole word
  EXPECT_EQ(r.strings[1].finds, 0);  // a lies on another line
  EXPECT_EQ(r.strings[2].finds, 0);
}

TEST(ScannerTest, TheListStaysAsBuilt) {
  // Scanning, replacing and typing a string never write the list's records.
  ScanFixture s;
  s.strings({"ab", "=", "x", "b", "@", "c"}, {.c = "+", .k = ""});
  // Comparing raw bytes catches a write to any field, but not to what a pointer field leads to.
  // The replacement text is therefore copied and compared separately.
  std::vector<unsigned char> before(sizeof(FindString) * 3);
  std::memcpy(before.data(), s.scan().list->records, before.size());
  std::string replacement(reinterpret_cast<const char*>(s.scan().list->records[0].replacement));
  // The upper-case AB needs a replacement in another case than the stored "x", which must be
  // produced without changing the stored text.
  s.run("AB b c ab", true);
  EXPECT_EQ(std::memcmp(before.data(), s.scan().list->records, before.size()), 0);
  EXPECT_EQ(replacement, reinterpret_cast<const char*>(s.scan().list->records[0].replacement));
  EXPECT_EQ(s.scan().list->count, 3);
}

TEST(ScannerTest, PagerPseudoMatchAndTypedString) {
  ScanFixture s;
  s.strings({});
  Scanner& scan = s.scan();
  // The two b's stand at 3 and 8 and the y's at 5 and 6. The offsets expected below rest on this.
  std::ofstream(s.dir() + "/p.txt") << "xx b yy b";
  reset_sources(test_inputs());
  InputSource* in = open_input(test_inputs(), (s.dir() + "/p.txt").c_str(), 0);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(buffer_load(s.buffer(), in));
  EXPECT_EQ(start_file_scan(scan, s.buffer(), "p.txt", 0), nullptr);  // the driver gets nothing
  buffer_finish(s.buffer());
  {
    // The block ends the Writer's life before the same file is opened again.
    Writer writer;
    finish_file(writer, in);
  }

  reset_sources(test_inputs());
  in = open_input(test_inputs(), (s.dir() + "/p.txt").c_str(), 0);
  ASSERT_TRUE(buffer_load(s.buffer(), in));
  // With 1 as last argument an empty list still yields a cursor, of length 0 at offset 0, so that
  // the pager has a position to start from.
  ScanCursor* pseudo = start_file_scan(scan, s.buffer(), "p.txt", 1);
  ASSERT_NE(pseudo, nullptr);
  EXPECT_EQ(pseudo->match_len, 0);
  EXPECT_EQ(find_match_offset(scan, pseudo), 0);
  // With no list strings, the call itself returns the first match after the current position.
  ScanCursor* f = add_typed_string(scan, "b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(find_match_offset(scan, f), 3);
  EXPECT_EQ(scan_string_count(scan), 1);
  EXPECT_STREQ(scan.typed_text, "b");
  EXPECT_EQ(scan.list->count, 0);  // the typed string is the scan's, not the list's
  f = next_match(scan, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(find_match_offset(scan, f), 8);
  // Replacing the typed string keeps the scan going from the current match.
  EXPECT_EQ(add_typed_string(scan, "y"), nullptr);
  EXPECT_STREQ(scan.typed_text, "y");
  EXPECT_EQ(scan_string_count(scan), 1);
  buffer_finish(s.buffer());
  {
    Writer writer;
    finish_file(writer, in);
  }
}

TEST(ScannerTest, AStringTypedBesideTheListIsSearchedFromTheResumePoint) {
  ScanFixture s;
  s.strings({"a"});
  Scanner& scan = s.scan();
  std::ofstream(s.dir() + "/q.txt") << "a b a b";
  reset_sources(test_inputs());
  InputSource* in = open_input(test_inputs(), (s.dir() + "/q.txt").c_str(), 0);
  ASSERT_TRUE(buffer_load(s.buffer(), in));
  ScanCursor* f = start_file_scan(scan, s.buffer(), "q.txt", 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(find_match_offset(scan, f), 0);
  // Null doesn't mean that the text has no b. With a list match current, the typed string's
  // matches arrive through next_match, in text order among the list's own.
  EXPECT_EQ(add_typed_string(scan, "b"), nullptr);
  EXPECT_EQ(scan_string_count(scan), 2);
  std::vector<std::pair<int64_t, int>> seen;
  for (f = next_match(scan, 0); f; f = next_match(scan, 0))
    seen.push_back({find_match_offset(scan, f), f->index});
  // The typed string's index follows the list's, here 1 after the single list string. The a at 0
  // is missing because it was already the current match.
  const std::vector<std::pair<int64_t, int>> expected = {{2, 1}, {4, 0}, {6, 1}};
  EXPECT_EQ(seen, expected);
  buffer_finish(s.buffer());
  {
    Writer writer;
    finish_file(writer, in);
  }
}

// A reference for literal strings: without replacements every occurrence of every string
// that passes the whole-word test, by start then list order; with replacements the leftmost
// match (ties in list order) and the search going on after it.
std::vector<Match> reference(const std::string& text, const std::vector<std::string>& strings,
                             bool whole, bool replace) {
  auto word = [](int c) {
    return c >= 0 && is_word_byte(WORD_TABLE_DEFAULT, static_cast<unsigned char>(c));
  };
  // Gives -1 outside the text, which word() takes as no word byte, so the start and end of the
  // text count as word boundaries.
  auto at = [&](int64_t i) {
    return i < 0 || i >= static_cast<int64_t>(text.size()) ? -1
                                                           : static_cast<unsigned char>(text[i]);
  };
  // An edge fails only when the bytes on both sides of it are word bytes. In "x.cat" the match
  // ".cat" passes, because its first byte is not a word byte, whatever precedes it. The length n
  // must be at least 1.
  auto ok = [&](int64_t p, size_t n) {
    if (!whole) return true;
    if (word(at(p)) && word(at(p - 1))) return false;
    if (word(at(p + n - 1)) && word(at(p + n))) return false;
    return true;
  };
  std::vector<Match> out;
  if (!replace) {
    // Going by position first and by list index second gives the required order. Near the end of
    // the text compare() sees a shorter piece, which can't equal the string.
    for (size_t p = 0; p < text.size(); p++)
      for (size_t k = 0; k < strings.size(); k++)
        if (text.compare(p, strings[k].size(), strings[k]) == 0 && ok(p, strings[k].size()))
          out.push_back({static_cast<int64_t>(p), static_cast<int32_t>(strings[k].size()),
                         static_cast<int>(k)});
    return out;
  }
  // The search runs on the original text, while the expected offsets refer to the text as changed
  // so far. shift is the difference between the two.
  int64_t shift = 0;
  size_t from = 0;
  for (;;) {
    size_t best = std::string::npos, bk = 0;
    for (size_t k = 0; k < strings.size(); k++) {
      // Finds this string's first acceptable occurrence; one that fails the whole-word test moves
      // the search on by a single byte. The test looks at the original neighbours, so an inserted
      // replacement never counts as one.
      for (size_t p = text.find(strings[k], from); p != std::string::npos;
           p = text.find(strings[k], p + 1)) {
        if (!ok(p, strings[k].size())) continue;
        // The strict comparison leaves a tie with the string that comes first in the list.
        if (p < best) best = p, bk = k;
        break;
      }
    }
    if (best == std::string::npos) return out;
    out.push_back({static_cast<int64_t>(best) + shift, static_cast<int32_t>(strings[bk].size()),
                   static_cast<int>(bk)});
    // For "aa" in "aaaa" the first replacement makes shift -1, so the second match, at 2 in the
    // original, is expected at 1.
    shift += 1 - static_cast<int64_t>(strings[bk].size());  // every replacement is one byte
    from = best + strings[bk].size();
  }
}

// Repeated letters make a and b more frequent, so that the short strings match often. The modulus
// leaves out the terminating zero. mt19937's output is fixed by the standard, so a seed gives the
// same texts with every library.
std::string random_text(std::mt19937& rng, size_t n) {
  static const char alphabet[] = "aaabbb  c\n.";
  std::string t(n, ' ');
  for (char& c : t) c = alphabet[rng() % (sizeof alphabet - 1)];
  return t;
}

TEST(ScannerTest, EveryLiteralMatchExactlyOnceWhateverTheReadSize) {
  std::mt19937 rng(20261222);
  ScanFixture s;
  for (int round = 0; round < 60; round++) {
    std::vector<std::string> strings;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; k++) {
      std::string lit;
      int len = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < len; i++) lit += "ab "[rng() % 3];
      // A string of blanks alone gets an a in front, so every string holds a letter.
      if (lit.find_first_not_of(' ') == std::string::npos) lit[0] = 'a';
      strings.push_back(lit);
    }
    bool whole = rng() % 3 == 0;
    bool replace = rng() % 2 == 0;
    std::vector<std::string> args;
    for (const std::string& lit : strings) {
      args.push_back(lit);
      // The replacement must stay one byte long, because reference() computes its shift from that.
      if (replace) args.insert(args.end(), {"=", "R"});
    }
    std::string text = random_text(rng, rng() % 3000);
    s.strings(args, {.w = whole ? "" : nullptr});
    // Computed once per round; each geometry must then reproduce the same list.
    std::vector<Match> expected = reference(text, strings, whole, replace);
    for (const Geometry& g : kGeometries) {
      SCOPED_TRACE(testing::Message() << "round " << round << " block " << g.block << " chunk "
                                      << g.chunk << " whole " << whole << " replace " << replace);
      s.geometry(g);
      Outcome o = s.run(text, replace);
      ASSERT_EQ(show(o.matches), show(expected));
    }
  }
}

// There is no independent reference for regular expressions here. The first geometry's matches and
// resulting text serve as the standard, and the others must equal both.
TEST(ScannerTest, RegexMatchesDoNotDependOnTheReadSize) {
  // Bounded ones keep the windows small, so that matches cross window ends; unbounded ones
  // make each file one window.
  const char* patterns[] = {"a{1,4}b",    "[ab]{2,3}", "(a|ab)(c|b c)", "\\bab", "ab\\b",
                            "^a",         "b$",        "a|ab",          "b?c",   "\\Bb",
                            "[ab]{1,3} ", "^$",        "a.b",           "a+b",   "(ab)+"};
  std::mt19937 rng(7);
  ScanFixture s;
  for (int round = 0; round < 48; round++) {
    std::vector<std::string> args;
    int n = 1 + static_cast<int>(rng() % 2);
    bool replace = rng() % 2 == 0;
    for (int k = 0; k < n; k++) {
      args.push_back(patterns[rng() % (sizeof patterns / sizeof *patterns)]);
      if (replace) args.insert(args.end(), {"=", "R"});
    }
    bool whole = rng() % 4 == 0;
    std::string text = random_text(rng, rng() % 2500);
    s.strings(args, {.w = whole ? "" : nullptr, .x = ""});
    Outcome first;
    for (const Geometry& g : kGeometries) {
      SCOPED_TRACE(testing::Message() << "round " << round << " " << args[0] << " block " << g.block
                                      << " chunk " << g.chunk);
      s.geometry(g);
      Outcome o = s.run(text, replace);
      // Compares addresses, so the loop variable must remain a reference; a copy would never be
      // recognized as the first element.
      if (&g == &kGeometries[0]) {
        first = o;
        continue;
      }
      ASSERT_EQ(show(o.matches), show(first.matches));
      ASSERT_EQ(o.text, first.text);
    }
  }
}

TEST(ScannerTest, Utf8MatchesDoNotDependOnWhereWindowsStart) {
  // Small blocks and reads start windows inside characters and just after them: \b, \B, ^,
  // -w and the first character a match may take look back over the whole character before
  // the window, so every geometry finds what one window over the whole file finds.
  const char* pieces[] = {"\xc3\xa4",          // ä, a word character of two bytes
                          "\xe6\x97\xa5",      // 日, three bytes
                          "\xf0\x9d\x94\x98",  // 𝔘, four bytes
                          "\xcc\x81",          // a combining mark
                          "\xc2\xa0",          // no-break space, not a word character
                          "x",
                          "_",
                          " ",
                          "\n",
                          ".",
                          "\xff"};
  const char* patterns[] = {"\\bx",     "x\\b", "\\Bx",
                            "\\B_",     "\\b_", "\\w{1,3}",
                            ".",        "^.",   "[\xc3\xa4\xe6\x97\xa5]{1,2}x",
                            "\\bx\\w?", "\\W",  "x"};
  // Chunks of these sizes start windows at every offset within a character; the whole file
  // in one window is the reference.
  const Geometry geometries[] = {{0, 0},     {516, 129}, {520, 130}, {524, 131},
                                 {532, 133}, {548, 137}, {600, 150}};
  std::mt19937 rng(25);
  ScanFixture s;
  size_t found = 0;
  for (int round = 0; round < 60; round++) {
    // There are 12 patterns, a multiple of both 3 and 2, so a pattern has the same whole and
    // replace settings in each of its five rounds and only the text differs. Changing the number
    // of patterns changes this pairing.
    const char* pattern = patterns[round % (sizeof patterns / sizeof *patterns)];
    bool whole = round % 3 == 2;
    bool replace = round % 2 == 1;
    std::vector<std::string> args = {pattern};
    // The doubled backslash passes on a backslash and a 0. A single one would make a zero byte,
    // which ends the string there.
    if (replace) args.insert(args.end(), {"=", "<\\0>"});
    std::string text;
    // At least 1500 bytes, well above the largest small block of 600, so those geometries can't
    // hold the file in one block. Whole pieces are added, so the text may exceed n by up to three
    // bytes.
    size_t n = 1500 + rng() % 2500;
    while (text.size() < n) text += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    s.strings(args, {.w = whole ? "" : nullptr, .x = ""}, TEXT_UTF8);
    Outcome first;
    for (const Geometry& g : geometries) {
      SCOPED_TRACE(testing::Message() << "round " << round << " " << pattern << (whole ? " -w" : "")
                                      << " block " << g.block << " chunk " << g.chunk);
      s.geometry(g);
      Outcome o = s.run(text, replace);
      if (&g == &geometries[0]) {
        first = o;
        continue;
      }
      ASSERT_EQ(show(o.matches), show(first.matches));
      ASSERT_EQ(o.text, first.text);
    }
    found += first.matches.size();
  }
  // Two empty lists would compare equal, so this makes sure that the rounds really found matches.
  EXPECT_GT(found, 3000u);
}

}  // namespace
