// Tests of the cell rows, grids and UTF-8 helpers of the screen layer (viewer/screen).
#include "viewer/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/viewer/render.h"

namespace {

// Each test gets a fresh Screen that never goes through screen_init, so the 80 columns expected
// below come without a terminal being opened by the test.
class ScreenTest : public testing::Test {
 protected:
  // The UTF-8 tests leave the mode on; resetting it here also covers a test that a failed ASSERT
  // ends early.
  void TearDown() override { set_text_utf8(screen, 0); }
  Screen screen;
};

TEST_F(ScreenTest, CellRowOperationsIgnoreColumnsOutsideTheRow) {
  CellGrid* grid = grid_create(screen, 2);
  ASSERT_EQ(grid->columns, 80);
  Cell* row = grid_row(grid, 0);
  fill_row(screen, row, 0, attr_of(screen.video, SLOT_STATUS));
  put_cell(screen, row, 2, 'x', attr_of(screen.video, SLOT_MARK));
  put_cell(screen, row, 80, 'y', attr_of(screen.video, SLOT_MARK));
  put_cell(screen, row, -1, 'y', attr_of(screen.video, SLOT_MARK));
  int next = 0;
  // Columns 76 to 79 take "abcd" and the rest is dropped, so the return value is 4 and next is 80,
  // one past the row.
  EXPECT_EQ(put_text(screen, row, 76, "abcdef", attr_of(screen.video, SLOT_CUR_MATCH), -1, &next),
            4);
  EXPECT_EQ(next, 80);
  // The limit of 3 stores "hel" in columns 4 to 6, leaving next at 7.
  EXPECT_EQ(put_text(screen, row, 4, "hello", attr_of(screen.video, SLOT_PROMPT), 3, &next), 3);
  EXPECT_EQ(next, 7);
  EXPECT_EQ(row_text(screen, row, 10), "  x hel   ");
  EXPECT_EQ(row_attrs(screen, row, 10, "TMCQ"), "TTMTTTTTTT");  // prompt and status share 07
  EXPECT_EQ(row_text(screen, row + 76, 4), "abcd");
  // Rows are numbered 0 and 1 here, so 2 is the first index past the end.
  EXPECT_EQ(grid_row(grid, 2), nullptr);
  EXPECT_EQ(grid_row(grid, -1), nullptr);
  EXPECT_EQ(grid_row_count(grid), 2);
}

// The destination is the first argument of grid_copy. Copying both ways between 3 rows and 1 row
// moves just row 0 each time.
TEST_F(ScreenTest, GridCopyTakesTheSmallerCount) {
  CellGrid* big = grid_create(screen, 3);
  CellGrid* small = grid_create(screen, 1);
  put_text(screen, grid_row(big, 0), 0, "top", attr_of(screen.video, SLOT_NORMAL), -1, nullptr);
  put_text(screen, grid_row(big, 1), 0, "second", attr_of(screen.video, SLOT_NORMAL), -1, nullptr);
  grid_copy(small, big);
  EXPECT_EQ(row_text(screen, grid_row(small, 0), 3), "top");
  put_text(screen, grid_row(small, 0), 0, "new", attr_of(screen.video, SLOT_NORMAL), -1, nullptr);
  grid_copy(big, small);
  EXPECT_EQ(row_text(screen, grid_row(big, 0), 3), "new");
  // Rows beyond the smaller count must keep their cells, not be blanked.
  EXPECT_EQ(row_text(screen, grid_row(big, 1), 6), "second");
}

TEST_F(ScreenTest, PutTextUnderUtf8) {
  set_text_utf8(screen, 1);
  CellGrid* grid = grid_create(screen, 1);
  Cell* row = grid_row(grid, 0);
  fill_row(screen, row, 0, attr_of(screen.video, SLOT_NORMAL));
  int next = 0;
  // e-acute (2 bytes), a wide CJK character (3 bytes, 2 cells), an invalid byte.
  EXPECT_EQ(put_text(screen, row, 0, "\xc3\xa9\xe4\xb8\x80\xff!",
                     attr_of(screen.video, SLOT_NORMAL), -1, &next),
            7);
  // The return value counts bytes, 2 + 3 + 1 + 1 = 7, while next counts cells, 1 + 2 + 1 + 1 = 5.
  EXPECT_EQ(next, 5);
  EXPECT_EQ(row[0].ch, 0xe9u);
  EXPECT_EQ(row[1].ch, 0x4e00u);
  EXPECT_EQ(row[2].ch, CELL_WIDE_RIGHT);
  // The invalid byte becomes U+FFFD in one cell, so row_text gives back three bytes for it.
  EXPECT_EQ(row[3].ch, 0xfffdu);
  EXPECT_EQ(row_text(screen, row, 5), "\xc3\xa9\xe4\xb8\x80\xef\xbf\xbd!");
  // A wide character that does not fit in the last column is not stored.
  EXPECT_EQ(
      put_text(screen, row, 79, "\xe4\xb8\x80", attr_of(screen.video, SLOT_NORMAL), -1, &next), 0);
  // With nothing stored, next stays at the start column.
  EXPECT_EQ(next, 79);
}

// For rows with length 0, ch and width are placeholders that the loop does not compare.
struct Utf8Case {
  const char* bytes;
  int length;  // 0: not a printable sequence
  uint32_t ch;
  int width;
};

TEST_F(ScreenTest, Utf8PrintableSequences) {
  set_text_utf8(screen, 1);
  const Utf8Case cases[] = {
      {"\xc3\xa9", 2, 0xe9, 1},
      {"\xe2\x82\xac", 3, 0x20ac, 1},
      {"\xf0\x9f\x98\x80", 4, 0x1f600, 2},
      {"\xe4\xb8\x80", 3, 0x4e00, 2},
      {"\xc0\xaf", 0, 0, 0},          // overlong
      {"\xed\xa0\x80", 0, 0, 0},      // surrogate
      {"\xc2\x85", 0, 0, 0},          // C1 control
      {"\xcc\x81", 0, 0, 0},          // combining accent: zero width
      {"\xe2\x82", 0, 0, 0},          // cut short
      {"\xf4\x90\x80\x80", 0, 0, 0},  // beyond U+10FFFF
      {"a", 0, 0, 0},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint32_t ch = 0;
    int width = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.bytes);
    // The length passed is the bytes present, which is how the cut-short case ends after two of
    // its three bytes.
    EXPECT_EQ(utf8_printable(p, static_cast<int64_t>(std::strlen(c.bytes)), &ch, &width), c.length);
    if (c.length) {
      EXPECT_EQ(ch, c.ch);
      EXPECT_EQ(width, c.width);
      char out[4];
      // Encoding the decoded character must give the same bytes back; out has no terminator, so
      // the string takes its length from utf8_encode.
      EXPECT_EQ(std::string(out, static_cast<size_t>(utf8_encode(ch, out))), c.bytes);
    }
  }
}

}  // namespace
