// Line output against an in-memory text cut into small pieces: the -o parameter and its order
// rules, context groups and separators, prefixes, inverted, match-only, names-only and
// no-strings output, and replacements written to the output.
#include "scan/lineout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/common.h"
#include "files/buffers.h"
#include "files/input.h"
#include "scan/outbuf.h"
#include "scan/scanner.h"
#include "search/strlist.h"
#include "tests/files/inputs.h"

namespace {

// Where the cases that expect no message report (a bad -o text shows on standard error).
Messages test_messages;

// Text behind kMemText, standing in for a file buffer. run_case replaces only the text, once per
// file; piece and read_back keep whatever the last test left in them, so a test that depends on
// either sets it first.
struct MemText {
  std::string text;
  int64_t piece = 3;      // pieces end at multiples of this, as buffer blocks would
  int64_t read_back = 0;  // bytes looked at by backward line moves
};
// One global object, because mem_pieces and mem_move are reached through the plain function table
// kMemText and get no pointer to the text they serve.
MemText mem;

// Hands the bytes from `from` up to `to` to the sink in order, cut at multiples of the piece size.
// With pieces of 3, a request for 1 to 8 arrives as 1-3, 3-6 and 6-8. An end past the text is cut
// to its size, and an empty range makes no call.
void mem_pieces(int64_t from, int64_t to, PieceSink write, void* context) {
  int64_t size = static_cast<int64_t>(mem.text.size());
  if (to > size) to = size;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(mem.text.data());
  while (from < to) {
    // The distance to the next multiple of the piece size, not a full piece: a request that starts
    // mid-piece gets a short first piece, and later cuts then fall where block ends would.
    int64_t n = std::min(mem.piece - from % mem.piece, to - from);
    write(data + from, n, context);
    from += n;
  }
}

// Moves by line feeds and returns the new offset. A positive count stops after that many line
// feeds, a negative one just after that many going back, and neither passes the bound; zero stays
// put. In "a\nb\nc\n" from offset 4, -1 gives 4, the start of the same line, and -2 gives 2, the
// start of the line before.
int64_t mem_move(int64_t offset, int64_t bound, int64_t count) {
  const std::string& t = mem.text;
  int64_t size = static_cast<int64_t>(t.size());
  if (bound < 0) bound = 0;
  if (count > 0) {
    if (offset >= bound) return offset;
    // The bound may lie beyond the text; the smaller of the two keeps the index inside the string,
    // and the text's size is returned when the line feeds run out.
    int64_t stop = std::min(bound, size);
    for (int64_t i = offset; i < stop; i++)
      if (t[i] == '\n' && --count == 0) return i + 1;
    return stop;
  }
  if (count < 0) {
    if (offset <= bound) return offset;
    // Starting at the byte before the offset makes a line feed there count, so a move of -1 from a
    // line start returns that same offset.
    for (int64_t i = offset - 1; i >= bound; i--) {
      // Only backward steps are counted, one per byte examined; the long-line test sets a limit on
      // this total.
      mem.read_back++;
      if (t[i] == '\n' && ++count == 0) return i + 1;
    }
    return bound;
  }
  return offset;
}

// Reads whatever mem holds at the time of the call, so mem.text must already be the current file's
// text when a LineOutput using this table starts on that file.
const LineOutputText kMemText = {mem_pieces, mem_move};

// Runs body with standard output going to a temporary file; returns what was written.
std::string capture_stdout(const std::function<void()>& body) {
  // Text still waiting in stdio would otherwise be written after the switch and end up in the
  // captured result.
  std::fflush(stdout);
  char path[] = "/tmp/svl_lineout_test_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Keeps the real standard output open under another number, so that it can be put back after the
  // body has run.
  int saved = dup(1);
  dup2(fd, 1);
  body();
  // Has to come before descriptor 1 is restored: bytes still held by the output buffer would
  // otherwise go to the real standard output and be missing from the result.
  out_flush();
  dup2(saved, 1);
  close(saved);
  std::string result;
  char chunk[4096];
  // The duplicate on descriptor 1 shares its file position with fd, so the writes left it at the
  // end; without the seek nothing would be read.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) result.append(chunk, n);
  close(fd);
  // The name must go as well as the descriptor, since each capture makes a file of its own and the
  // tables make hundreds of them.
  unlink(path);
  return result;
}

// Lines "L1".."Ln", with " hit" after the numbers listed.
std::string numbered_lines(int n, std::vector<int> hits) {
  // For n = 3 and hits {2} the text is "L1\nL2 hit\nL3\n". Every line gets a line feed, the last
  // included, and hits outside 1 to n have no effect.
  std::string text;
  for (int i = 1; i <= n; i++) {
    text.append("L").append(std::to_string(i));
    for (int h : hits)
      if (h == i) text += " hit";
    text += "\n";
  }
  return text;
}

// Byte range of one match, counted from the start of the file's text; the length is 0 for "^" and
// "$".
struct Match {
  int64_t offset, length;
};

// Every non-overlapping occurrence of needle; "^" is every line start, "$" every line end.
std::vector<Match> find_all(const std::string& text, const std::string& needle) {
  std::vector<Match> found;
  if (needle == "^" || needle == "$") {
    // In "a\nb" the line ends are 1 and 3: the offset of the line feed itself, or the text's size
    // for an unfinished last line. In "a\nb\n" the line starts are 0 and 2; the position after the
    // final line feed is no line, so the loop ends there.
    size_t start = 0;
    while (start < text.size()) {
      size_t lf = text.find('\n', start);
      size_t end = lf == std::string::npos ? text.size() : lf;
      found.push_back({static_cast<int64_t>(needle == "^" ? start : end), 0});
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
    return found;
  }
  // Searching on from the end of the last match keeps matches apart: "aa" in "aaaa" is found at 0
  // and 2, not at 1. The needle must not be empty, or the search would never advance.
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    found.push_back({static_cast<int64_t>(at), static_cast<int64_t>(needle.size())});
  return found;
}

struct File {
  const char* name;
  std::string text;
};

// One run of line output. The number of files decides whether the run counts as having several,
// and a null replacement means that the matched text itself is written. The expected text is
// compared byte for byte.
struct Case {
  const char* title;
  const char* o_text;
  std::vector<File> files;
  const char* needle;  // null: no search strings
  const char* replacement;
  std::string expected;
};

// What the driver does with each file in line output mode, on the in-memory text; `terminal`
// and `colors` as the driver sets them for a terminal, binary files named in `binary`.
std::string run_case(const Case& c, bool terminal = false, const LineColorAttrs* colors = nullptr,
                     const std::vector<std::string>& binary = {}) {
  // One LineOutput serves all files of the case, since the separator between files depends on what
  // earlier files wrote.
  LineOutput lo;
  lo.text = &kMemText;
  return capture_stdout([&] {
    configure_line_output(test_messages, &lo, c.o_text, c.files.size() > 1, c.needle == nullptr,
                          terminal);
    set_line_colors(&lo, colors);
    for (const File& f : c.files) {
      // Set before begin_file_output, because everything written for this file is read through
      // mem.
      mem.text = f.text;
      bool is_binary = false;
      for (const std::string& b : binary) is_binary |= b == f.name;
      // No file buffer is passed: the text comes from lo.text. The buffer test below does the
      // reverse.
      begin_file_output(lo, nullptr, f.name, is_binary);
      if (c.needle) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(c.replacement);
        int64_t rl = c.replacement ? static_cast<int64_t>(std::strlen(c.replacement)) : 0;
        // An answer of 0 means that further matches can't change the output, as when only names
        // are listed, so the rest are skipped.
        for (const Match& m : find_all(f.text, c.needle))
          if (!write_match(lo, m.offset, m.length, r, rl)) break;
      }
      // Called after an early stop and for files without matches too. With no search strings,
      // nothing but this call and begin_file_output produces the whole text.
      end_file_output(lo);
    }
  });
}

// Hits ten lines apart: with two lines of context the groups are 8-12 and 18-22, which leaves a
// gap that calls for a separator.
const std::string k24 = numbered_lines(24, {10, 20});

// Context ranges that overlap are merged: hits at 10 and 12 with two lines around give 8-12 and
// 10-14, written once as 8-14. An unfinished last line gains a line feed when written as a
// matching line ("x hit"), but not when a whole text is copied without search strings ("3:c").
const Case kCases[] = {
    {"plain, one file, no prefix", "", {{"a", k24}}, "hit", nullptr, "L10 hit\nL20 hit\n"},
    {"a line with two matches is written once",
     "",
     {{"a", "x hit hit y\nz\n"}},
     "hit",
     nullptr,
     "x hit hit y\n"},
    {"two context groups with a separator",
     "2",
     {{"a", k24}},
     "hit",
     nullptr,
     "L8\nL9\nL10 hit\nL11\nL12\n--\nL18\nL19\nL20 hit\nL21\nL22\n"},
    {"close matches form one group",
     "2",
     {{"a", numbered_lines(24, {10, 12})}},
     "hit",
     nullptr,
     "L8\nL9\nL10 hit\nL11\nL12 hit\nL13\nL14\n"},
    {"numbers: ':' on matching lines, '-' on context",
     "2#",
     {{"a", k24}},
     "hit",
     nullptr,
     "8-L8\n9-L9\n10:L10 hit\n11-L11\n12-L12\n--\n18-L18\n19-L19\n20:L20 hit\n21-L21\n22-L22\n"},
    {"0:0 is no context and no separator",
     "0:0",
     {{"a", k24}},
     "hit",
     nullptr,
     "L10 hit\nL20 hit\n"},
    {"context before only", "1:0", {{"a", k24}}, "hit", nullptr, "L9\nL10 hit\n--\nL19\nL20 hit\n"},
    {"context after only",
     "0:2",
     {{"a", k24}},
     "hit",
     nullptr,
     "L10 hit\nL11\nL12\n--\nL20 hit\nL21\nL22\n"},
    {"context clipped at both ends of the file",
     "2",
     {{"a", numbered_lines(24, {1, 24})}},
     "hit",
     nullptr,
     "L1 hit\nL2\nL3\n--\nL22\nL23\nL24 hit\n"},
    {"two files: name prefix",
     "",
     {{"a", numbered_lines(12, {10})}, {"b", numbered_lines(3, {2})}},
     "hit",
     nullptr,
     "a:L10 hit\nb:L2 hit\n"},
    {"^ with two files drops the prefix",
     "^",
     {{"a", numbered_lines(12, {10})}, {"b", numbered_lines(3, {2})}},
     "hit",
     nullptr,
     "L10 hit\nL2 hit\n"},
    {"^ with one file adds it",
     "^",
     {{"a", numbered_lines(12, {10})}},
     "hit",
     nullptr,
     "a:L10 hit\n"},
    {"name and number",
     "#",
     {{"a", numbered_lines(12, {10})}, {"b", numbered_lines(3, {2})}},
     "hit",
     nullptr,
     "a:10:L10 hit\nb:2:L2 hit\n"},
    {"context groups never join across files; a separator between them",
     "1#",
     {{"a", numbered_lines(12, {11})}, {"b", numbered_lines(3, {1})}},
     "hit",
     nullptr,
     "a-10-L10\na:11:L11 hit\na-12-L12\n--\nb:1:L1 hit\nb-2-L2\n"},
    {"the separator between files follows any earlier file with lines, not only the last",
     "1",
     {{"a", numbered_lines(3, {2})}, {"b", "none\n"}, {"c", numbered_lines(2, {1})}},
     "hit",
     nullptr,
     "a-L1\na:L2 hit\na-L3\n--\nc:L1 hit\nc-L2\n"},
    {"no separator between files without context",
     "",
     {{"a", numbered_lines(3, {2})}, {"b", numbered_lines(2, {1})}},
     "hit",
     nullptr,
     "a:L2 hit\nb:L1 hit\n"},
    {"no separator between whole texts (-o+1)",
     "+1",
     {{"a", "hit\n"}, {"b", "x\nhit\n"}},
     "hit",
     nullptr,
     "a:hit\nb-x\nb:hit\n"},
    {"~ writes the lines without matches",
     "~",
     {{"a", "a\nhit b\nc\nhit\n"}},
     "hit",
     nullptr,
     "a\nc\n"},
    {"~# numbers them", "~#", {{"a", "a\nhit b\nc\nhit\ne\n"}}, "hit", nullptr, "1:a\n3:c\n5:e\n"},
    {"~$ writes all but the matched text",
     "~$",
     {{"a", "a\nhit b\nc\nhit\n"}},
     "hit",
     nullptr,
     "a\n b\nc\n\n"},
    {"+~ leaves only the other lines", "+~", {{"a", "a\nhit b\nc\n"}}, "hit", nullptr, "a\nc\n"},
    {"~+ writes everything",
     "~+#",
     {{"a", "a\nhit b\nc\n"}},
     "hit",
     nullptr,
     "1:a\n2:hit b\n3:c\n"},
    {"$ writes only the replacements", "$", {{"a", "hit a hit\nb hit\n"}}, "hit", "x", "xxx"},
    {"$ writes only the matched text",
     "$",
     {{"a", "hit a hit\nb hit\n"}},
     "hit",
     nullptr,
     "hithithit"},
    {"+# with no strings numbers every line",
     "+#",
     {{"a", "a\nb\nc"}},
     nullptr,
     nullptr,
     "1:a\n2:b\n3:c"},
    {"no strings: whole files, prefixed",
     "",
     {{"a", "x\n"}, {"b", "y\nz\n"}},
     nullptr,
     nullptr,
     "a:x\nb:y\nb:z\n"},
    {"/ lists files with a match once",
     "/",
     {{"a", "hit hit\n"}, {"b", "none\n"}, {"c", "x\nhit\n"}},
     "hit",
     nullptr,
     "a\nc\n"},
    {"/~ lists files without a match",
     "/~",
     {{"a", "hit hit\n"}, {"b", "none\n"}, {"c", "x\nhit\n"}},
     "hit",
     nullptr,
     "b\n"},
    {"/ with no strings lists every file",
     "/",
     {{"a", "x\n"}, {"b", ""}},
     nullptr,
     nullptr,
     "a\nb\n"},
    {"a replacement with a line feed starts a numbered line",
     "#",
     {{"a", "a1\nfoo bar\nb3\n"}},
     "foo",
     "X\nY",
     "2:X\n3:Y bar\n"},
    {"a replacement inside its context",
     "2",
     {{"a", numbered_lines(12, {10})}},
     "hit",
     "HIT",
     "L8\nL9\nL10 HIT\nL11\nL12\n"},
    {"empty match at each line start, replaced",
     "#",
     {{"a", "a\nb\n"}},
     "^",
     "> ",
     "1:> a\n2:> b\n"},
    {"empty match at offset 0 with context",
     "1",
     {{"a", "a\nb\nc\n"}},
     "^",
     "> ",
     "> a\n> b\n> c\n"},
    {"empty matches at line starts mark their lines ':'",
     "#",
     {{"a", "a\nb\n"}},
     "^",
     nullptr,
     "1:a\n2:b\n"},
    {"empty matches at line ends", "#", {{"a", "a\nb"}}, "$", nullptr, "1:a\n2:b\n"},
    {"a match across a line feed writes both lines",
     "#",
     {{"a", "a\nb\nc\nd\n"}},
     "b\nc",
     nullptr,
     "2:b\n3:c\n"},
    {"last line without a line feed", "", {{"a", "a\nx hit"}}, "hit", nullptr, "x hit\n"},
};

TEST(LineOutput, CasesAtSeveralPieceSizes) {
  // Pieces of 1 put a seam between any two bytes, 3 puts seams inside words and lines, and 4096 is
  // larger than every text in the table, so each request arrives whole.
  for (int64_t piece : {1, 3, 4096}) {
    mem.piece = piece;
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.title) + " (-o" + c.o_text + ", pieces of " +
                   std::to_string(piece) + ")");
      EXPECT_EQ(run_case(c), c.expected);
    }
  }
}

