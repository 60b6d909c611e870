// Tests of the page on fixture buffers: placement codes, scrolling past the end and
// Control-v's stop, prepending above, unknown-start pieces, the ring wrapping round on long
// files, the cursor and its line number, the hex toggle, the status height and the queries.
// Every page is checked against the text: rows follow each other without gaps and the
// cursor line number is the line of the cursor row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "files/buffers.h"
#include "tests/files/buffer_model.h"
#include "tests/messages.h"
#include "tests/viewer/faketerm.h"
#include "tests/viewer/render.h"
#include "viewer/highlight.h"
#include "viewer/page.h"
#include "viewer/screen.h"

namespace {

std::string numbered_lines(int n) {
  std::string t;
  char line[32];
  for (int i = 1; i <= n; i++) {
    std::snprintf(line, sizeof line, "line %03d\n", i);
    t += line;
  }
  return t;
}

// The page over a text held as one string (or a file, when `file` is set).
class PageTest : public testing::Test {
 protected:
  FileBuffer fb_{0, BINARY_OFF};  // shows the test text as a string
  FileBuffer* shown_ = &fb_;      // the buffer the page lays out
  void SetUp() override {
    fake_terminal_begin(screen, 80, 25);
    screen_init(test_messages(), screen, nullptr);
    set_text_utf8(screen, 0);
    regions_reset(regions);
    options();
    page_use_text(page, fb_);
  }
  void TearDown() override { fake_terminal_end(); }

  Screen screen;
  RegionList regions;
  Page page{screen, regions};

  void options(const char* m = nullptr, const char* h = nullptr, const char* f = nullptr) {
    page_options(test_messages(), page, f, h, m, nullptr, nullptr);
    set_status_rows(page, 1, 0);
  }
  void use(const std::string& text) {
    text_ = text;
    show_string(fb_, text_.c_str());
  }
  int64_t line_of(int64_t pos) const {
    return 1 +
           std::count(text_.begin(), text_.begin() + std::min<int64_t>(pos, text_.size()), '\n');
  }
  int64_t line_start(int64_t line) const {
    int64_t pos = 0;
    for (int64_t l = 1; l < line; l++) pos = static_cast<int64_t>(text_.find('\n', pos)) + 1;
    return pos;
  }
  void go(int64_t pos, int placement) {
    TextBlock* b = buffer_seek(*shown_, pos);
    ASSERT_NE(b, nullptr);
    layout_page(page, b, line_of(pos), placement);
    check();
  }
  const ScreenLine& row(int screen_row) const {
    const PageRing& r = page.ring;
    return r.lines[(r.top + screen_row) % r.size];
  }
  // The ring is one run of rows without gaps, top and cursor lie inside it, and the cursor
  // line number is the line of the cursor row.
  void check() const {
    const PageRing& r = page.ring;
    ASSERT_GT(r.count, 0);
    int64_t pos = r.lines[r.oldest].start;
    bool seen_top = false, seen_cursor = false;
    for (int i = 0; i < r.count; i++) {
      const ScreenLine& l = r.lines[(r.oldest + i) % r.size];
      ASSERT_EQ(l.start, pos) << "entry " << i;
      pos += l.length;
      int e = (r.oldest + i) % r.size;
      if (e == r.top) seen_top = true;
      if (e == r.cursor) {
        ASSERT_TRUE(seen_top) << "the cursor is above the top";
        seen_cursor = true;
      }
    }
    ASSERT_TRUE(seen_top);
    ASSERT_TRUE(seen_cursor);
    const ScreenLine& c = r.lines[r.cursor];
    EXPECT_EQ(page_cursor_line(page), line_of(c.start)) << "cursor row at " << c.start;
    EXPECT_LT(page_cursor_row(page), page_text_rows(page));
  }

