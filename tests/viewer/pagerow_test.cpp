// Tests of the text row layout, rendered to text: every row of a small text as its kind,
// length, ends_line and width, then its characters and one attribute letter per cell
// (tests/viewer/render.h). Covers exact-width lines, continuation rows, -f and -f+, tabs,
// overstriking, bytes outside the print set, match colours, UTF-8 text, and rows laid out
// across buffer block boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/buffers.h"
#include "search/charset.h"
#include "tests/files/buffer_model.h"
#include "tests/messages.h"
#include "tests/viewer/render.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"

namespace {

// The rows of the whole text from offset 0 as "kind length ends_line width chars|letters".
std::vector<std::string> lay_out(Page& page, int columns) {
  const Screen& screen = *page.screen;
  std::vector<std::string> out;
  // One row's worth of cells, reused by each layout call, so a row must be turned into text before
  // the next call overwrites it.
  std::vector<Cell> cells(static_cast<size_t>(columns));
  int64_t pos = 0;
  int kind = ROW_LINE_START;
  // The cap turns a layout that never reports the end, for example one stuck on rows of length 0,
  // into a failed comparison instead of a hang.
  for (int guard = 0; guard < 10000; guard++) {
    ScreenLine l;
    // The row starts at pos with the kind worked out from the row before it, and the last argument
    // bounds the layout to PAGE_WINDOW bytes past pos.
    int more = page_layout_row(page, &l, cells.data(), columns, pos, kind, pos + PAGE_WINDOW);
    out.push_back(std::to_string(l.kind) + " " + std::to_string(l.length) + " " +
                  std::to_string(l.ends_line) + " " + std::to_string(l.width) + " " +
                  row_text(screen, cells.data(), columns) + "|" +
                  row_attrs(screen, cells.data(), columns));
    // The test comes after the push, so the row that reports the end is part of the output. That
    // is why the expected lists close with a row of kind 7 and length 0.
    if (!more) break;
    pos += l.length;
    // A row that ends its line is followed by a line start; one that does not is followed by a
    // continuation, unless its own start was unknown, which then stays unknown. In hex mode the
    // next row is always a line start. For "abcdefghi" and a line feed at 8 columns, the first row
    // has length 8 and ends_line 0, so the second is laid out from offset 8 as a continuation.
    kind = page.settings.hex_mode        ? ROW_LINE_START
           : l.ends_line                 ? ROW_LINE_START
           : l.kind == ROW_UNKNOWN_START ? ROW_UNKNOWN_START
                                         : ROW_CONTINUATION;
  }
  return out;
}

// A coloured byte range of the text, with offsets counted in bytes and not in cells. Where ranges
// overlap, the higher priority shows: {2, 3} at priority 2 with {3, 1} at priority 3 colours
// "abcdef" as NNC1CNNN, the group winning at byte 3.
struct Region3 {
  int64_t start, length;
  int slot, priority;
};

// One text with its options and the full list of rows expected from it. The text carries no
// length, so it cannot contain a zero byte.
struct Case {
  const char* name;
  const char* text;
  int columns;
  const char* f;  // -f text (null: not given)
  const char* t;  // -t text
  const char* p;  // -p text
  int mono;
  int utf8;
  std::vector<Region3> regions;
  std::vector<std::string> rows;
};

// Lays out each case on its own screen, region list and page, so neither options nor colours leak
// between cases.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    RegionList regions;
    Page page{screen, regions};
    // The video options come before the regions are inserted below, because attr_of turns a slot
    // into an attribute using screen.video as it stands at that moment.
    video_options(test_messages(), screen.video, c.mono ? ":mono" : nullptr);
    set_text_utf8(screen, c.utf8);
    page_options(test_messages(), page, c.f, nullptr, nullptr, c.p, c.t);
    regions_reset(regions);
    for (const Region3& r : c.regions)
      region_insert(regions, r.start, r.length, attr_of(screen.video, r.slot), r.priority, nullptr);
    // The page is pointed at the buffer first and the text is put in afterwards; the layout reads
    // whatever the buffer holds when lay_out runs.
    FileBuffer shown(0, BINARY_OFF);
    page_use_text(page, shown);
    show_string(shown, c.text);
    EXPECT_EQ(lay_out(page, c.columns), c.rows);
  }
}

