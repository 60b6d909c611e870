// The text page: the shown part of the file as a ring of laid-out screen rows above the status
// line (wrapping, word folding, truncation, tabs, the print set, overstriking, match colours,
// unknown-start rows, UTF-8 text), the cursor row, placing a position on a chosen row, and
// moving the view and the cursor. The hex view (viewer/hexview.h) uses the same ring.
// Tested by tests/viewer/page_test.cpp, tests/viewer/pagerow_test.cpp and
// tests/viewer/pageopts_test.cpp.
#ifndef SVL_VIEWER_PAGE_H
#define SVL_VIEWER_PAGE_H

#include <cstdint>

#include "search/charset.h"

struct Cell;  // viewer/screen.h
struct CellGrid;
struct Screen;
struct RegionList;  // viewer/highlight.h
struct TextBlock;   // files/buffers.h
class FileBuffer;

// Kinds of rows; each is also the ColorSlot of the row's plain text.
enum RowKind {
  ROW_LINE_START = 0,     // a row that starts a line (SLOT_NORMAL)
  ROW_CONTINUATION = 1,   // a continuation row of a wrapped line (SLOT_WRAPPED)
  ROW_UNKNOWN_START = 3,  // a row of a line whose start is too far back (SLOT_UNKNOWN_START)
  ROW_END_OF_FILE = 7,    // the row after the end of the text (SLOT_PAST_END)
};

// One laid-out row.
struct ScreenLine {
  int64_t start;      // file position of the row's first byte
  int64_t length;     // bytes the row consumes (with its line feed and bytes not shown)
  int64_t ends_line;  // text: 1 when the row took its line's line feed; hex: line feeds in it
  int width;          // cells drawn (columns used)
  int kind;           // RowKind
};

// The ring of rows; entry i's cells are row i of the page grid. Indices are taken modulo size.
struct PageRing {
  ScreenLine* lines = nullptr;
  int size = 0;             // entries (the grid's rows: screen rows + 64)
  int count = 0;            // valid entries, from oldest to bottom
  int oldest = 0;           // first valid entry
  int top = 0;              // entry on screen row 0
  int bottom = 0;           // last laid-out entry
  int cursor = 0;           // entry on the cursor row
  int64_t cursor_line = 1;  // line number of the cursor row's line
  CellGrid* grid = nullptr;
};

// Settings, from the options at start-up (and the viewer's toggles).
struct PageSettings {
  int fold_mode = 0;   // 0 wrap anywhere, 1 keep words together (-f), 2 truncate (-f+)
  int tab_size = 8;    // 1 to 40
  int margin = 16385;  // placement code of -m (16385: the centre)
  int min_jump = -1;   // -m MINJUMP
  int hex_mode = 0;    // -h, toggled by the viewer
  int highlight = 1;   // colour the highlight regions
  CharSet print_set{nullptr, 0};
  const WordTable* words = &WORD_TABLE_DEFAULT;  // the run's word table (not owned)
};

// Placement codes besides a row number (from 0) or -N (N rows above the bottom of the page).
constexpr int PLACE_MARGIN = 16384;  // the row given by -m
constexpr int PLACE_CENTRE = 16385;  // text rows / 2 - 1

// No row consumes more bytes than this, and no search for a line start looks further back.
constexpr int64_t PAGE_WINDOW = 4096;

// The page of one viewer: the ring, the settings, and the screen and regions it draws with.
struct Page {
  PageRing ring;
  PageSettings settings;
  Screen* screen;
  RegionList* regions;
  FileBuffer* text = nullptr;  // the text laid out (page_use_text)
  int columns = 0;             // screen columns the grid rows were laid out for
  int screen_rows = 0;         // screen rows
  int status_rows = 0;         // rows the status line covers
  int text_rows = 0;           // screen_rows - status_rows
  int top_valid = 0;           // the top index means something (not while a page is being built)
  // Rows laid out for prepending before they go into the ring, in file order (circular).
  ScreenLine* scratch_lines = nullptr;
  Cell* scratch_cells = nullptr;
  int scratch_size = 0;
  int64_t rows_laid_out = 0;  // rows laid out since start-up (text and hex)

