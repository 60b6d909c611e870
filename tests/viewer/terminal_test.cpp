// The terminal path (-v+): the byte stream on standard output, as golden strings.
#include <gtest/gtest.h>

#include <string>

#include "tests/messages.h"
#include "tests/viewer/faketerm.h"
#include "viewer/screen.h"

namespace {

class TerminalPath : public testing::Test {
 protected:
  void SetUp() override { fake_terminal_begin(screen, 80, 25); }
  void TearDown() override { fake_terminal_end(); }

  // A row: text from column 0 in attr, the rest spaces in attr.
  Cell* row_of(const char* text, unsigned char attr) {
    if (!grid) grid = grid_create(screen, 1);
    Cell* row = grid_row(grid, 0);
    fill_row(screen, row, 0, attr);
    put_text(screen, row, 0, text, attr, -1, nullptr);
    return row;
  }

  Screen screen;
  CellGrid* grid = nullptr;
};

std::string repeat(char c, int n) {
  return std::string(static_cast<size_t>(n), c);
}

TEST_F(TerminalPath, ShortRowsAreClearedWithOneEraseAndEndWithCarriageReturnLineFeed) {
  screen_init(test_messages(), screen, "+");
  ASSERT_EQ(screen_columns(screen), 80);
  std::string sixty = repeat('a', 60);
  write_row(screen, row_of(sixty.c_str(), 0x17), 0, 0, 60, 1);
  // The cursor is already at the row start; the first cell sends its attribute.
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[0;37;44m" + sixty + "\x1b[K\r\n");
  EXPECT_EQ(screen_info(screen).cursor_row, 1);
  EXPECT_EQ(screen_info(screen).cursor_column, 0);
  // Same attribute, next row: no cursor move, no attribute.
  write_row(screen, row_of("short", 0x17), 1, 0, 5, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "short\x1b[K\r\n");
}

TEST_F(TerminalPath, RowsReachingTheLastColumnsAreWrittenOut) {
  screen_init(test_messages(), screen, "+");
  // 79 cells: 79 + 5 is not below 80, so the whole row goes out and wraps by itself.
  std::string text = repeat('b', 79);
  write_row(screen, row_of(text.c_str(), 0x17), 0, 0, 79, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[0;37;44m" + text + " ");
  EXPECT_EQ(screen_info(screen).cursor_row, 1);
  EXPECT_EQ(screen_info(screen).cursor_column, 0);
  // 75 cells: 75 + 5 is not below 80 either.
  write_row(screen, row_of("c", 0x17), 1, 0, 75, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), std::string("c") + repeat(' ', 79));
  // 74 + 5 = 79 < 80: cleared.
  write_row(screen, row_of("d", 0x17), 2, 0, 74, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), std::string("d") + repeat(' ', 73) + "\x1b[K\r\n");
}

TEST_F(TerminalPath, TheLastRowGetsNoLineEnd) {
  screen_init(test_messages(), screen, "+");
  write_row(screen, row_of("last", 0x07), 24, 0, 60, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[25;1H\x1b[0;37;40mlast" + repeat(' ', 56) + "\x1b[K");
  EXPECT_EQ(screen_info(screen).cursor_row, 24);
  EXPECT_EQ(screen_info(screen).cursor_column, 60);
  // A full last row: no wrap, the cursor stays on the row.
  write_row(screen, row_of("full", 0x07), 24, 0, 80, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[25;1H\x1b[0;37;40mfull" + repeat(' ', 76));
  EXPECT_EQ(screen_info(screen).cursor_row, 24);
  EXPECT_EQ(screen_info(screen).cursor_column, 80);
}

TEST_F(TerminalPath, AttributesAreSentOnlyWhenTheyChange) {
  screen_init(test_messages(), screen, "+");
  Cell* row = row_of("", 0x17);
  put_text(screen, row, 0, "aa", 0x17, -1, nullptr);
  put_text(screen, row, 2, "bb", 0x79, -1, nullptr);
  put_text(screen, row, 4, "c", 0x17, -1, nullptr);
  write_row(screen, row, 3, 2, 3, 0);
  // A partial write without clear rest: the cursor moves, the row ends where the cells end.
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[4;3H\x1b[1;34;47mbb\x1b[0;37;44mc");
  EXPECT_EQ(screen_info(screen).cursor_row, 3);
  EXPECT_EQ(screen_info(screen).cursor_column, 5);
  // Continuing where the cursor is: nothing but the cell (same attribute).
  put_text(screen, row, 5, "d", 0x17, -1, nullptr);
  write_row(screen, row, 3, 5, 1, 0);
  EXPECT_EQ(fake_take_stdout_bytes(), "d");
  // After a cursor move the next cell sends its attribute again.
  set_cursor(screen, 10, 10);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[11;11H");
  set_cursor(screen, 10, 10);
  EXPECT_EQ(fake_take_stdout_bytes(), "");
  write_row(screen, row, 10, 10, 1, 0);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[0;37;44m ");
}

TEST_F(TerminalPath, SetCursorClampsToTheScreen) {
  screen_init(test_messages(), screen, "+");
  set_cursor(screen, 200, 100);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[25;80H");
  EXPECT_EQ(screen_info(screen).cursor_column, 79);
  EXPECT_EQ(screen_info(screen).cursor_row, 24);
}

TEST_F(TerminalPath, BytesGoOutInBatchesOfAtMost256) {
  screen_init(test_messages(), screen, "+");
  Cell* row = row_of("", 0x17);
  for (int c = 0; c < 80; c++)
    row[c] =
        Cell{static_cast<uint32_t>('a' + c % 26), static_cast<unsigned char>(c % 2 ? 0x17 : 0x1e)};
  write_row(screen, row, 0, 0, 80, 1);
  std::string bytes = fake_terminal.stdout_bytes;
  // Every cell sends a 10-byte attribute and its character.
  EXPECT_EQ(bytes.size(), 80u * 11u);
  ASSERT_GE(fake_terminal.stdout_writes.size(), 4u);
  size_t total = 0;
  for (size_t i = 0; i < fake_terminal.stdout_writes.size(); i++) {
    size_t n = fake_terminal.stdout_writes[i];
    SCOPED_TRACE(i);
    EXPECT_LE(n, 256u);
    if (i + 1 < fake_terminal.stdout_writes.size()) {
      EXPECT_GT(n, 224u);
    }
    total += n;
  }
  EXPECT_EQ(total, bytes.size());
}

TEST_F(TerminalPath, ExitResetInColour) {
  screen_init(test_messages(), screen, "+");
  write_row(screen, row_of("x", 0x17), 0, 0, 1, 1);
  fake_take_stdout_bytes();
  screen_restore(screen, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[25;1H\x1b[;;m\r\n");
  // Once given back, nothing more until another row is written.
  screen_restore(screen, 1);
  screen_shutdown(screen);
  EXPECT_EQ(fake_take_stdout_bytes(), "");
  EXPECT_EQ(fake_terminal.raw, 0);
}

TEST_F(TerminalPath, ExitResetInMono) {
  screen_init(test_messages(), screen, "+:mono");
  write_row(screen, row_of("x", attr_of(screen.video, SLOT_NORMAL)), 0, 0, 1, 1);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[0m\x1b[0mx\x1b[K\r\n");
  screen_restore(screen, 0);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[25;1H\x1b[0m");
}

TEST_F(TerminalPath, ShutdownResetsWhenRowsWereWrittenAfterTheRestore) {
  screen_init(test_messages(), screen, "+");
  write_row(screen, row_of("x", 0x17), 0, 0, 1, 1);
  screen_restore(screen, 1);
  fake_take_stdout_bytes();
  write_row(screen, row_of("y", 0x17), 0, 0, 1, 1);
  fake_take_stdout_bytes();
  screen_shutdown(screen);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[;;m\r\n");
}

TEST_F(TerminalPath, Utf8CellsAreSentAsTheirEncoding) {
  screen_init(test_messages(), screen, "+");
  set_text_utf8(screen, 1);
  Cell* row = row_of("", 0x17);
  put_text(screen, row, 0, "\xc3\xa9\xe4\xb8\x80x", 0x17, -1, nullptr);
  write_row(screen, row, 0, 0, 4, 0);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[0;37;44m\xc3\xa9\xe4\xb8\x80x");
  set_text_utf8(screen, 0);
  row[0] = Cell{0xe9, 0x17};
  write_row(screen, row, 0, 0, 1, 0);
  EXPECT_EQ(fake_take_stdout_bytes(), "\x1b[1;1H\x1b[0;37;44m\xe9");
}

}  // namespace
