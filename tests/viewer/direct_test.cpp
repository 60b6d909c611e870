// The direct path: the program's own cell display on the terminal (alternate screen, only
// changed cells sent), the screen's life, and read_key, all on the fake terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/common.h"
#include "tests/messages.h"
#include "tests/viewer/faketerm.h"
#include "tests/viewer/render.h"
#include "viewer/screen.h"

namespace {

class DirectPath : public testing::Test {
 protected:
  void SetUp() override {
    fake_terminal_begin(screen, 40, 10);
    screen_init(test_messages(), screen, nullptr);
    set_text_utf8(screen, 0);  // whatever the locale of the tests: bytes as they are
    page = grid_create(screen, 10);
  }
  void TearDown() override {
    set_text_utf8(screen, 0);
    fake_terminal_end();
  }

  // Writes a row of text (rest spaces) in attr to the screen row.
  void show(int r, const std::string& text, unsigned char attr = 0x17) {
    Cell* row = grid_row(page, r);
    fill_row(screen, row, 0, attr);
    put_text(screen, row, 0, text.c_str(), attr, -1, nullptr);
    write_row(screen, row, r, 0, static_cast<int>(text.size()), 1);
  }

  void show_page(int first_line) {
    for (int r = 0; r < 10; r++) show(r, "line " + std::to_string(first_line + r));
    set_cursor(screen, 0, 9);
  }

  // The emulated terminal shows what the layer believes it shows, and what was written.
  void expect_screen_in_sync() {
    const CellGrid* shown = screen_shown(screen);
    ASSERT_NE(shown, nullptr);
    for (int r = 0; r < shown->rows; r++) {
      SCOPED_TRACE(r);
      if (grid_row(shown, r)[0].attr == ATTR_UNKNOWN) continue;  // never written
      EXPECT_EQ(render_row(screen, fake_screen_row(r), shown->columns),
                render_row(screen, grid_row(shown, r), shown->columns));
      EXPECT_EQ(render_row(screen, grid_row(shown, r), shown->columns),
                render_row(screen, grid_row(page, r), shown->columns));
    }
  }

  Screen screen;
  CellGrid* page = nullptr;
};

TEST_F(DirectPath, NothingIsSentBeforeTheFirstRow) {
  EXPECT_EQ(fake_take_tty_bytes(), "");
  EXPECT_EQ(fake_terminal.stdout_bytes, "");
  EXPECT_EQ(screen_columns(screen), 40);
  EXPECT_EQ(screen_rows(screen), 10);
  EXPECT_EQ(fake_terminal.raw, 0);
}

TEST_F(DirectPath, TheFirstRowEntersTheAlternateScreenInRawMode) {
  show(0, "hello");
  set_cursor(screen, 0, 0);
  std::string bytes = fake_take_tty_bytes();
  EXPECT_EQ(bytes.substr(0, 8), "\x1b[?1049h");
  EXPECT_EQ(fake_terminal.raw, 1);
  EXPECT_EQ(fake_terminal.screen.alternate, 1);
  EXPECT_EQ(row_text(screen, fake_screen_row(0), 7), "hello  ");
  EXPECT_EQ(row_attrs(screen, fake_screen_row(0), 7), "NNNNNNN");
  // The whole frame goes out in one write.
  EXPECT_EQ(fake_terminal.stdout_bytes, "");
}

TEST_F(DirectPath, AnUnchangedPageSendsNothing) {
  show_page(1);
  fake_take_tty_bytes();
  expect_screen_in_sync();
  show_page(1);
  EXPECT_EQ(fake_take_tty_bytes(), "");
}

TEST_F(DirectPath, OnlyChangedCellsAreSent) {
  show_page(1);
  fake_take_tty_bytes();
  show(4, "line X");
  set_cursor(screen, 0, 9);
  // One cursor move, one character, and the cursor back.
  EXPECT_EQ(fake_take_tty_bytes(), "\x1b[5;6HX\x1b[10;1H");
  expect_screen_in_sync();
  // A new attribute is sent once for a run of cells.
  Cell* row = grid_row(page, 2);
  put_text(screen, row, 0, "line", 0x79, -1, nullptr);
  write_row(screen, row, 2, 0, 40, 1);
  set_cursor(screen, 0, 9);
  EXPECT_EQ(fake_take_tty_bytes(), "\x1b[3;1H\x1b[1;34;47mline\x1b[10;1H");
  expect_screen_in_sync();
}

TEST_F(DirectPath, ScrolledPagesStayInSync) {
  for (int first = 1; first < 30; first += first % 3 + 1) {
    SCOPED_TRACE(first);
    show_page(first);
    expect_screen_in_sync();
  }
}

TEST_F(DirectPath, AOneRowScrollMovesTheRowsInTheTerminal) {
  // Rows that differ much from one to the next, as lines of text do.
  auto text = [](int n) {
    return "line " + std::to_string(n) + " " + std::string(30, static_cast<char>('a' + n));
  };
  for (int r = 0; r < 9; r++) show(r, text(r + 1));
  show(9, "status", 0x07);
  set_cursor(screen, 0, 9);
  fake_take_tty_bytes();
  for (int r = 0; r < 9; r++) show(r, text(r + 2));
  set_cursor(screen, 0, 9);
  // Region of the nine text rows, one index at its bottom, then only the new row.
  EXPECT_EQ(fake_take_tty_bytes(),
            "\x1b[1;9r\x1b[9;1H\x1b"
            "D\x1b[r\x1b[9;1H\x1b[0;37;44m" +
                text(10) + "  \x1b[10;1H");
  expect_screen_in_sync();
  // Two rows back up: reverse index at the top.
  for (int r = 0; r < 9; r++) show(r, text(r));
  set_cursor(screen, 0, 9);
  std::string bytes = fake_take_tty_bytes();
  EXPECT_EQ(bytes.substr(0, 19), "\x1b[1;9r\x1b[1;1H\x1bM\x1bM\x1b[r");
  expect_screen_in_sync();
}

TEST_F(DirectPath, RandomFramesStayInSync) {
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0x7fff);
  };
  int first = 100;
  for (int frame = 0; frame < 200; frame++) {
    SCOPED_TRACE(frame);
    int move = next() % 7 - 3;
    first += move;
    for (int r = 0; r < 9; r++) {
      int line = first + r;
      std::string text =
          "line " + std::to_string(line) + std::string(static_cast<size_t>(line % 23), '.');
      unsigned char attr = line % 5 == 0 ? 0x79 : 0x17;
      if (next() % 10 == 0) text += " edited";
      show(r, text, attr);
    }
    show(9, "status " + std::to_string(frame % 3), 0x07);
    set_cursor(screen, next() % 40, next() % 10);
    expect_screen_in_sync();
    if (HasFailure()) break;
  }
}