  std::string text_;
};

TEST_F(PageTest, PlacementCodes) {
  use(numbered_lines(100));
  ASSERT_EQ(page_text_rows(page), 24);
  struct Case {
    const char* name;
    const char* m;
    int64_t line;
    int placement;
    int row;
  };
  const Case kCases[] = {
      {"the margin row, by default the centre", nullptr, 50, PLACE_MARGIN, 11},
      {"the centre row: text rows / 2 - 1", nullptr, 50, PLACE_CENTRE, 11},
      {"row 0", nullptr, 50, 0, 0},
      {"row 5", nullptr, 50, 5, 5},
      {"a row below the page is the last text row", nullptr, 50, 30, 23},
      {"-2: two rows above the bottom", nullptr, 50, -2, 22},
      {"-30: at least row 0", nullptr, 50, -30, 0},
      {"-m5", "5", 50, PLACE_MARGIN, 5},
      {"-m+3", "+3", 50, PLACE_MARGIN, 21},
      {"near the start there are not enough rows above", nullptr, 3, PLACE_MARGIN, 2},
      {"the last line placed at -2", nullptr, 100, -2, 22},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    options(c.m);
    go(line_start(c.line), c.placement);
    EXPECT_EQ(page_cursor_row(page), c.row);
    EXPECT_EQ(page_cursor_line(page), c.line);
    EXPECT_EQ(page_row_start(page, 0), line_start(std::max<int64_t>(1, c.line - c.row)));
  }
  options();
  go(line_start(100), 0);  // the last line on row 0: the end-of-file row below it
  EXPECT_EQ(row(1).kind, ROW_END_OF_FILE);
  EXPECT_TRUE(page_at_end(page));
  EXPECT_EQ(page_last_end(page), static_cast<int64_t>(text_.size()));
}

TEST_F(PageTest, NegativeCodeStopsAtTheLastRowOfAShortFile) {
  use(numbered_lines(5));
  go(0, 0);
  cursor_to_row(page, -2);
  EXPECT_EQ(page_cursor_row(page), 5) << "the end-of-file row is the last laid-out row";
  EXPECT_EQ(page_cursor_line(page), 6);
  go(line_start(4), -2);
  EXPECT_EQ(page_cursor_row(page), 3);
}

TEST_F(PageTest, SpaceScrollsPastTheEndAndControlVStops) {
  use(numbered_lines(30));
  go(0, 0);
  scroll_view(page, 23, 0);  // Space
  check();
  EXPECT_EQ(page_row_start(page, 0), line_start(24));
  EXPECT_EQ(row(7).kind, ROW_END_OF_FILE) << "the end-of-file row moved up the page";
  EXPECT_TRUE(page_at_end(page));
  EXPECT_EQ(page_cursor_row(page), 0);
  EXPECT_EQ(page_cursor_line(page), 24);
  scroll_view(page, 23, 0);  // once the end is shown Space does nothing
  EXPECT_EQ(page_row_start(page, 0), line_start(24));
  // On the screen: the last seven lines, then the end-of-file row down to the status line.
  for (int r = 0; r < 24; r++) {
    SCOPED_TRACE(r);
    std::string want = r < 7 ? text_.substr(line_start(24 + r), 8) : std::string(8, ' ');
    EXPECT_EQ(row_text(screen, fake_screen_row(r), 8), want);
    EXPECT_EQ(row_attrs(screen, fake_screen_row(r), 80), std::string(80, r < 7 ? 'N' : 'E'));
  }

  go(0, 0);
  scroll_view(page, 23, 1);  // Control-v
  check();
  EXPECT_EQ(page_row_start(page, 0), line_start(8));
  EXPECT_EQ(row(23).kind, ROW_END_OF_FILE) << "stops as the end reaches the last text row";
  scroll_view(page, 23, 1);
  EXPECT_EQ(page_row_start(page, 0), line_start(8));

  go(0, 0);
  scroll_view(page, 8, 0);  // ends with one step left: no jump
  EXPECT_EQ(page_row_start(page, 0), line_start(8));
}

TEST_F(PageTest, PrependingAboveAndMovingTheCursor) {
  use(numbered_lines(200));
  go(line_start(100), PLACE_MARGIN);
  EXPECT_EQ(page_row_start(page, 0), line_start(89));
  scroll_view(page, -50, 0);
  check();
  EXPECT_EQ(page_row_start(page, 0), line_start(39));
  EXPECT_EQ(page_cursor_line(page), 50);
  scroll_view(page, -100, 0);
  check();
  EXPECT_EQ(page_row_start(page, 0), 0);
  EXPECT_EQ(page_cursor_line(page), 12);
  move_cursor(page, -20);
  check();
  EXPECT_EQ(page_cursor_row(page), 0);
  EXPECT_EQ(page_cursor_line(page), 1);
  move_cursor(page, 30);  // to the last text row, then the view follows
  check();
  EXPECT_EQ(page_cursor_row(page), 23);
  EXPECT_EQ(page_row_start(page, 0), line_start(8));
  EXPECT_EQ(page_cursor_line(page), 31);
  EXPECT_EQ(page_line_offset(page, 0), -23);
  EXPECT_EQ(page_line_offset(page, 23), 0);
  cursor_to_position(page, line_start(10) + 3);
  EXPECT_EQ(page_cursor_line(page), 10);
  EXPECT_EQ(page_line_offset(page, 5), 3);
  cursor_to_position(page, line_start(150));  // not on the page: the last shown row
  EXPECT_EQ(page_cursor_row(page), 23);
}

TEST_F(PageTest, JumpLimit) {
  use(numbered_lines(100));
  go(line_start(50), 0);
  EXPECT_EQ(jump_limit(page), line_start(74));  // the end of the last shown row
  options(":3");
  go(line_start(50), 0);
  EXPECT_EQ(jump_limit(page), line_start(54));
  options(":99");
  go(line_start(50), 0);
  EXPECT_EQ(jump_limit(page), line_start(74));
}

TEST_F(PageTest, UnknownStartPieces) {
  std::string t;
  while (t.size() < 20000) t += "0123456789";
  use(t);
  go(10000, PLACE_MARGIN);
  EXPECT_EQ(page_cursor_row(page), 11);
  EXPECT_EQ(row(11).start, 5904 + 80 * 51) << "rows are cut from 4096 bytes back";
  for (int r = 0; r < 24; r++) EXPECT_EQ(row(r).kind, ROW_UNKNOWN_START) << r;
  scroll_view(page, -60, 0);  // into the piece before
  check();
  EXPECT_EQ(row(0).kind, ROW_UNKNOWN_START);
  EXPECT_LT(row(0).start, 5904);
  EXPECT_GE(row(0).start, 1808);
  scroll_view(page, -200, 0);  // the start of the file: the line is cut from its real start
  check();
  EXPECT_EQ(page_row_start(page, 0), 0);
  EXPECT_EQ(row(0).kind, ROW_LINE_START);
  EXPECT_EQ(row(1).kind, ROW_CONTINUATION);
  EXPECT_EQ(page_cursor_line(page), 1);
}

TEST_F(PageTest, UnknownStartPiecesCutThroughUtf8Characters) {
  // 4096-byte pieces of three-byte characters start and end inside characters; scrolling
  // up over them leaves no gap between the rows.
  std::string t;
  while (t.size() < 20000) t += "\xe6\x97\xa5";
  use(t);
  set_text_utf8(screen, 1);
  go(10001, PLACE_MARGIN);
  EXPECT_EQ(row(0).kind, ROW_UNKNOWN_START);
  for (int i = 0; i < 10; i++) {
    scroll_view(page, -23, 0);
    check();
  }
  EXPECT_EQ(page_row_start(page, 0), 0);
  set_text_utf8(screen, 0);
}

TEST_F(PageTest, WordFoldingInUtf8KeepsWordsOfEveryScriptWhole) {
  // -f in UTF-8 text: a row ends after a character that is no letter, digit or mark (here
  // only the spaces), never inside a word and never inside a character, whatever the script.
  const char* words[] = {
      "Stra\xc3\x9f"
      "e",                                                             // Straße
      "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",              // москва
      "\xc3\xa4rger",                                                  // ärger
      "\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\x82\xe0\xa4\xa6\xe0\xa5\x80",  // हिंदी
      "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4",                              // Arabic-Indic digits
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",                          // 日本語
      "\xca\xb0\xca\xb2x\xc2\xaa",                                     // modifier letters
      "\xce\xbc\xe1\xbf\x86\xce\xbd\xce\xb9\xce\xbd",                  // μῆνιν
      "km\xc2\xb2\xc2\xbd"};  // km²½: digits of category No
  std::string t;
  for (int i = 0; i < 300; i++) {
    t += words[i % 9];
    t += i % 5 == 4 ? "_x " : " ";
  }
  t += "\n";
  for (int columns = 24; columns <= 70; columns++) {
    SCOPED_TRACE(columns);
    Screen narrow;
    RegionList none;
    Page folded{narrow, none};
    fake_terminal_begin(narrow, columns, 40);
    screen_init(test_messages(), narrow, nullptr);
    set_text_utf8(narrow, 1);
    regions_reset(none);
    page_options(test_messages(), folded, "", nullptr, nullptr, nullptr, nullptr);
    set_status_rows(folded, 1, 0);
    FileBuffer shown(0, BINARY_OFF);
    page_use_text(folded, shown);
    show_string(shown, t.c_str());
    layout_page(folded, buffer_seek(shown, 0), 1, 0);
    const PageRing& r = folded.ring;
    int continuations = 0;
    for (int i = 1; i < page_text_rows(folded); i++) {
      const ScreenLine& l = r.lines[(r.top + i) % r.size];
      if (l.kind != ROW_CONTINUATION) break;
      continuations++;
      ASSERT_GT(l.start, 0);
      EXPECT_EQ(t[static_cast<size_t>(l.start - 1)], ' ') << "row " << i << " at " << l.start;
    }
    EXPECT_GT(continuations, 20);
    set_text_utf8(narrow, 0);
    fake_terminal_end();
  }
}

TEST_F(PageTest, RingWrapsRoundOnALongFile) {
  std::string t;
  for (int i = 0; i < 4000; i++) {
    t += "row " + std::to_string(i) + " ";
    t += std::string(static_cast<size_t>((i * 37) % 230), static_cast<char>('a' + i % 26));
    t += i % 97 == 0 ? "" : "\n";
  }
  text_ = t;
  model::LoadedFile file(t, 10, 1 << 16, 1 << 12);
  ASSERT_TRUE(file.loaded());
  shown_ = &file.buffer();
  page_use_text(page, *shown_);
  go(0, 0);
  int pages = 0;
  while (!page_at_end(page) && pages < 10000) {
    scroll_view(page, 23, 0);
    check();
    pages++;
  }
  EXPECT_GT(pages, 100);
  EXPECT_EQ(page_last_end(page), static_cast<int64_t>(t.size()));
  int back = 0;
  while (page_row_start(page, 0) > 0 && back < 20000) {
    scroll_view(page, -23, 0);
    check();
    back++;
  }
  EXPECT_EQ(page_row_start(page, 0), 0);
  EXPECT_EQ(page_cursor_line(page), 1);
}

TEST_F(PageTest, ScrollingOneRowLaysOutOneRow) {
  use(numbered_lines(300));
  go(line_start(100), PLACE_MARGIN);
  int64_t before = page.rows_laid_out;
  scroll_view(page, 1, 0);
  EXPECT_EQ(page.rows_laid_out - before, 1);
  before = page.rows_laid_out;
  scroll_view(page, -1, 0);  // back over a row still in the ring
  EXPECT_EQ(page.rows_laid_out - before, 0);
  check();
}

TEST_F(PageTest, HexAndBack) {
  std::string t = std::string(99, 'a') + "\n" + std::string(11, 'b') + "\n" + numbered_lines(20);
  use(t);
  go(0, 0);
  cursor_to_position(page, 100);
  ASSERT_EQ(row(page_cursor_row(page)).start, 100);
  int screen_row = page_cursor_row(page);
  toggle_hex(page);
  check();
  EXPECT_EQ(row(page_cursor_row(page)).start, 112);
  EXPECT_EQ(page_cursor_row(page), screen_row);
  EXPECT_EQ(page_cursor_line(page), 3);
  toggle_hex(page);
  check();
  EXPECT_EQ(row(page_cursor_row(page)).start, 112);
  EXPECT_EQ(page_cursor_line(page), 3);
}

TEST_F(PageTest, HexToggleAtTheEnd) {
  // Rounding up would pass the end of the data: the row rounds down instead.
  use("0123456789abcdef\nxy\nzz");
  go(17, 0);
  ASSERT_EQ(row(0).start, 17);
  cursor_to_position(page, 20);
  ASSERT_EQ(row(page_cursor_row(page)).start, 20);
  toggle_hex(page);
  check();
  EXPECT_EQ(row(page_cursor_row(page)).start, 16);
  EXPECT_EQ(page_cursor_line(page), 1);
  toggle_hex(page);
  check();
  // On the end-of-file row the cursor first moves up one row.
  go(0, 0);
  cursor_to_row(page, -1);
  ASSERT_EQ(row(page_cursor_row(page)).kind, ROW_END_OF_FILE);
  toggle_hex(page);
  check();
  EXPECT_EQ(row(page_cursor_row(page)).start, 16);
  EXPECT_EQ(page.settings.hex_mode, 1);
  toggle_hex(page);
  // An empty file: nothing happens.
  use("");
  go(0, 0);
  toggle_hex(page);
  EXPECT_EQ(page.settings.hex_mode, 0);
  EXPECT_EQ(row(0).kind, ROW_END_OF_FILE);
}

TEST_F(PageTest, RelayoutFollowsANewScreenSize) {
  use(numbered_lines(100));
  go(line_start(50), 5);
  fake_terminal.columns = 6;
  fake_terminal.rows = 10;
  fake_emulator_resize(6, 10);
  relayout_page(page);
  check();
  EXPECT_EQ(page_text_rows(page), 9);
  EXPECT_EQ(page.ring.size, 10 + 64);
  EXPECT_EQ(row(0).start, line_start(45)) << "the top row stays on row 0";
  EXPECT_EQ(row(0).length, 6) << "rows are cut at the new width";
  EXPECT_EQ(row(1).kind, ROW_CONTINUATION);
  EXPECT_EQ(page_cursor_row(page), 5);
  redraw_page(page);
  EXPECT_EQ(row_text(screen, fake_screen_row(0), 6), "line 0");
  EXPECT_EQ(row_text(screen, fake_screen_row(1), 6), "45    ");
}

TEST_F(PageTest, HexPageOfTwentyBytes) {
  options(nullptr, "");
  use("0123456789abcdef\nxyz");
  go(0, 0);
  EXPECT_EQ(row(0).length, 16);
  EXPECT_EQ(row(1).start, 16);
  EXPECT_EQ(row(1).length, 4);
  EXPECT_EQ(row(1).ends_line, 1);
  EXPECT_EQ(row(2).kind, ROW_END_OF_FILE);
  const PageRing& r = page.ring;
  std::string second = row_text(screen, grid_row(r.grid, (r.top + 1) % r.size), 79);
  EXPECT_EQ(second, "  000010: 0a 78 79 7a" + std::string(42, ' ') + "nxyz" + std::string(12, ' '));
  scroll_view(page, -1, 0);
  EXPECT_EQ(page_row_start(page, 0), 0);
  go(19, 0);  // a position inside a row: the row starts at the multiple of 16 below
  EXPECT_EQ(page_row_start(page, 0), 16);
  EXPECT_EQ(page_cursor_line(page), 1) << "the line of the row's first byte, the line feed";
  scroll_view(page, -1, 0);  // one row of 16 bytes above
  EXPECT_EQ(page_row_start(page, 0), 0);
  EXPECT_EQ(page_cursor_line(page), 1);
}

TEST_F(PageTest, StatusRowsAndRelayout) {
  use(numbered_lines(100));
  go(line_start(50), 3);
  set_status_rows(page, 4, 0);
  EXPECT_EQ(page_text_rows(page), 21);
  set_status_rows(page, 1, 1);  // the uncovered rows are laid out and drawn
  EXPECT_EQ(page_text_rows(page), 24);
  EXPECT_EQ(page_last_end(page), line_start(47 + 24));
  relayout_page(page);
  check();
  EXPECT_EQ(page_row_start(page, 0), line_start(47));
  EXPECT_EQ(page_cursor_row(page), 3);
  EXPECT_EQ(page_cursor_line(page), 50);
}

TEST_F(PageTest, ALineLongerThanTheRingKeepsTheRowsNearestThePage) {
  // Lines of "x<tab>" pairs take 200 rows of 20 bytes each, and the ring holds 89: every
  // line prepended above keeps the page and the rows nearest to it.
  std::string line;
  for (int i = 0; i < 1999; i++) line += "x\t";
  line += "x\n";
  ASSERT_EQ(line.size(), 4000u);
  std::string t;
  for (int i = 0; i < 6; i++) t += line;
  use(t);
  go(4000 * 5 + 20, 0);
  EXPECT_EQ(page_row_start(page, 0), 20020);
  for (int step = 0; step < 4; step++) {
    scroll_view(page, -50, 0);
    check();
  }
  EXPECT_EQ(page_row_start(page, 0), 20020 - 200 * 20);
  EXPECT_EQ(page_cursor_line(page), 5);
  scroll_view(page, -600, 0);
  check();
  EXPECT_EQ(page_row_start(page, 0), 20020 - 800 * 20);
  EXPECT_EQ(page_cursor_line(page), 2);
}

// Random moves on random texts and screen sizes keep the ring one run of rows with the
// cursor on the page and its line number right.
TEST(PageRandom, MovesKeepThePageConsistent) {
  std::mt19937 rng(5);
  const char* pieces[] = {"word ",    "\n",           "\t", "x\by",
                          "\xc3\xa9", "\xe6\x97\xa5", "\r", "long-long-long-long-long "};
  for (int round = 0; round < 1000; round++) {
    SCOPED_TRACE(round);
    int columns = 4 + static_cast<int>(rng() % 90), rows = 3 + static_cast<int>(rng() % 30);
    Screen screen;
    RegionList regions;
    Page page{screen, regions};
    fake_terminal_begin(screen, columns, rows);
    screen_init(test_messages(), screen, nullptr);
    set_text_utf8(screen, static_cast<int>(rng() % 2));
    const char* folds[] = {nullptr, "", "+"};
    page_options(test_messages(), page, folds[rng() % 3], rng() % 4 == 0 ? "" : nullptr, nullptr,
                 nullptr, nullptr);
    set_status_rows(page, 1 + static_cast<int>(rng() % 2), 0);
    regions_reset(regions);
    std::string t;
    int n = static_cast<int>(rng() % 3000);
    for (int i = 0; i < n; i++) t += pieces[rng() % 8];
    if (rng() % 3 == 0) t += std::string(rng() % 9000, 'z');  // a long piece without line feeds
    FileBuffer shown(0, BINARY_OFF);
    page_use_text(page, shown);
    show_string(shown, t.c_str());
    auto line_of = [&](int64_t pos) {
      return 1 + std::count(t.begin(), t.begin() + std::min<int64_t>(pos, t.size()), '\n');
    };
    int64_t p = t.empty() ? 0 : static_cast<int64_t>(rng() % (t.size() + 1));
    layout_page(page, buffer_seek(shown, p), line_of(p), PLACE_MARGIN);
    for (int op = 0; op < 80; op++) {
      int k = static_cast<int>(rng() % 9);
      int m = static_cast<int>(rng() % 40) - 20;
      if (k < 3) {
        scroll_view(page, m, static_cast<int>(rng() % 2));
      } else if (k < 5) {
        move_cursor(page, m);
      } else if (k == 5) {
        cursor_to_row(page, m);
      } else if (k == 6) {
        toggle_hex(page);
      } else if (k == 7) {
        set_status_rows(page, 1 + static_cast<int>(rng() % 3), 1);
      } else {
        p = t.empty() ? 0 : static_cast<int64_t>(rng() % (t.size() + 1));
        layout_page(page, buffer_seek(shown, p), line_of(p), m);
      }
      const PageRing& r = page.ring;
      ASSERT_GT(r.count, 0);
      int64_t pos = r.lines[r.oldest].start;
      bool seen_top = false, seen_cursor = false;
      for (int i = 0; i < r.count; i++) {
        int e = (r.oldest + i) % r.size;
        ASSERT_EQ(r.lines[e].start, pos) << "op " << op << " entry " << i;
        pos += r.lines[e].length;
        seen_top = seen_top || e == r.top;
        if (e == r.cursor) {
          ASSERT_TRUE(seen_top) << "op " << op;
          seen_cursor = true;
        }
      }
      ASSERT_TRUE(seen_cursor) << "op " << op << " k " << k << " m " << m << " oldest " << r.oldest
                               << " count " << r.count << " size " << r.size << " top " << r.top
                               << " bottom " << r.bottom << " cursor " << r.cursor << " cols "
                               << columns << " rows " << rows << " hex " << page.settings.hex_mode
                               << " text " << t.size();
      ASSERT_LE(pos, static_cast<int64_t>(t.size()));
      ASSERT_EQ(page_cursor_line(page), line_of(r.lines[r.cursor].start))
          << "op " << op << " k " << k << " m " << m << " cols " << columns << " rows " << rows
          << " hex " << page.settings.hex_mode << " text " << t.size() << " cursor start "
          << r.lines[r.cursor].start << " kind " << r.lines[r.cursor].kind << " top start "
          << r.lines[r.top].start << " oldest start " << r.lines[r.oldest].start << " utf8 "
          << text_is_utf8(screen) << " fold " << page.settings.fold_mode;
    }
    set_text_utf8(screen, 0);
    fake_terminal_end();
  }
}

}  // namespace