  Page(Screen& screen, RegionList& regions);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page();  // the grid is the screen's
};

// Start-up: parses -f, -h, -m, -p and -t (texts as the option table holds them, null when not
// in force), reporting parameter errors, and creates the page grid (screen rows + 64) and
// the ring. Under a UTF-8 text encoding (viewer/screen.h) a printable multi-byte character
// is one cell, two when wide.
// Letters of the print set enter in every form cases gives them; words gives \w in it and
// the word characters that -f keeps together (the page keeps a pointer to it).
void page_options(Messages& msgs, Page& page, const char* f, const char* h, const char* m,
                  const char* p, const char* t, const CaseTables& cases = CASE_TABLES_EXACT,
                  const WordTable& words = WORD_TABLE_DEFAULT);

// Rebuilds the ring around the cursor's position (on line `line`) with that position's row on
// the placement code's row, and draws it.
void layout_page(Page& page, TextBlock* block, int64_t line, int placement);
// Appends a row of `kind` after the bottom (nothing after the end-of-file row).
void append_row(Page& page, int kind);
// Follows a change of the screen size and lays the page out again from the top row's start,
// keeping the cursor's screen row; redraw_page also draws it.
void relayout_page(Page& page);
void redraw_page(Page& page);
void draw_page(Page& page);

// Moves the view n rows down (n > 0) or up; with stop_at_end it stops when the end-of-file
// row reaches the last text row, else a forward move may carry the text up past the end.
// Returns the rows the view moved (negative upwards).
int scroll_view(Page& page, int n, int stop_at_end);
// Moves the cursor n rows, scrolling the view when it leaves the text rows.
void move_cursor(Page& page, int n);
// Puts the cursor on the placement code's row (not below the last shown row).
void cursor_to_row(Page& page, int placement);
// Puts the cursor on the first shown row containing the position (else the last shown row).
void cursor_to_position(Page& page, int64_t position);
// Switches between the text and the hex layout keeping the cursor's place.
void toggle_hex(Page& page);
// Sets the rows the status line covers; with redraw, rows it no longer covers are drawn.
void set_status_rows(Page& page, int n, int redraw);

// Queries for the command loop.
int page_cursor_row(const Page& page);  // the cursor's screen row
int64_t page_row_start(const Page& page,
                       int placement);    // start of the row at a placement code (0: top row)
int64_t page_last_end(const Page& page);  // end position (start + length) of the last shown row
int page_at_end(const Page& page);        // whether the last shown row is the end-of-file row
// Start of the end-of-file row when the rows laid out reach it (shown or not), else -1.
int64_t page_end_row_start(const Page& page);
int64_t page_line_offset(const Page& page,
                         int screen_row);    // line feeds from the cursor row to a row (- upwards)
int64_t page_cursor_line(const Page& page);  // line number of the cursor row
// Where the page may still be kept for a new match: the end of the last shown row, or of
// the row MINJUMP rows below the cursor.
int64_t jump_limit(const Page& page);
int page_text_rows(const Page& page);    // screen rows above the status line
int page_status_rows(const Page& page);  // rows of the status line (0 until first composed)
void page_set_highlight(Page& page, int on);
int page_highlight(const Page& page);

// For the hex layout, tests and benchmarks.
int page_placement_row(const Page& page,
                       int placement);  // the screen row a placement code stands for
// Lays out one row of the current mode starting at `start` into `cells` (`columns` wide),
// taking no byte at or beyond `limit`; 0 when there is no text there (an end-of-file row).
// The text that the page lays out from now on.
void page_use_text(Page& page, FileBuffer& text);
int page_layout_row(Page& page, ScreenLine* line, Cell* cells, int columns, int64_t start, int kind,
                    int64_t limit);

#endif