// Each match's line start is looked for back to the previous match only, so a long line with
// a match every few bytes is read backwards about once, not once per match.
TEST(LineOutput, ManyMatchesOnALongLineReadItBackwardsOnce) {
  // The 20000 letters hold 10000 matches of "aa". Going back to the line start for each would
  // examine about 100 million bytes; the limit below is three times the text, about 60000.
  const std::string line(20000, 'a');
  const std::string text = "x\n" + line + "\nb\n";
  struct Form {
    const char* o_text;
    std::string expected;
  } forms[] = {
      {"", line + "\n"},
      {"#", "2:" + line + "\n"},
      {"1", "x\n" + line + "\nb\n"},
  };
  for (const Form& f : forms) {
    Case c = {"many matches", f.o_text, {{"a", text}}, "aa", nullptr, f.expected};
    // The counter only grows, so it is cleared for each form.
    mem.read_back = 0;
    EXPECT_EQ(run_case(c), f.expected) << "-o" << f.o_text;
    EXPECT_LE(mem.read_back, 3 * static_cast<int64_t>(text.size())) << "-o" << f.o_text;
  }
}

TEST(LineOutput, WriteMatchAnswersZeroOnlyForNamesOnly) {
  mem.text = "hit\nhit\n";
  LineOutput lo;
  lo.text = &kMemText;
  // The captured text is dropped; only the answers of write_match matter here.
  capture_stdout([&] {
    configure_line_output(test_messages, &lo, "", false, false, false);
    begin_file_output(lo, nullptr, "a", false);
    EXPECT_EQ(write_match(lo, 0, 3, nullptr, 0), 1);
    EXPECT_EQ(write_match(lo, 4, 3, nullptr, 0), 1);
    end_file_output(lo);
    // The same LineOutput is configured a second time. With "/~" the first match already settles
    // that the file is not listed, hence the answer 0.
    configure_line_output(test_messages, &lo, "/~", false, false, false);
    begin_file_output(lo, nullptr, "a", false);
    EXPECT_EQ(write_match(lo, 0, 3, nullptr, 0), 0);
    end_file_output(lo);
  });
}