TEST_F(DirectPath, WideCharactersAndTheirHalves) {
  set_text_utf8(screen, 1);
  show(0,
       "ab\xe4\xb8\x80"
       "cd");
  set_cursor(screen, 0, 9);
  expect_screen_in_sync();
  // Replace the wide character by two narrow ones, then put it back one column later.
  show(0, "abxycd");
  set_cursor(screen, 0, 9);
  expect_screen_in_sync();
  show(0,
       "abx\xe4\xb8\x80"
       "d");
  set_cursor(screen, 0, 9);
  expect_screen_in_sync();
  show(0,
       "a\xe4\xb8\x80\xe4\xb8\x80"
       "d");
  set_cursor(screen, 0, 9);
  expect_screen_in_sync();
}

TEST_F(DirectPath, ControlCharactersNeverReachTheTerminal) {
  Cell* row = grid_row(page, 0);
  fill_row(screen, row, 0, 0x17);
  const uint32_t codes[] = {0x1b, 0x07, 0x7f, 0x9b, 0xe9};
  for (int c = 0; c < 5; c++) row[c] = Cell{codes[c], 0x17};
  write_row(screen, row, 0, 0, 5, 1);
  set_cursor(screen, 0, 9);
  std::string bytes = fake_take_tty_bytes();
  EXPECT_NE(bytes.find("\x1b[0;37;44m????\xe9"), std::string::npos);
  set_text_utf8(screen, 1);
  row[0] = Cell{0x01, 0x17};
  row[4] = Cell{0xea, 0x17};
  write_row(screen, row, 0, 0, 5, 1);
  set_cursor(screen, 0, 9);
  EXPECT_EQ(fake_take_tty_bytes(), "\x1b[1;1H\xef\xbf\xbd\x1b[1;5H\xc3\xaa\x1b[10;1H");
}

TEST_F(DirectPath, RestoreLeavesTheAlternateScreenAndRawMode) {
  show_page(1);
  fake_take_tty_bytes();
  screen_restore(screen, 1);
  EXPECT_EQ(fake_take_tty_bytes(), "\x1b[0m\x1b[?1049l");
  EXPECT_EQ(fake_terminal.screen.alternate, 0);
  EXPECT_EQ(fake_terminal.raw, 0);
  EXPECT_EQ(row_text(screen, fake_screen_row(0), 6), "      ");
  // Given back once; later calls do nothing.
  screen_restore(screen, 1);
  screen_shutdown(screen);
  EXPECT_EQ(fake_take_tty_bytes(), "");
}

TEST_F(DirectPath, KeepingTheLastPageWritesItOntoTheNormalScreen) {
  show_page(1);
  screen.kept_rows = 3;
  fake_take_tty_bytes();
  screen_restore(screen, 0);
  EXPECT_EQ(fake_terminal.screen.alternate, 0);
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(row_text(screen, fake_screen_row(r), 8), "line " + std::to_string(r + 1) + "  ");
    EXPECT_EQ(row_attrs(screen, fake_screen_row(r), 40), std::string(40, 'N'));
  }
  EXPECT_EQ(row_text(screen, fake_screen_row(3), 8), "        ");
  EXPECT_EQ(fake_terminal.screen.y, 3);  // below the kept rows, where the shell goes on
  EXPECT_EQ(fake_terminal.screen.attr, 0x07);
}

