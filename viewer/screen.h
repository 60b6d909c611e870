// The screen layer: rows of character cells composed in memory (cells, cell rows, grids), and
// the only code that turns cells into bytes. Two output paths: the ANSI byte stream on
// standard output (-v+, a wire format kept byte for byte), and by default the program's own
// cell display on /dev/tty (alternate screen, only changed cells sent). Also the screen's
// life (take over, give back, every way out) and read_key. Colours: viewer/colors.h; key
// codes, the key parser and accelerated scrolling: viewer/keys.h.
// Tested by tests/viewer/screen_test.cpp, tests/viewer/terminal_test.cpp,
// tests/viewer/direct_test.cpp and tests/e2e/screen_tmux_test.cpp.
#ifndef SVL_VIEWER_SCREEN_H
#define SVL_VIEWER_SCREEN_H

#include <cstdint>

#include "viewer/colors.h"
#include "viewer/keys.h"
#include "viewer/tty.h"

// One character cell: a code point (a byte value 0-255 when the text is not UTF-8) and its
// attribute byte (viewer/colors.h).
struct Cell {
  uint32_t ch;
  unsigned char attr;
};

// The right half of a wide character: the cell before it shows the character across both.
constexpr uint32_t CELL_WIDE_RIGHT = 0x110000;

// A grid of rows of cells; a row is as wide as the screen (columns at the last sizing) and row
// r starts at cell r * columns.
struct CellGrid {
  Cell* cells;
  int cell_count;
  int rows;
  int columns;
};

// The screen's geometry and state; the layer keeps the current one and the start-up copy.
struct ScreenInfo {
  int video_mode;
  int columns;
  int rows;
  int cursor_column;        // 0-based
  int cursor_row;           // 0-based
  unsigned char attribute;  // terminal path: the attribute last sent, ATTR_UNKNOWN when unknown
};

// The direct path's view of the terminal: what it shows, what the program wants it to show,
// and where the terminal's cursor and attribute are.
struct DirectScreen {
  CellGrid shown = {nullptr, 0, 0, 0};  // what the terminal shows (CELL_UNKNOWN: not known)
  CellGrid want = {nullptr, 0, 0, 0};   // the rows written since
  unsigned char* dirty = nullptr;       // rows of want not yet sent
  int any_dirty = 0;
  int clear_first = 0;                // send a clear screen before the next frame
  int column = -1, row = -1;          // the terminal's cursor (-1: not known)
  unsigned char attr = ATTR_UNKNOWN;  // the attribute last sent
  char* out = nullptr;                // the frame being built
  size_t out_length = 0, out_capacity = 0;
};

constexpr int GRID_MAX = 8;
constexpr int SCREEN_DEFAULT_COLUMNS = 80;
constexpr int SCREEN_DEFAULT_ROWS = 25;  // before the terminal is asked
constexpr int SCREEN_BATCH_SIZE = 256;   // terminal path: bytes gathered per write

// One screen: the terminal it talks to, its colours, its geometry, the grids that follow its
// size, the direct path's frame and the keys read. The viewer owns one; tests make their own
// on a fake terminal.
struct Screen {
  const TtyOps* tty = real_tty_ops();
  Video video;
  int initialised = 0;    // screen_init ran
  int terminal_open = 0;  // the terminal is open
  ScreenInfo current = {3, SCREEN_DEFAULT_COLUMNS, SCREEN_DEFAULT_ROWS, 0, 0, ATTR_UNKNOWN};
  ScreenInfo startup = {3, SCREEN_DEFAULT_COLUMNS, SCREEN_DEFAULT_ROWS, 0, 0, ATTR_UNKNOWN};
  int written = 0;          // a row was written since the last restore
  int raw = 0;              // the terminal is in raw mode
  int alternate = 0;        // direct path: the alternate screen is entered
  int restore_on_exit = 1;  // the last restore gives back the start-up screen (0 after Q)
  int kept_rows = -1;       // rows Q keeps on the normal screen (-1: all but the last)
  int utf8 = 0;             // cell text is UTF-8
  int redraw_due = 0;       // after a stop: read_key asks for the page to be drawn again
  CellGrid* grids[GRID_MAX] = {};
  int grid_count = 0;
  int sized_columns = SCREEN_DEFAULT_COLUMNS, sized_rows = SCREEN_DEFAULT_ROWS;  // last resize
  char batch[SCREEN_BATCH_SIZE];                                                 // terminal path
  int batch_length = 0;
  DirectScreen direct;
  KeyParser parser;
  unsigned char input[64];  // bytes read and not yet parsed
  int input_position = 0, input_length = 0;

  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  ~Screen();  // gives the terminal back as screen_restore and screen_shutdown do, releases
};

// Geometry: the current ScreenInfo (80 x 25 before screen_init).
const ScreenInfo& screen_info(const Screen& screen);
int screen_columns(const Screen& screen);
int screen_rows(const Screen& screen);