// The viewer's default colours for the parts that line output colours on a terminal.
const LineColorAttrs kColors = {0x79, 0x5e, 0x1d, 0x1a, 0x13};
// Their escape sequences: bit 3 is bold, then the ANSI foreground (and background).
const std::string M = "\x1b[1;34;47m";  // match: bright blue on white
// From 0x5e: the low digit e is bold plus colour 6, yellow, which is 3 in ANSI order, so 33; the
// high digit 5 is magenta in both orders, so 45.
const std::string R = "\x1b[1;33;45m";  // replacement: yellow on magenta
// Expected without a background part, unlike the two above: the high digit is 1 here and in the
// next two.
const std::string N = "\x1b[1;35m";     // file name: bright magenta
const std::string L = "\x1b[1;32m";     // line number: bright green
// The low digit 3 lacks bit 3, so the sequence starts with 0 instead of 1; its cyan is 6 in ANSI
// order.
const std::string S = "\x1b[0;36m";     // separators: cyan
const std::string E = "\x1b[m";

TEST(LineOutput, ColoursOnATerminal) {
  struct ColorCase {
    Case c;
    // Null stands for a terminal without colours, which must give the same bytes as plain output.
    const LineColorAttrs* colors;
  };
  // As the expected text below shows, 252 gives reverse video for the match, 254 underlines the
  // number, and 251 writes the separator with no escape sequence at all.
  const LineColorAttrs mono = {252, 253, 251, 254, 251};
  const ColorCase kColorCases[] = {
      {{"matches in a line",
        "",
        {{"a", "ab hit cd hit\n"}},
        "hit",
        nullptr,
        "ab " + M + "hit" + E + " cd " + M + "hit" + E + "\n"},
       &kColors},
      {{"name, number and their separators",
        "#",
        {{"a", "x\nhit\n"}, {"b", "hit"}},
        "hit",
        nullptr,
        N + "a" + E + S + ":" + E + L + "2" + E + S + ":" + E + M + "hit" + E + "\n" + N + "b" + E +
            S + ":" + E + L + "1" + E + S + ":" + E + M + "hit" + E + "\n"},
       &kColors},
      {{"a replacement in its own colour",
        "",
        {{"a", "x hit y\n"}},
        "hit",
        "new",
        "x " + R + "new" + E + " y\n"},
       &kColors},
      {{"a match across a line feed: the line feed and the next prefix stay plain",
        "#",
        {{"a", "a\nb\nc\n"}},
        "b\nc",
        nullptr,
        L + "2" + E + S + ":" + E + M + "b" + E + "\n" + L + "3" + E + S + ":" + E + M + "c" + E +
            "\n"},
       &kColors},
      {{"context lines and the group separators",
        "1",
        {{"a", "hit\nx\ny\nz\nhit\n"}},
        "hit",
        nullptr,
        M + "hit" + E + "\nx\n" + S + "--" + E + "\nz\n" + M + "hit" + E + "\n"},
       &kColors},
      {{"terminal-mono codes",
        "#",
        {{"a", "hit\n"}},
        "hit",
        nullptr,
        "\x1b[4m1" + E + ":\x1b[7mhit" + E + "\n"},
       &mono},
      {{"no colours (NO_COLOR): the plain bytes",
        "#",
        {{"a", "a hit\n"}},
        "hit",
        nullptr,
        "1:a hit\n"},
       nullptr},
  };
  for (int64_t piece : {1, 4096}) {
    mem.piece = piece;
    for (const ColorCase& k : kColorCases) {
      SCOPED_TRACE(std::string(k.c.title) + " (pieces of " + std::to_string(piece) + ")");
      EXPECT_EQ(run_case(k.c, true, k.colors), k.c.expected);
    }
  }
}

