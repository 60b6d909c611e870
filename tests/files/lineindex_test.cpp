// Tests of line numbers: checkpoints, line-wise movement, goto_line and the percentages,
// on small texts and on a file long enough to need many checkpoints and re-reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/linemarks.h"
#include "tests/files/buffer_model.h"

namespace {

using model::LoadedFile;

// Start of each line (index 1 = line 1), the end of the text closing the list.
std::vector<int64_t> line_starts(const std::string& t) {
  std::vector<int64_t> s = {0, 0};
  for (size_t i = 0; i < t.size(); i++)
    if (t[i] == '\n') s.push_back(static_cast<int64_t>(i) + 1);
  return s;
}

TEST(LineIndex, GotoLineOnSmallTexts) {
  struct Case {
    const char* name;
    const char* text;
    int64_t line, max;
    int64_t offset, reached;
  };
  const Case kCases[] = {
      {"line 1 is offset 0", "ab\ncd\n", 1, TEXT_NO_LIMIT, 0, 1},
      {"second line", "ab\ncd\n", 2, TEXT_NO_LIMIT, 3, 2},
      {"a final line feed opens a last, empty line", "ab\ncd\n", 3, TEXT_NO_LIMIT, 6, 3},
      {"beyond the end gives the end and the last line", "ab\ncd\n", 9, TEXT_NO_LIMIT, 6, 3},
      {"no line feed: one line", "abcdef", 1, TEXT_NO_LIMIT, 0, 1},
      {"no line feed: beyond is the end on line 1", "abcdef", 5, TEXT_NO_LIMIT, 6, 1},
      {"empty text", "", 3, TEXT_NO_LIMIT, 0, 1},
      {"the maximum stops inside a line", "ab\ncdef\ngh\n", 3, 5, 5, 2},
      {"the maximum at a line start", "ab\ncdef\ngh\n", 3, 3, 3, 2},
      {"carriage returns are ordinary bytes", "a\r\rb\r\nc", 2, TEXT_NO_LIMIT, 6, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoadedFile f(c.text, 10);
    FileBuffer& fb = f.buffer();
    for (int round = 0; round < 2; round++) {  // the second round uses what the first learned
      int64_t reached = 0;
      TextBlock* b = goto_line(fb, c.line, c.max, &reached);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(cursor_offset(b), c.offset);
      EXPECT_EQ(reached, c.reached);
    }
  }
}

TEST(LineIndex, CountingCompletesTheIndex) {
  struct Case {
    const char* text;
    int64_t lines;
  };
  // The count is the number of line feeds plus one, so the empty text has one line and a final
  // line feed opens another.
  const Case kCases[] = {{"", 1}, {"x", 1}, {"\n", 2}, {"a\nb", 2}, {"a\nb\n", 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    LoadedFile f(c.text, 10);
    FileBuffer& fb = f.buffer();
    // -1 means that the total isn't known yet; loading the file alone doesn't settle it.
    EXPECT_EQ(total_lines(fb), -1);
    count_lines(fb);
    EXPECT_EQ(total_lines(fb), c.lines);
  }
}

TEST(LineIndex, MoveLinesForwardAndBack) {
  // The lines start at 0, 4, 8, 9 and 14, and the text ends at 18; the offsets in the table follow
  // from these.
  const std::string text = "one\ntwo\n\nfour\nfive";
  // The sign of `count` gives the direction, and `bound` is the upper limit going forward and the
  // lower one going back. `moved` counts the line feeds passed, negative going back. Going back,
  // the cursor ends just after the last line feed counted: from 14 with -2, those at 13 and 8 are
  // passed and it lands on 9.
  struct Case {
    const char* name;
    int64_t from, bound, count;
    int64_t to, moved;
  };
  const Case kCases[] = {
      {"forward one line", 0, TEXT_NO_LIMIT, 1, 4, 1},
      {"forward over an empty line", 4, TEXT_NO_LIMIT, 2, 9, 2},
      {"forward past the end stops at the end", 10, TEXT_NO_LIMIT, 5, 18, 1},
      {"forward stops at the bound", 0, 6, 3, 6, 1},
      {"forward with the cursor at the bound does nothing", 6, 6, 1, 6, 0},
      {"back to the start of the line", 6, 0, -1, 4, -1},
      {"back from a line start stays", 4, 0, -1, 4, -1},
      {"back two lines", 14, 0, -2, 9, -2},
      {"the start of the text is not a line feed passed", 6, 0, -2, 0, -1},
      {"back stops at the bound", 16, 12, -2, 12, -1},
      {"back past the start stops at offset 0", 6, 0, -5, 0, -1},
      {"count 0 does nothing", 6, 0, 0, 6, 0},
      {"a negative bound counts as 0", 2, -7, -1, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoadedFile f(text, 10);
    FileBuffer& fb = f.buffer();
    // A value that no case expects, so a call that left `moved` unset would be noticed, above all
    // where the answer is 0.
    int64_t moved = 99;
    TextBlock* b = move_lines(fb, buffer_seek(fb, c.from), c.bound, c.count, &moved);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cursor_offset(b), c.to);
    EXPECT_EQ(moved, c.moved);
  }
}

TEST(LineIndex, PercentagesOfTheText) {
  // percent_of rounds to the nearest: 5 of 1000 is half a percent and gives 1, while 4 gives 0.
  // offset_of_percent stays on the last byte at most, so 100 gives 999 rather than 1000. An empty
  // text has no answer either way, hence -1. In the large rows, offset times 100 would overflow a
  // 32-bit int.
  struct Case {
    int64_t size;
    int64_t offset;
    int64_t percent;         // percent_of(fb, offset)
    int64_t at_percent;      // the percentage asked of offset_of_percent
    int64_t percent_offset;  // its answer
  };
  const Case kCases[] = {
      {1000, 999, 100, 100, 999},
      {1000, 0, 0, 0, 0},
      {1000, 5, 1, 50, 500},
      {1000, 4, 0, 1, 10},
      {0, 0, -1, 100, -1},
      {1, 0, 0, 100, 0},
      {30000000, 29999999, 100, 100, 29999999},
      {30000000, 15000000, 50, 33, 9900000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.offset);
    LoadedFile f("", 10);
    FileBuffer& fb = f.buffer();
    // Only the size counts here, so the input's size is set without writing the bytes.
    f.source()->size = c.size;
    EXPECT_EQ(percent_of(fb, c.offset), c.percent);
    EXPECT_EQ(offset_of_percent(fb, c.at_percent), c.percent_offset);
  }
}

TEST(LineIndex, CheckpointsStaySparseAndFindTheRightMark) {
  std::string text;
  // 3000 line feeds make 3001 lines, the last one empty and starting at the end of the text.
  for (int i = 0; i < 3000; i++) text += std::to_string(i) + "\n";
  LoadedFile f(text, 10, 1024, 256, 2048);
  FileBuffer& fb = f.buffer();
  std::vector<int64_t> starts = line_starts(text);
  count_lines(fb);
  EXPECT_EQ(total_lines(fb), 3001);
  const LineIndex& x = fb.marks;
  EXPECT_GT(x.last, 5);
  // Neighbouring marks lie at least 256 lines apart. The final mark is left out, since it stands
  // wherever the text ends and may come sooner.
  for (int64_t i = 2; i < x.last; i++) EXPECT_GE(x.marks[i].line - x.marks[i - 1].line, 256);
  for (int64_t i = 1; i <= x.last; i++) {
    if (i == x.last) break;  // the final mark is the end of the text
    EXPECT_EQ(x.marks[i].offset, starts[static_cast<size_t>(x.marks[i].line)]) << i;
  }
  // Lookups in any order, through re-read text, land on line starts.
  for (int64_t line : {2999, 1, 1500, 257, 256, 2000, 3001, 3000}) {
    int64_t reached = 0;
    TextBlock* b = goto_line(fb, line, TEXT_NO_LIMIT, &reached);
    EXPECT_EQ(reached, line);
    EXPECT_EQ(cursor_offset(b), starts[static_cast<size_t>(line)]) << line;
  }
  // The mark found lies at or before the line asked for and fewer than two spacings away, so its
  // line is between 489 and 1000. That bounds how much text a lookup has to walk through.
  const LineMark* m = index_find(fb.marks, 1000, TEXT_NO_LIMIT);
  EXPECT_LE(m->line, 1000);
  EXPECT_GT(m->line, 1000 - 512);
}

TEST(LineIndex, MarksFollowAReplacementThatAddsLines) {
  std::string text;
  for (int i = 0; i < 2000; i++) text += "line\n";
  LoadedFile f(text, 10);
  FileBuffer& fb = f.buffer();
  count_lines(fb);
  ASSERT_EQ(total_lines(fb), 2001);
  const unsigned char *s, *e, *l;
  next_window(fb, &s, &e, &l, 0);
  apply_replacement(fb, 2, 1, reinterpret_cast<const unsigned char*>("\n\n\n"), 3);
  // The same edit on the plain string gives the reference that the marks are compared with.
  text.replace(2, 1, "\n\n\n");
  // The total follows the replacement with no new count_lines: 2001 + 3.
  EXPECT_EQ(total_lines(fb), 2004);
  std::vector<int64_t> starts = line_starts(text);
  for (int64_t line : {1, 2, 3, 4, 5, 300, 1000, 2003, 2004}) {
    int64_t reached = 0;
    TextBlock* b = goto_line(fb, line, TEXT_NO_LIMIT, &reached);
    EXPECT_EQ(reached, line);
    EXPECT_EQ(cursor_offset(b), starts[static_cast<size_t>(line)]) << line;
  }
  // The expected line is counted afresh from the edited string: one more than the line feeds
  // before that offset.
  EXPECT_EQ(line_of(fb, s + 100),
            1 + std::count(text.begin(), text.begin() + window_offset(fb, s + 100), '\n'));
}

TEST(LineIndex, MarkLineRecordsTheStartOfTheLine) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += "row " + std::to_string(i) + "\n";
  LoadedFile f(text, 10);
  FileBuffer& fb = f.buffer();
  std::vector<int64_t> starts = line_starts(text);
  mark_line(fb, 500, starts[500] + 3, 0);
  const LineIndex& x = fb.marks;
  // `last` is an index, not a count: entry 0 is there from the start, so a single added mark makes
  // it 1.
  ASSERT_EQ(x.last, 1);
  EXPECT_EQ(x.marks[1].line, 500);
  EXPECT_EQ(x.marks[1].offset, starts[500]);
  mark_line(fb, 400, starts[400], 0);  // not beyond the last mark: nothing happens
  EXPECT_EQ(x.last, 1);
  // The closing 1 marks this as the end of the text, which makes the total known without
  // count_lines: 1000 line feeds, 1001 lines.
  mark_line(fb, 1001, static_cast<int64_t>(text.size()), 1);
  EXPECT_EQ(total_lines(fb), 1001);
}

}  // namespace