// Lengths count bytes taken, including the line feed, while widths count cells, so "abcdefgh" with
// its line feed gives length 9 and width 8. With -f at 8 columns, "aaaa bbbbbb" breaks after the
// space, 5 bytes in and past the middle, leaving 7 for the next row; in "aa bbbbbbbbb" the break
// at 3 lies before the middle, so the row is filled with 8 bytes. With -f+ the row takes all 12
// bytes of its line though only 7 characters and the $ show. In colour, W fills continuation rows;
// in mono they stay N.
TEST(PageRow, WrappingFoldingAndMarks) {
  run_cases({
      {"a line as long as the row takes one row with its line feed",
       "abcdefgh\nxy",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 9 1 8 abcdefgh|NNNNNNNN", "0 2 0 2 xy      |NNEEEEEE", "7 0 0 1         |EEEEEEEE"}},
      {"one byte longer: a continuation row",
       "abcdefghi\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 8 0 8 abcdefgh|NNNNNNNN", "1 2 1 1 i       |WWWWWWWW", "7 0 0 1         |EEEEEEEE"}},
      {"mono: the text uses columns - 1 and a wrapped row ends in a backslash",
       "abcdefghi\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       1,
       0,
       {},
       {"0 7 0 8 abcdefg\\|NNNNNNNE", "1 3 1 2 hi      |NNNNNNNN", "7 0 0 1 ~       |EEEEEEEE"}},
      {"-f: cut after the space in the right half",
       "aaaa bbbbbb\n",
       8,
       "",
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 5 0 5 aaaa    |NNNNNNNN", "1 7 1 6 bbbbbb  |WWWWWWWW", "7 0 0 1         |EEEEEEEE"}},
      {"-f: the only break in the left half cuts mid-word",
       "aa bbbbbbbbb\n",
       8,
       "",
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 8 0 8 aa bbbbb|NNNNNNNN", "1 5 1 4 bbbb    |WWWWWWWW", "7 0 0 1         |EEEEEEEE"}},
      {"-f+: one row ending in $, the next row starts the next line",
       "abcdefghijk\nxy\n",
       8,
       "+",
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 12 1 8 abcdefg$|NNNNNNNM", "0 3 1 2 xy      |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"-f+ in mono: the $ takes the free last column",
       "abcdefghijk\n",
       8,
       "+",
       nullptr,
       nullptr,
       1,
       0,
       {},
       {"0 12 1 8 abcdefg$|NNNNNNNE", "7 0 0 1 ~       |EEEEEEEE"}},
      {"a text ending without a line feed: the rest of its row is past the end",
       "abc",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 3 0 3 abc     |NNNEEEEE", "7 0 0 1         |EEEEEEEE"}},
      {"an empty line",
       "\n\n",
       4,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 1 1 0     |NNNN", "0 1 1 0     |NNNN", "7 0 0 1     |EEEE"}},
  });
}

// A tab runs to the next multiple of the tab size: from column 5 it adds 8 - 5 = 3 spaces, which
// puts X in column 8 and makes the width 9. A tab met when the row is already full is still taken
// by that row, giving length 9 and width 8, so the next row begins at X. Overstruck and hidden
// bytes count in the length but add no cells: "a\ba_\bb" with its line feed is 7 bytes in 2 cells,
// and "abc-xyz" under the set a-c is 8 bytes in 3.
TEST(PageRow, TabsOverstrikeAndThePrintSet) {
  run_cases({
      {"a tab at column 5 gives 3 spaces",
       "abcde\tX\n",
       12,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 8 1 9 abcde   X   |NNNNNNNNNNNN", "7 0 0 1             |EEEEEEEEEEEE"}},
      {"a tab at column 0 gives 8",
       "\tX\n",
       12,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 3 1 9         X   |NNNNNNNNNNNN", "7 0 0 1             |EEEEEEEEEEEE"}},
      {"a tab at column 8 gives 8",
       "abcdefgh\tX\n",
       20,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 11 1 17 abcdefgh        X   |NNNNNNNNNNNNNNNNNNNN",
        "7 0 0 1                     |EEEEEEEEEEEEEEEEEEEE"}},
      {"a tab in the last column of a full row produces nothing",
       "abcdefgh\tX\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 9 0 8 abcdefgh|NNNNNNNN", "1 2 1 1 X       |WWWWWWWW", "7 0 0 1         |EEEEEEEE"}},
      {"the part of a tab beyond the row end is dropped",
       "abcdef\tX\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 7 0 8 abcdef  |NNNNNNNN", "1 2 1 1 X       |WWWWWWWW", "7 0 0 1         |EEEEEEEE"}},
      {"-t4",
       "ab\tc\n",
       8,
       nullptr,
       "4",
       nullptr,
       0,
       0,
       {},
       {"0 5 1 5 ab  c   |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"-t0 counts as 1",
       "ab\tc\n",
       8,
       nullptr,
       "0",
       nullptr,
       0,
       0,
       {},
       {"0 5 1 4 ab c    |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a, backspace, a is a bold a; _, backspace, b an underlined b",
       "a\ba_\bb\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 7 1 2 ab      |BLNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a backspace at column 0 stays pending",
       "\bab\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 4 1 1 b       |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"inside a match the overstruck byte keeps the match colour",
       "a\ba\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {{0, 3, SLOT_CUR_MATCH, 2}},
       {"0 4 1 1 a       |CNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a carriage return takes no column",
       "a\rb\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 4 1 2 ab      |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a match and its group",
       "abcdef\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {{2, 3, SLOT_CUR_MATCH, 2}, {3, 1, SLOT_GROUP1, 3}},
       {"0 7 1 6 abcdef  |NNC1CNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a print set of its own",
       "abc-xyz\n",
       8,
       nullptr,
       nullptr,
       ":[a-c]",
       0,
       0,
       {},
       {"0 8 1 3 abc     |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
  });
}

// Bytes and cells part ways here: the first text is 1 + 2 + 3 + 1 bytes plus a line feed, length
// 8, but 1 + 1 + 2 + 1 = 5 cells. A wide character is never split. With one cell left in a
// 4-column row it moves down whole, and with -f+ the $ needs its second cell, so the first cell
// becomes blank, giving "ab $". The print set is still a set of bytes: 80 lies outside the default
// and is hidden, while a9 lies inside and shows as a mark.
TEST(PageRow, Utf8Text) {
  run_cases({
      {"a two-byte letter is one cell, a wide character two",
       "a\xc3\xa9\xe6\x97\xa5"
       "b\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 8 1 5 a\xc3\xa9\xe6\x97\xa5"
        "b   |NNNNNNNN",
        "7 0 0 1         |EEEEEEEE"}},
      {"a wide character that does not fit goes to the next row",
       "abc\xe6\x97\xa5"
       "d\n",
       4,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 3 0 3 abc |NNNN",
        "1 5 1 3 \xe6\x97\xa5"
        "d |WWWW",
        "7 0 0 1     |EEEE"}},
      {"an invalid byte in the print set shows U+FFFD as a mark",
       "a\xff"
       "b\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 4 1 3 a\xef\xbf\xbd"
        "b     |NMNNNNNN",
        "7 0 0 1         |EEEEEEEE"}},
      {"a lone continuation byte outside the print set is hidden, inside it is a mark",
       "\x80x\xa9y\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 5 1 3 x\xef\xbf\xbdy     |NMNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"a print set without the lead bytes hides the character",
       "a\xc3\xa9"
       "b\n",
       8,
       nullptr,
       nullptr,
       ":[\\x20-\\x7e]",
       0,
       1,
       {},
       {"0 5 1 2 ab      |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"zero-width and non-printable code points are hidden",
       "e\xcc\x81x\xc2\x85y\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 8 1 3 exy     |NNNNNNNN", "7 0 0 1         |EEEEEEEE"}},
      {"-f+ cuts a row ending in a wide character",
       "ab\xe6\x97\xa5\xe6\x97\xa5\n",
       4,
       "+",
       nullptr,
       nullptr,
       0,
       1,
       {},
       {"0 9 1 4 ab $|NNNM", "7 0 0 1     |EEEE"}},
      {"a match colours a multi-byte character by its first byte",
       "a\xc3\xa9"
       "b\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       1,
       {{1, 1, SLOT_CUR_MATCH, 2}},
       {"0 5 1 3 a\xc3\xa9"
        "b     |NCNNNNNN",
        "7 0 0 1         |EEEEEEEE"}},
      {"outside UTF-8 every byte is a cell of its own",
       "a\xc3\xa9"
       "b\n",
       8,
       nullptr,
       nullptr,
       nullptr,
       0,
       0,
       {},
       {"0 5 1 4 a\xc3\xa9"
        "b    |NNNNNNNN",
        "7 0 0 1         |EEEEEEEE"}},
  });
}

// Checks two limits on one page and buffer: how many bytes a row may take when nothing in it is
// visible, and whether regions colour the text once the highlight is switched off.
TEST(PageRow, BoundsAndTheHighlightFlag) {
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  video_options(test_messages(), screen.video, nullptr);
  set_text_utf8(screen, 0);
  page_options(test_messages(), page, nullptr, nullptr, nullptr, nullptr, nullptr);
  regions_reset(regions);
  // No row takes more than 4096 bytes, even when none of them is shown.
  std::string hidden = std::string(5000, '\r') + "\n";
  FileBuffer shown(0, BINARY_OFF);
  page_use_text(page, shown);
  show_string(shown, hidden.c_str());
  // The text is 5001 bytes. The first row stops at 4096 without ending the line, so the remaining
  // 5001 - 4096 = 905 bytes, line feed included, form a continuation row. Both have width 0
  // because a carriage return takes no cell.
  EXPECT_EQ(lay_out(page, 8),
            (std::vector<std::string>{"0 4096 0 0         |NNNNNNNN", "1 905 1 0         |WWWWWWWW",
                                      "7 0 0 1         |EEEEEEEE"}));
  // With the page highlight off, regions do not colour the text.
  show_string(shown, "abc\n");
  // The region covers bytes 0 and 1 and stays in the list for both checks below, so the change
  // from CCNN to NNNN can come only from the highlight flag.
  region_insert(regions, 0, 2, attr_of(screen.video, SLOT_CUR_MATCH), 2, nullptr);
  EXPECT_EQ(lay_out(page, 4)[0], "0 4 1 3 abc |CCNN");
  page_set_highlight(page, 0);
  EXPECT_EQ(lay_out(page, 4)[0], "0 4 1 3 abc |NNNN");
  page_set_highlight(page, 1);
  regions_reset(regions);
}

// Rows laid out from a buffer with tiny blocks, where rows and multi-byte characters cross
// block boundaries, equal the rows of the same text held as one string.
TEST(PageRow, RowsAcrossBlockBoundariesMatchOneString) {
  // The string-backed layout serves as the reference, so no expected rows are written out; only
  // the way the bytes are stored may differ between the two runs.
  Screen screen;
  RegionList regions;
  Page page{screen, regions};
  std::string text;
  const char* pieces[] = {
      "plain words ", "\xe6\x97\xa5\xe6\x9c\xac ", "tab\there ", "\n", "caf\xc3\xa9 ", "x\by ",
      "\xff",         "long-long-long-long "};
  // The index steps back by one piece and shifts every third step, starting 0, 7, 6, 6, 5, so the
  // pieces meet in varied neighbourhoods. The text is the same on every run, which makes a failure
  // repeatable.
  for (int i = 0; i < 400; i++) text += pieces[(i * 7 + i / 3) % 8];
  video_options(test_messages(), screen.video, nullptr);
  set_text_utf8(screen, 1);
  // The cast is needed because a bare nullptr has its own type, and the braced list must deduce a
  // single element type.
  for (const char* f : {static_cast<const char*>(nullptr), "", "+"}) {
    SCOPED_TRACE(f == nullptr ? "wrap" : f);
    page_options(test_messages(), page, f, nullptr, nullptr, nullptr, nullptr);
    regions_reset(regions);
    std::vector<std::string> want;
    {
      // This buffer ends with the inner block while the page still points at it, so page_use_text
      // must switch the page to the loaded file before the next layout.
      FileBuffer shown(0, BINARY_OFF);
      page_use_text(page, shown);
      show_string(shown, text.c_str());
      want = lay_out(page, 23);
    }
    model::LoadedFile file(text, 10, 256, 16);
    // An ASSERT, not an EXPECT, since comparing rows has no meaning if the file did not load.
    ASSERT_TRUE(file.loaded());
    page_use_text(page, file.buffer());
    // The column count must match the one used for the reference rows, because wrapping depends on
    // it.
    EXPECT_EQ(lay_out(page, 23), want);
  }
  set_text_utf8(screen, 0);
}

}  // namespace