// Only the file named "a" counts as binary, so "b" shows that later files are still written
// normally. The notice replaces all of a file's lines or replacements, appears only if there is a
// match, and counts as output for the "--" before the next file.
TEST(LineOutput, ABinaryFileOnATerminalIsNamedInsteadOfWritten) {
  mem.piece = 3;
  const Case kBinaryCases[] = {
      {"its lines",
       "",
       {{"a", "x hit\nhit\n"}, {"b", "hit\n"}},
       "hit",
       nullptr,
       "Binary file a matches\nb:hit\n"},
      {"its replacements", "$", {{"a", "hit hit"}}, "hit", "R", "Binary file a matches\n"},
      {"the whole text", "+", {{"a", "x\nhit\n"}}, "hit", nullptr, "Binary file a matches\n"},
      {"with context",
       "2#",
       {{"a", "x\nhit\n"}, {"b", "hit\n"}},
       "hit",
       nullptr,
       "Binary file a matches\n--\nb:1:hit\n"},
      {"no match, nothing", "", {{"a", "x\n"}, {"b", "hit\n"}}, "hit", nullptr, "b:hit\n"},
      {"names only: the name as always", "/", {{"a", "hit\n"}}, "hit", nullptr, "a\n"},
  };
  for (const Case& c : kBinaryCases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(run_case(c, true, nullptr, {"a"}), c.expected);
  }
}