TEST_F(DirectPath, TheScreenIsTakenOverAgainAfterARestore) {
  show_page(1);
  screen_restore(screen, 1);
  fake_take_tty_bytes();
  show_page(1);
  EXPECT_EQ(fake_take_tty_bytes().substr(0, 8), "\x1b[?1049h");
  expect_screen_in_sync();
}

TEST_F(DirectPath, ReadKeyTakesKeysFromTheScript) {
  fake_keys("a\x1b[B");
  fake_keys("\x1b");
  fake_keys("[5~");
  fake_keys("\x1b");
  fake_pause();
  fake_keys("q");
  EXPECT_EQ(read_key(screen), 'a');
  EXPECT_EQ(fake_terminal.raw, 1);
  EXPECT_EQ(read_key(screen), KEY_DOWN);
  EXPECT_EQ(read_key(screen), KEY_PGUP);
  EXPECT_EQ(read_key(screen), KEY_ESCAPE);
  EXPECT_EQ(read_key(screen), 'q');
}

// Keys typed while the viewer waits for more input (a pipe) are kept, every one, also when
// they are more than the input holds at once and a key sequence falls across its end.
TEST_F(DirectPath, KeysTypedWhileWaitingForInputAreAllKept) {
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  std::string letters;
  for (int i = 0; i < 70; i++) letters += static_cast<char>('a' + i % 16);  // no 'q'
  fake_keys(letters + "\x1b[B");
  // The input arrives later; until then only the keys can wake the wait.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(feed[1], "x", 1), 1);
  });
  EXPECT_EQ(wait_for_input(screen, feed[0]), 1);
  writer.join();
  for (char c : letters) EXPECT_EQ(read_key(screen), c);
  EXPECT_EQ(read_key(screen), KEY_DOWN);
  ::close(feed[0]);
  ::close(feed[1]);
}

TEST_F(DirectPath, ReadKeyFlushesTheFrameFirst) {
  show(0, "pending");
  EXPECT_EQ(fake_terminal.tty_bytes, "");
  fake_keys("x");
  EXPECT_EQ(read_key(screen), 'x');
  EXPECT_EQ(row_text(screen, fake_screen_row(0), 7), "pending");
}

int interrupts = 0;
void count_interrupt(int) {
  interrupts++;
}

TEST_F(DirectPath, ControlCRaisesTheInterruptSignal) {
  struct sigaction action = {}, old;
  action.sa_handler = count_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old);
  interrupts = 0;
  fake_keys("\x03");
  EXPECT_EQ(read_key(screen), 3);
  EXPECT_EQ(interrupts, 1);
  sigaction(SIGINT, &old, nullptr);
}

TEST_F(DirectPath, ASizeChangeWakesReadKeyAndTheGridsFollow) {
  CellGrid* status = grid_create(screen, 8);
  show_page(1);
  fake_resize(50, 14);
  fake_keys("z");
  EXPECT_EQ(read_key(screen), KEY_RESIZE);
  EXPECT_EQ(grids_resize(screen), 1);
  EXPECT_EQ(screen_columns(screen), 50);
  EXPECT_EQ(screen_rows(screen), 14);
  // Grids taller than the old screen change by the change in height; the rest keep theirs.
  EXPECT_EQ(grid_row_count(status), 8);
  EXPECT_EQ(grid_row_count(page), 10);
  EXPECT_EQ(status->columns, 50);
  EXPECT_EQ(grids_resize(screen), 0);
  EXPECT_EQ(read_key(screen), 'z');
  // The next frame is drawn whole at the new size.
  for (int r = 0; r < 10; r++) show(r, "row " + std::to_string(r));
  set_cursor(screen, 0, 13);
  EXPECT_EQ(row_text(screen, fake_screen_row(9), 6), "row 9 ");
  EXPECT_EQ(row_text(screen, fake_screen_row(12), 6), "      ");
}

TEST(DirectPathNoTerminal, InitReportsTheMissingTerminal) {
  Screen screen;
  fake_terminal_begin(screen, 80, 25);
  fake_terminal.can_open = 0;
  test_messages().error_reported = false;
  testing::internal::CaptureStderr();
  screen_init(test_messages(), screen, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "svl: interactive mode needs a terminal (use -n or -o)\n");
  EXPECT_EQ(test_messages().error_reported, 1);
  EXPECT_FALSE(screen_initialised(screen));
  test_messages().error_reported = false;
  fake_terminal_end();
}

TEST(DirectPathGrowing, PageGridFollowsTheHeight) {
  Screen screen;
  fake_terminal_begin(screen, 80, 24);
  screen_init(test_messages(), screen, nullptr);
  CellGrid* page = grid_create(screen, 24 + 64);
  fake_resize(100, 30);
  fake_keys("x");
  EXPECT_EQ(read_key(screen), KEY_RESIZE);
  grids_resize(screen);
  EXPECT_EQ(grid_row_count(page), 30 + 64);
  EXPECT_EQ(page->columns, 100);
  EXPECT_EQ(page->cell_count, 94 * 100);
  EXPECT_EQ(read_key(screen), 'x');
  fake_terminal_end();
}

}  // namespace