// Cell rows: pure memory operations on a row of screen_columns() cells; columns at or beyond
// the width (or below 0) are ignored.
void put_cell(const Screen& screen, Cell* row, int column, uint32_t ch, unsigned char attr);
// Stores the characters of text from the column on, stopping at the end of the row, at the
// end of the text or after limit characters (limit < 0: no limit). Under a UTF-8 locale a
// printable multi-byte character is one cell (two when wide), an invalid byte U+FFFD.
// Returns the number of text bytes taken; *next_column (if given) gets the next column.
int put_text(const Screen& screen, Cell* row, int column, const char* text, unsigned char attr,
             int limit, int* next_column);
// Spaces with the attribute from the column to the end of the row.
void fill_row(const Screen& screen, Cell* row, int column, unsigned char attr);

// Grids, registered with the screen so that grids_resize follows its size; the screen
// releases them.
CellGrid* grid_create(Screen& screen, int rows);  // at the current width, spaces in SLOT_NORMAL
Cell* grid_row(CellGrid* grid, int r);            // null when r is not a row of the grid
const Cell* grid_row(const CellGrid* grid, int r);
int grid_row_count(const CellGrid* grid);
// Re-reads the screen size; when it changed, every grid taller than the previous screen
// changes its row count by the change in height, and every grid is resized to the new width
// (contents not kept: the callers redraw). Returns 1 when the size changed.
int grids_resize(Screen& screen);
void grid_copy(CellGrid* destination, const CellGrid* source);  // min of the two cell counts

// Output. write_row puts count cells of the row from the first column on the screen row; with
// clear rest the rest of the screen row is cleared. set_cursor clamps and moves the cursor.
// On the direct path the whole row is taken, whatever the columns, and the changes go out
// at the next set_cursor, read_key or screen_flush.
void write_row(Screen& screen, const Cell* row, int screen_row, int first_column, int count,
               int clear_rest);
void set_cursor(Screen& screen, int column, int row);
void screen_flush(Screen& screen);  // sends what is waiting (direct) and puts the cursor in place

// Start-up and shutdown.
// Opens the terminal for keys and the screen. When it cannot be opened, reports
// "interactive mode needs a terminal (use -n or -o)" and returns 0. screen_init calls it;
// the driver may call it earlier to fail before anything else. Errors are reported to m.
int screen_open_terminal(Messages& m, Screen& screen);
// Parses -v (text or null), opens the terminal, reads the screen size, sets up the attribute
// table and takes the start-up copy. Errors are reported to m (report_error): the driver
// then ends with status 2 before any file is shown.
void screen_init(Messages& m, Screen& screen, const char* v_text);
int screen_initialised(const Screen& screen);
// Gives the screen back when rows were written since the last restore: with restore, the
// start-up screen (direct: leave the alternate screen); without, the last page stays (direct:
// its rows are written onto the normal screen). Terminal path: cursor to the start-up screen's
// last row and the attribute reset. Also puts the terminal back in its own modes.
void screen_restore(Screen& screen, int restore);
// At exit, after screen_restore: the attribute reset if rows were written since, then the
// terminal modes; releases the frame.
void screen_shutdown(Screen& screen);
// Only async-signal-safe calls: leaves the alternate screen (or resets the terminal path's
// attributes) and puts the terminal's modes back, once. The layer's own handlers of SIGINT,
// SIGTERM and SIGHUP (installed when a screen on the real terminal takes it over) call it
// before the handler they replaced; a handler installed after that should call it too.
void screen_emergency_restore();

// Keyboard: waits for one key from the terminal after flushing the output. Returns 1-255
// for an ordinary key, a KEY_ code for an extended one, 0 for an unknown sequence, or
// KEY_RESIZE when the page must be drawn again: the terminal size changed, or the program
// goes on after a stop (SIGTSTP gives the terminal back until SIGCONT). Control-c raises
// SIGINT (3 if that returns).
int read_key(Screen& screen);
// The same, and KEY_INPUT as soon as input_fd (-1: none) has something to read.
int read_key_or_input(Screen& screen, int input_fd);
// Waits until input_fd has something to read (1) while keys are typed: Control-c raises SIGINT
// and Control-z stops as in read_key, and `q` ends the wait (0). The keys typed meanwhile,
// the `q` too, are kept for read_key.
int wait_for_input(Screen& screen, int input_fd);

// Whether cell text is UTF-8 (the locale's character type; screen_init sets it from the
// locale). set_text_utf8 forces it (tests); on, it also makes the C library's character type
// UTF-8 so that iswprint and wcwidth answer for Unicode.
int text_is_utf8(const Screen& screen);
void set_text_utf8(Screen& screen, int on);
// A code point's UTF-8 encoding into out (at most 4 bytes); returns the length.
int utf8_encode(uint32_t ch, char* out);
// Decodes one UTF-8 sequence of a printable character at text (at most length bytes): returns
// its length (2-4) and sets *ch and *width (1 or 2), or 0 when it is not one.
int utf8_printable(const unsigned char* text, int64_t length, uint32_t* ch, int* width);

// Tests: what the direct path believes the screen shows (null before it took the screen over).
const CellGrid* screen_shown(const Screen& screen);

#endif