struct ParamCase {
  const char* text;
  int several_files;
  // The line counts are one more than the context asked for: "2" is stored as 3, 1 means the
  // matching line alone, and 0, set by "$", means not even the whole line.
  LineOutputSettings expected;
  int errors;  // characters reported as bad parameters
};

// Order matters: "~+" selects both kinds of line, while "+~" leaves only those without matches,
// and of "2$" and "$2" the later character decides. A second "^" undoes the first. A ":" with no
// digits after it is reported, yet the 2 before it still applies to both sides. A huge number is
// held at 2 to the power 60 before the one is added.
TEST(LineOutput, ParameterCharactersAndTheirOrder) {
  // Fields: matching, nonmatching, numbers, names, names_only, no_strings, before, after.
  const ParamCase kParams[] = {
      {"", 0, {1, 0, 0, 0, 0, 0, 1, 1}, 0},
      {"", 1, {1, 0, 0, 1, 0, 0, 1, 1}, 0},
      {"#", 0, {1, 0, 1, 0, 0, 0, 1, 1}, 0},
      {"~", 0, {0, 1, 0, 0, 0, 0, 1, 1}, 0},
      {"~+", 0, {1, 1, 0, 0, 0, 0, 1, 1}, 0},
      {"+~", 0, {0, 1, 0, 0, 0, 0, 1, 1}, 0},
      {"^", 0, {1, 0, 0, 1, 0, 0, 1, 1}, 0},
      {"^", 1, {1, 0, 0, 0, 0, 0, 1, 1}, 0},
      {"^^", 1, {1, 0, 0, 1, 0, 0, 1, 1}, 0},
      {"/", 0, {1, 0, 0, 0, 1, 0, 1, 1}, 0},
      {"$", 0, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"2", 0, {1, 0, 0, 0, 0, 0, 3, 3}, 0},
      {"2:5", 0, {1, 0, 0, 0, 0, 0, 3, 6}, 0},
      {"0:0", 0, {1, 0, 0, 0, 0, 0, 1, 1}, 0},
      {"2:", 0, {1, 0, 0, 0, 0, 0, 3, 3}, 1},
      {"2:#", 0, {1, 0, 1, 0, 0, 0, 3, 3}, 1},
      {"$2", 0, {1, 0, 0, 0, 0, 0, 3, 3}, 0},
      {"2$", 0, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"*#", 0, {1, 0, 1, 0, 0, 0, 1, 1}, 1},
      {"*-!", 0, {1, 0, 0, 0, 0, 0, 1, 1}, 3},
      {"99999999999999999999999",
       0,
       {1, 0, 0, 0, 0, 0, (INT64_C(1) << 60) + 1, (INT64_C(1) << 60) + 1},
       0},
  };
  for (const ParamCase& p : kParams) {
    SCOPED_TRACE(std::string("-o") + p.text + (p.several_files ? " (several files)" : ""));
    // A fresh record for each text, so that error_reported tells about this text alone.
    Messages messages;
    testing::internal::CaptureStderr();
    LineOutput lo;
    configure_line_output(messages, &lo, p.text, p.several_files, false, false);
    std::string err = testing::internal::GetCapturedStderr();
    const LineOutputSettings& s = lo.settings;
    EXPECT_EQ(s.out_matching, p.expected.out_matching);
    EXPECT_EQ(s.out_nonmatching, p.expected.out_nonmatching);
    EXPECT_EQ(s.out_numbers, p.expected.out_numbers);
    EXPECT_EQ(s.out_names, p.expected.out_names);
    EXPECT_EQ(s.out_names_only, p.expected.out_names_only);
    EXPECT_EQ(s.lines_before, p.expected.lines_before);
    EXPECT_EQ(s.lines_after, p.expected.lines_after);
    size_t lines = 0;
    // Each message ends in one line feed, so counting them counts the reported characters; "*-!"
    // gives three.
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(static_cast<int>(lines), p.errors) << err;
    EXPECT_EQ(messages.error_reported, p.errors > 0);
  }
}

TEST(LineOutput, BadParameterMessageNamesTheCharacter) {
  testing::internal::CaptureStderr();
  LineOutput lo;
  Messages messages;
  configure_line_output(messages, &lo, "2:", false, false, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "svl: : is not a valid paramter for option -o. Enter \"svl -?:o\" for help.\n");
  EXPECT_TRUE(messages.error_reported);
}

// The same output through the real scanner and file buffer, at geometries small enough for
// many blocks, seams, recycled blocks and text read again, as through the in-memory text.
TEST(LineOutputBuffer, SameOutputAtTinyGeometries) {
  // The fixed seed yields the same text on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::string text;
  for (int line = 0; line < 1500; line++) {
    int length = static_cast<int>(random() % 40);
    // Letters run from a to h only, so "hit" can't arise by chance and occurs just where it is
    // inserted below.
    for (int i = 0; i < length; i++) text += static_cast<char>('a' + random() % 8);
    if (random() % 5 == 0) text.insert(text.size() - length / 2, "hit");
    // About one line in 200 loses its line feed and runs on into the next, which varies the line
    // lengths further.
    if (random() % 200 != 0) text += '\n';
  }
  char path[] = "/tmp/svl_lineout_buffer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);

  char needle[] = "hit";
  char* strings[] = {needle, nullptr};
  StringList list;
  // The returned span is needed later to construct each FileBuffer, which ties the buffers to this
  // list of strings.
  int32_t span = build_string_list(test_messages, &list, strings, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  Scanner scan;
  scanner_init(&scan, test_messages, &list, nullptr, nullptr);
  struct Geometry {
    int64_t block, chunk, budget;
  };
  // The text is at most 64500 bytes, so the first budget holds all of it. A budget of 768 holds
  // three blocks of 256 and 8192 two of 4096, far less than the text, so blocks have to be reused.
  const Geometry kGeometries[] = {
      {256, 32, 1 << 20}, {256, 32, 768}, {4096, 1024, 8192}, {0, 0, 0}};
  const char* const kTexts[] = {"", "#", "2#", "5:1#", "~#", "$", "+#", "/"};
  for (const Geometry& g : kGeometries) {
    for (const char* o : kTexts) {
      SCOPED_TRACE(std::string("-o") + o + " block " + std::to_string(g.block) + " budget " +
                   std::to_string(g.budget));
      mem.text = text;
      mem.piece = 4096;
      // The in-memory run supplies the expected text; the empty last field of this Case is not
      // looked at.
      std::string expected = run_case({"", o, {{"f", text}}, "hit", nullptr, ""});

      FileBuffer buffer(span, BINARY_OFF, 0, BufferGeometry{g.block, g.chunk, g.budget});
      LineOutput lo;
      std::string actual = capture_stdout([&] {
        configure_line_output(test_messages, &lo, o, false, false, false);
        // The input record is shared by all rounds, so it is reset before being filled in for this
        // one.
        reset_sources(test_inputs());
        InputSource* src = (&test_inputs().input);
        src->fd = open(path, O_RDONLY);
        src->name = "f";
        src->size = static_cast<int64_t>(text.size());
        src->bytes_read = 0;
        // A failure here leaves only the lambda, so capture_stdout still puts standard output
        // back.
        ASSERT_TRUE(buffer_load(buffer, src));
        ScanCursor* m = start_file_scan(scan, buffer, "f", 0);
        begin_file_output(lo, &buffer, "f", false);
        while (m) {
          // After an answer of 0 the remaining matches are still fetched, without being written,
          // until the scan reports its end; the same scanner then starts over in the next round.
          if (!write_match(lo, find_match_offset(scan, m), m->match_len, m->replacement,
                           m->replacement_len)) {
            while (m) m = next_match(scan, 0);
            break;
          }
          m = next_match(scan, 0);
        }
        end_file_output(lo);
        // Closed only after end_file_output, which may still have lines to write after the last
        // match and may need the file to read them again.
        close(src->fd);
        src->fd = -1;
      });
      EXPECT_EQ(actual, expected);
    }
  }
  // The scanner was set up with a pointer to the list, so it is released first.
  scanner_release(&scan);
  release_string_list(&list);
  unlink(path);
}

}  // namespace
