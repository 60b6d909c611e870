// Cells, grids, the two output paths, the screen's life and read_key.
// Tested by tests/viewer/screen_test.cpp, tests/viewer/terminal_test.cpp,
// tests/viewer/direct_test.cpp and tests/e2e/screen_tmux_test.cpp.
#include "viewer/screen.h"

#include <errno.h>
#include <langinfo.h>
#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

#include "base/common.h"
#include "base/ui.h"
#include "files/sysio.h"
#include "viewer/tty.h"

namespace {

constexpr int DEFAULT_COLUMNS = SCREEN_DEFAULT_COLUMNS;
constexpr int DEFAULT_ROWS = SCREEN_DEFAULT_ROWS;
constexpr int FALLBACK_ROWS = 24;  // a terminal that does not tell its size
constexpr int BATCH_SIZE = SCREEN_BATCH_SIZE;
constexpr int BATCH_FLUSH_AT = 224;  // ... written when more than this are waiting
constexpr int CLEAR_SLACK = 5;       // a row this close to the end is written out, not cleared
constexpr uint32_t CELL_UNKNOWN = 0x110001;  // direct path: a cell whose content is not known
constexpr uint32_t REPLACEMENT_CHARACTER = 0xfffd;

const TtyOps& ops(const Screen& screen) {
  return *screen.tty;
}

int cells_equal(const Cell& a, const Cell& b) {
  return a.ch == b.ch && a.attr == b.attr;
}

Cell blank_cell(const Screen& screen) {
  return Cell{' ', attr_of(screen.video, SLOT_NORMAL)};
}

void fill_cells(Cell* cells, int count, Cell value) {
  for (int i = 0; i < count; i++) cells[i] = value;
}

void size_grid(CellGrid* grid, int rows, int columns, Cell value) {
  if (rows < 1) rows = 1;
  size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  grid->cells = static_cast<Cell*>(xrealloc(grid->cells, count * sizeof(Cell)));
  grid->cell_count = static_cast<int>(count);
  grid->rows = rows;
  grid->columns = columns;
  fill_cells(grid->cells, grid->cell_count, value);
}

void read_screen_size(Screen& screen) {
  int columns = 0, rows = 0;
  if (!screen.terminal_open) return;
  if (!ops(screen).size(&columns, &rows)) {
    columns = DEFAULT_COLUMNS;
    rows = FALLBACK_ROWS;
  }
  screen.current.columns = columns;
  screen.current.rows = rows;
}

// ---- Output bytes ----

void batch_flush(Screen& screen) {
  if (screen.batch_length == 0) return;
  ops(screen).write(TTY_TO_STDOUT, screen.batch, static_cast<size_t>(screen.batch_length));
  screen.batch_length = 0;
}

void batch_add(Screen& screen, const char* bytes, int length) {
  std::memcpy(screen.batch + screen.batch_length, bytes, static_cast<size_t>(length));
  screen.batch_length += length;
  if (screen.batch_length > BATCH_FLUSH_AT) batch_flush(screen);
}

void out_add(Screen& screen, const char* bytes, size_t length) {
  DirectScreen& d = screen.direct;
  if (d.out_length + length > d.out_capacity) {
    size_t capacity = d.out_capacity ? d.out_capacity * 2 : 16384;
    while (capacity < d.out_length + length) capacity *= 2;
    d.out = static_cast<char*>(xrealloc(d.out, capacity));
    d.out_capacity = capacity;
  }
  std::memcpy(d.out + d.out_length, bytes, length);
  d.out_length += length;
}

void out_text(Screen& screen, const char* text) {
  out_add(screen, text, std::strlen(text));
}

void out_send(Screen& screen) {
  DirectScreen& d = screen.direct;
  if (d.out_length == 0) return;
  ops(screen).write(TTY_TO_TERMINAL, d.out, d.out_length);
  d.out_length = 0;
}

// The bytes a cell's character is sent as; a control character never goes out as itself.
int cell_bytes(const Screen& screen, uint32_t ch, char* out, int sanitize) {
  // C1 controls too: sent as bytes they are controls of an eight-bit terminal.
  if (sanitize && (ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch < 0xa0) || ch > 0x10ffff ||
                   (!screen.utf8 && ch > 0xff)))
    ch = screen.utf8 ? REPLACEMENT_CHARACTER : '?';
  if (ch < 0x80 || !screen.utf8) {
    out[0] = static_cast<char>(ch & 0xff);
    return 1;
  }
  return utf8_encode(ch, out);
}

// ---- The terminal's modes, signals and exit ----

// Every signal that may end the program while it holds the terminal: the interrupt,
// termination and hang-up, those the driver also ends on, and the crashes.
constexpr int exit_signals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE,
                                SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL};
constexpr int EXIT_SIGNAL_COUNT = static_cast<int>(sizeof exit_signals / sizeof exit_signals[0]);
// What the screen's signal handlers (an ending signal, a stop) need, copied where they can
// read it safely: file-scope because a handler has no other way to reach it. The handlers
// belong to the process, not to one screen.
struct SignalState {
  volatile sig_atomic_t alternate = 0;       // the alternate screen is to be left
  volatile sig_atomic_t terminal_reset = 0;  // 1 colour, 2 mono: terminal path reset due
  volatile sig_atomic_t done = 0;            // the terminal was given back already
  // Set by the stop handler when the program goes on after a stop: the screen is taken over
  // anew (the shell may have drawn over it) and the waiting read_key returns KEY_RESIZE, so
  // that the viewer draws the page again.
  volatile sig_atomic_t resumed = 0;
  struct sigaction previous[EXIT_SIGNAL_COUNT];  // the handlers on_exit_signal passes on to
};
SignalState signal_state;

void on_exit_signal(int signal_number) {
  screen_emergency_restore();
  for (int i = 0; i < EXIT_SIGNAL_COUNT; i++) {
    if (exit_signals[i] != signal_number) continue;
    struct sigaction& old = signal_state.previous[i];
    if (old.sa_handler == SIG_DFL) {
      // End as the signal would have ended the program: default action, delivered when
      // this handler returns.
      signal(signal_number, SIG_DFL);
      raise(signal_number);
    } else if (old.sa_handler != SIG_IGN) {
      old.sa_handler(signal_number);
    }
  }
}

void on_stop_signal(int) {
  int saved_errno = errno;
  screen_emergency_restore();
  // Stop as the default action does; execution goes on here when the program is continued.
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  sigfillset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  tty_emergency_raw();
  signal_state.resumed = 1;
  tty_emergency_wake();
  errno = saved_errno;
}

void install_exit_hooks(Screen& screen) {
  if (!ops(screen).real) return;
  // Installing twice changes nothing: a handler already in place is not wrapped again.
  for (int i = 0; i < EXIT_SIGNAL_COUNT; i++) {
    struct sigaction old;
    if (sigaction(exit_signals[i], nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN || old.sa_handler == on_exit_signal ||
        (old.sa_flags & SA_SIGINFO))
      continue;
    signal_state.previous[i] = old;
    struct sigaction action = {};
    action.sa_handler = on_exit_signal;
    sigfillset(&action.sa_mask);
    sigaction(exit_signals[i], &action, nullptr);
  }
  struct sigaction old;
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigfillset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
  }
}

void enter_raw(Screen& screen) {
  if (screen.raw || !screen.terminal_open) return;
  install_exit_hooks(screen);
  ops(screen).raw(1);
  screen.raw = 1;
}

void leave_raw(Screen& screen) {
  if (!screen.raw) return;
  ops(screen).raw(0);
  screen.raw = 0;
}

void update_signal_state(Screen& screen) {
  signal_state.alternate = screen.alternate;
  signal_state.terminal_reset =
      screen.video.terminal_mode && screen.written ? (screen.video.mono_mode ? 2 : 1) : 0;
  signal_state.done = 0;
}

void take_resume(Screen& screen) {
  if (!signal_state.resumed) return;
  signal_state.resumed = 0;
  screen.alternate = 0;
  screen.raw = 1;
  screen.redraw_due = 1;
  update_signal_state(screen);
}

// ---- The terminal path ----

void terminal_reset(Screen& screen) {
  if (screen.video.mono_mode)
    batch_add(screen, "\x1b[0m", 4);
  else
    batch_add(screen, "\x1b[;;m\r\n", 7);
  batch_flush(screen);
}

void terminal_set_cursor(Screen& screen, int column, int row) {
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
  batch_add(screen, sequence, n);
}

void place_cursor(Screen& screen, int column, int row);

void terminal_write_row(Screen& screen, const Cell* row, int screen_row, int first, int count,
                        int clear_rest) {
  ScreenInfo& info = screen.current;
  int columns = info.columns;
  if (first < 0) first = 0;
  if (first >= columns) return;
  if (count < 0) count = 0;
  if (first + count > columns) count = columns - first;
  int send_clear = 0;
  if (clear_rest) {
    if (first + count + CLEAR_SLACK < columns)
      send_clear = 1;
    else
      count = columns - first;
  }
  place_cursor(screen, first, screen_row);
  for (int c = first; c < first + count; c++) {
    const Cell& cell = row[c];
    if (cell.ch == CELL_WIDE_RIGHT) continue;  // the wide character before it covers it
    if (cell.attr != info.attribute) {
      char sequence[ATTR_SEQUENCE_MAX];
      batch_add(screen, sequence, attr_sequence(cell.attr, sequence));
      info.attribute = cell.attr;
    }
    char bytes[4];
    batch_add(screen, bytes, cell_bytes(screen, cell.ch, bytes, 0));
  }
  if (send_clear) batch_add(screen, "\x1b[K", 3);
  int reached_end = first + count == columns;
  if (info.cursor_row < info.rows - 1 && (reached_end || send_clear)) {
    if (send_clear) batch_add(screen, "\r\n", 2);
    info.cursor_column = 0;
    info.cursor_row = info.cursor_row + 1;
  } else {
    info.cursor_column = first + count;
  }
  batch_flush(screen);
}

// ---- The direct path ----

void direct_size(Screen& screen) {
  DirectScreen& d = screen.direct;
  int rows = screen.current.rows, columns = screen.current.columns;
  if (d.shown.rows == rows && d.shown.columns == columns && d.shown.cells) return;
  size_grid(&d.shown, rows, columns, Cell{CELL_UNKNOWN, ATTR_UNKNOWN});
  size_grid(&d.want, rows, columns, Cell{CELL_UNKNOWN, ATTR_UNKNOWN});
  d.dirty = static_cast<unsigned char*>(xrealloc(d.dirty, static_cast<size_t>(rows)));
  std::memset(d.dirty, 0, static_cast<size_t>(rows));
  d.any_dirty = 0;
  d.clear_first = 1;
  d.column = d.row = -1;
}

void direct_take_over(Screen& screen) {
  if (screen.alternate) return;
  enter_raw(screen);
  direct_size(screen);
  DirectScreen& d = screen.direct;
  fill_cells(d.shown.cells, d.shown.cell_count, Cell{CELL_UNKNOWN, ATTR_UNKNOWN});
  out_text(screen, "\x1b[?1049h");
  d.clear_first = 1;
  d.column = d.row = -1;
  d.attr = ATTR_UNKNOWN;
  screen.alternate = 1;
  update_signal_state(screen);
}

void direct_move(Screen& screen, int column, int row) {
  DirectScreen& d = screen.direct;
  if (d.column == column && d.row == row) return;
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
  out_add(screen, sequence, static_cast<size_t>(n));
  d.column = column;
  d.row = row;
}

void direct_attr(Screen& screen, unsigned char attr) {
  DirectScreen& d = screen.direct;
  if (attr == d.attr) return;
  char sequence[ATTR_SEQUENCE_MAX];
  out_add(screen, sequence, static_cast<size_t>(attr_sequence(attr, sequence)));
  d.attr = attr;
}

int is_wide_left(const Cell* row, int c, int columns) {
  return c + 1 < columns && row[c + 1].ch == CELL_WIDE_RIGHT && row[c].ch != CELL_WIDE_RIGHT;
}

// Sends the cells of one row that differ from what the terminal shows.
void direct_send_row(Screen& screen, int r) {
  DirectScreen& d = screen.direct;
  int columns = d.want.columns;
  Cell* want = d.want.cells + static_cast<size_t>(r) * columns;
  Cell* shown = d.shown.cells + static_cast<size_t>(r) * columns;
  unsigned char changed[1024];
  unsigned char* flags = columns <= 1024 ? changed : static_cast<unsigned char*>(xmalloc(columns));
  for (int c = 0; c < columns; c++) flags[c] = !cells_equal(want[c], shown[c]);
  // A wide character is sent whole, and writing over half of one the terminal shows blanks
  // the other half: such pairs go out together.
  for (int pass = 0; pass < 2; pass++) {
    for (int c = 0; c < columns; c++) {
      if (!flags[c]) continue;
      if (c > 0 && (want[c].ch == CELL_WIDE_RIGHT || shown[c].ch == CELL_WIDE_RIGHT))
        flags[c - 1] = 1;
      if (c + 1 < columns && (is_wide_left(want, c, columns) || is_wide_left(shown, c, columns)))
        flags[c + 1] = 1;
    }
  }
  int c = 0;
  while (c < columns) {
    if (!flags[c]) {
      c++;
      continue;
    }
    // Over a short gap of unchanged cells in the attribute last sent, writing the cells
    // again costs fewer bytes than moving the cursor.
    if (d.row == r && d.column >= 0 && d.column < c && c - d.column <= 4) {
      char gap[16];
      int gap_length = 0, cheap = 1;
      for (int g = d.column; g < c && cheap; g++) {
        if (want[g].attr != d.attr || want[g].ch == CELL_WIDE_RIGHT ||
            is_wide_left(want, g, columns))
          cheap = 0;
        else
          gap_length += cell_bytes(screen, want[g].ch, gap + gap_length, 1);
      }
      char move[32];
      int move_length = std::snprintf(move, sizeof move, "\x1b[%d;%dH", r + 1, c + 1);
      if (cheap && gap_length <= move_length) {
        out_add(screen, gap, static_cast<size_t>(gap_length));
        d.column = c;
      }
    }
    direct_move(screen, c, r);
    direct_attr(screen, want[c].attr);
    int width = 1;
    uint32_t ch = want[c].ch;
    if (ch == CELL_WIDE_RIGHT) {
      ch = ' ';  // half of a wide character whose left half is gone
    } else if (is_wide_left(want, c, columns)) {
      width = 2;
    }
    char bytes[4];
    out_add(screen, bytes, static_cast<size_t>(cell_bytes(screen, ch, bytes, 1)));
    shown[c] = want[c];
    if (width == 2) shown[c + 1] = want[c + 1];
    c += width;
    d.column = c;
    if (c >= columns) d.column = d.row = -1;  // the terminal's wrap state: not relied upon
  }
  if (flags != changed) std::free(flags);
}

int rows_equal(const Cell* a, const Cell* b, int columns) {
  for (int c = 0; c < columns; c++)
    if (!cells_equal(a[c], b[c])) return 0;
  return 1;
}

uint64_t row_hash(const Cell* row, int columns) {
  uint64_t h = 1469598103934665603ull;
  for (int c = 0; c < columns; c++)
    h = (h ^ (row[c].ch | uint64_t{row[c].attr} << 32)) * 1099511628211ull;
  return h;
}

// Cells of a row that differ from what the terminal shows there.
int cells_differing(const Cell* a, const Cell* b, int columns) {
  int n = 0;
  for (int c = 0; c < columns; c++) n += !cells_equal(a[c], b[c]);
  return n;
}

// When the new frame is the old one moved up or down by some rows (the view scrolled), the
// terminal moves the rows itself (a scrolling region and index or reverse index), so that
// only the rows coming in are sent. A move is taken when the cells it saves outweigh the rows
// it leaves to be sent whole.
void direct_scroll(Screen& screen) {
  DirectScreen& d = screen.direct;
  int rows = d.want.rows, columns = d.want.columns;
  if (rows < 4) return;
  Cell* want = d.want.cells;
  Cell* shown = d.shown.cells;
  auto want_row = [&](int r) { return want + static_cast<size_t>(r) * columns; };
  auto shown_row = [&](int r) { return shown + static_cast<size_t>(r) * columns; };
  // Cells to send per row without a move; rows not written since the last frame send none.
  int* cost = static_cast<int*>(xmalloc(sizeof(int) * static_cast<size_t>(rows)));
  int changed = 0;
  for (int r = 0; r < rows; r++) {
    cost[r] = d.dirty[r] ? cells_differing(want_row(r), shown_row(r), columns) : 0;
    if (shown_row(r)[0].ch == CELL_UNKNOWN) cost[r] = columns;
    changed += cost[r] > 0;
  }
  if (changed < 2) {
    std::free(cost);
    return;
  }
  uint64_t* want_hash = static_cast<uint64_t*>(xmalloc(sizeof(uint64_t) * 2 * rows));
  uint64_t* shown_hash = want_hash + rows;
  for (int r = 0; r < rows; r++) {
    want_hash[r] = cost[r] ? row_hash(want_row(r), columns) : 0;
    shown_hash[r] = row_hash(shown_row(r), columns);
    if (!cost[r]) want_hash[r] = shown_hash[r];
  }
  // The shift s (new row r shows old row r + s) and the run of rows it moves.
  constexpr int MOVE_OVERHEAD = 24;  // the region, the cursor moves and the reset
  int best_shift = 0, best_first = 0, best_last = -1;
  long best_gain = 0;
  for (int s = -(rows - 2); s <= rows - 2; s++) {
    if (s == 0) continue;
    int k = s > 0 ? s : -s;
    int first = -1;
    long saved = 0;
    for (int r = 0; r <= rows; r++) {
      int source = r + s;
      int same = r < rows && source >= 0 && source < rows && want_hash[r] == shown_hash[source] &&
                 shown_row(source)[0].ch != CELL_UNKNOWN &&
                 rows_equal(want_row(r), shown_row(source), columns);
      if (same) {
        if (first < 0) first = r, saved = 0;
        saved += cost[r];
        continue;
      }
      if (first >= 0) {
        // The k rows the move brings in are sent whole.
        int top = s > 0 ? first : first - k;
        int bottom = s > 0 ? r - 1 + k : r - 1;
        long lost = MOVE_OVERHEAD + 2L * k;
        int exposed_from = s > 0 ? bottom - k + 1 : top;
        for (int e = exposed_from; e < exposed_from + k; e++) lost += columns - cost[e];
        if (top >= 0 && bottom < rows && saved - lost > best_gain) {
          best_gain = saved - lost;
          best_shift = s;
          best_first = first;
          best_last = r - 1;
        }
      }
      first = -1;
    }
  }
  std::free(want_hash);
  std::free(cost);
  if (best_shift == 0) return;
  int k = best_shift > 0 ? best_shift : -best_shift;
  int top = best_shift > 0 ? best_first : best_first - k;
  int bottom = best_shift > 0 ? best_last + k : best_last;
  char sequence[32];
  int n = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dr", top + 1, bottom + 1);
  out_add(screen, sequence, static_cast<size_t>(n));
  d.column = d.row = -1;  // setting the region homes the cursor on some terminals
  direct_move(screen, 0, best_shift > 0 ? bottom : top);
  for (int i = 0; i < k; i++)
    out_text(screen, best_shift > 0 ? "\x1b"
                                      "D"
                                    : "\x1b"
                                      "M");
  out_text(screen, "\x1b[r");
  d.column = d.row = -1;
  size_t row_bytes = sizeof(Cell) * static_cast<size_t>(columns);
  size_t moved = row_bytes * static_cast<size_t>(bottom - top + 1 - k);
  if (best_shift > 0) {
    std::memmove(shown_row(top), shown_row(top + k), moved);
    fill_cells(shown_row(bottom - k + 1), k * columns, Cell{CELL_UNKNOWN, ATTR_UNKNOWN});
  } else {
    std::memmove(shown_row(top + k), shown_row(top), moved);
    fill_cells(shown_row(top), k * columns, Cell{CELL_UNKNOWN, ATTR_UNKNOWN});
  }
  for (int r = top; r <= bottom; r++) d.dirty[r] = 1;
}

void direct_flush(Screen& screen) {
  DirectScreen& d = screen.direct;
  take_resume(screen);
  if (!screen.alternate) return;
  if (d.clear_first) {
    // Cleared in the terminal's own colours: rows are not known to show anything until written.
    out_text(screen, "\x1b[0m\x1b[H\x1b[2J");
    d.attr = ATTR_UNKNOWN;
    d.column = d.row = 0;
    d.clear_first = 0;
  }
  if (d.any_dirty) {
    direct_scroll(screen);
    for (int r = 0; r < d.want.rows; r++) {
      if (!d.dirty[r]) continue;
      direct_send_row(screen, r);
      d.dirty[r] = 0;
    }
    d.any_dirty = 0;
  }
  int column = screen.current.cursor_column, row = screen.current.cursor_row;
  if (column >= d.shown.columns) column = d.shown.columns - 1;
  if (row >= d.shown.rows) row = d.shown.rows - 1;
  direct_move(screen, column, row);
  out_send(screen);
}

void direct_write_row(Screen& screen, const Cell* row, int screen_row) {
  take_resume(screen);
  direct_take_over(screen);
  DirectScreen& d = screen.direct;
  if (screen_row < 0 || screen_row >= d.want.rows) return;
  std::memcpy(d.want.cells + static_cast<size_t>(screen_row) * d.want.columns, row,
              sizeof(Cell) * static_cast<size_t>(d.want.columns));
  d.dirty[screen_row] = 1;
  d.any_dirty = 1;
}

// Q: the last page's rows once more on the normal screen, after the alternate one is left.
void direct_keep_page(Screen& screen) {
  DirectScreen& d = screen.direct;
  int rows = screen.kept_rows >= 0 ? screen.kept_rows : d.want.rows - 1;
  if (rows > d.want.rows) rows = d.want.rows;
  int columns = d.want.columns;
  d.attr = ATTR_UNKNOWN;
  for (int r = 0; r < rows; r++) {
    const Cell* row = d.want.cells + static_cast<size_t>(r) * columns;
    int end = columns;
    while (end > 0 && row[end - 1].ch == ' ' && row[end - 1].attr == row[columns - 1].attr) end--;
    for (int c = 0; c < end; c++) {
      if (row[c].ch == CELL_UNKNOWN || row[c].ch == CELL_WIDE_RIGHT) {
        if (row[c].ch == CELL_UNKNOWN) out_add(screen, " ", 1);
        continue;
      }
      direct_attr(screen, row[c].attr);
      char bytes[4];
      out_add(screen, bytes, static_cast<size_t>(cell_bytes(screen, row[c].ch, bytes, 1)));
    }
    if (end < columns) {
      // The rest of the row in its own background, however wide the terminal is now.
      if (row[columns - 1].ch != CELL_UNKNOWN) direct_attr(screen, row[columns - 1].attr);
      out_text(screen, "\x1b[K");
    }
    out_text(screen, "\x1b[0m\r\n");
    d.attr = ATTR_UNKNOWN;
  }
}

void direct_restore(Screen& screen, int restore) {
  DirectScreen& d = screen.direct;
  if (!screen.alternate) return;
  d.any_dirty = 0;
  out_text(screen, "\x1b[0m\x1b[?1049l");
  if (!restore) direct_keep_page(screen);
  out_send(screen);
  screen.alternate = 0;
  d.attr = ATTR_UNKNOWN;
  d.column = d.row = -1;
}

void release_direct(Screen& screen) {
  DirectScreen& d = screen.direct;
  std::free(d.shown.cells);
  std::free(d.want.cells);
  std::free(d.dirty);
  std::free(d.out);
  d = DirectScreen();
}

}  // namespace

// ---- Geometry ----

const ScreenInfo& screen_info(const Screen& screen) {
  return screen.current;
}
int screen_columns(const Screen& screen) {
  return screen.current.columns;
}
int screen_rows(const Screen& screen) {
  return screen.current.rows;
}

// ---- Cell rows ----

void put_cell(const Screen& screen, Cell* row, int column, uint32_t ch, unsigned char attr) {
  if (column < 0 || column >= screen.current.columns) return;
  row[column] = Cell{ch, attr};
}

int put_text(const Screen& screen, Cell* row, int column, const char* text, unsigned char attr,
             int limit, int* next_column) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int columns = screen.current.columns;
  int taken = 0;
  if (column < 0) column = columns;
  while (p[taken] && column < columns && (limit < 0 || taken < limit)) {
    unsigned char byte = p[taken];
    if (byte < 0x80 || !screen.utf8) {
      row[column++] = Cell{byte, attr};
      taken++;
      continue;
    }
    uint32_t ch = 0;
    int width = 1;
    int64_t available = static_cast<int64_t>(std::strlen(text + taken));
    if (limit >= 0 && available > limit - taken) available = limit - taken;
    int length = utf8_printable(p + taken, available, &ch, &width);
    if (length == 0) {
      row[column++] = Cell{REPLACEMENT_CHARACTER, attr};
      taken++;
      continue;
    }
    if (column + width > columns) break;  // a wide character that does not fit
    row[column++] = Cell{ch, attr};
    if (width == 2) row[column++] = Cell{CELL_WIDE_RIGHT, attr};
    taken += length;
  }
  if (next_column) *next_column = column;
  return taken;
}

void fill_row(const Screen& screen, Cell* row, int column, unsigned char attr) {
  if (column < 0) column = 0;
  for (int c = column; c < screen.current.columns; c++) row[c] = Cell{' ', attr};
}

// ---- Grids ----

CellGrid* grid_create(Screen& screen, int rows) {
  if (screen.grid_count == GRID_MAX) fatal_error("Too many screen grids");
  CellGrid* grid = static_cast<CellGrid*>(xmalloc(sizeof(CellGrid)));
  *grid = CellGrid{nullptr, 0, 0, 0};
  size_grid(grid, rows, screen.current.columns, blank_cell(screen));
  screen.grids[screen.grid_count++] = grid;
  return grid;
}

Cell* grid_row(CellGrid* grid, int r) {
  if (!grid || r < 0 || r >= grid->rows) return nullptr;
  return grid->cells + static_cast<size_t>(r) * grid->columns;
}

const Cell* grid_row(const CellGrid* grid, int r) {
  if (!grid || r < 0 || r >= grid->rows) return nullptr;
  return grid->cells + static_cast<size_t>(r) * grid->columns;
}

int grid_row_count(const CellGrid* grid) {
  return grid ? grid->rows : 0;
}

int grids_resize(Screen& screen) {
  read_screen_size(screen);
  int columns = screen.current.columns, rows = screen.current.rows;
  if (columns == screen.sized_columns && rows == screen.sized_rows) return 0;
  int previous_rows = screen.sized_rows;
  for (int i = 0; i < screen.grid_count; i++) {
    CellGrid* grid = screen.grids[i];
    int grid_rows = grid->rows;
    if (grid_rows > previous_rows) grid_rows += rows - previous_rows;
    size_grid(grid, grid_rows, columns, blank_cell(screen));
  }
  screen.sized_columns = columns;
  screen.sized_rows = rows;
  if (screen.direct.shown.cells) {
    direct_size(screen);  // the terminal's contents after a size change are not relied upon
    if (screen.alternate) screen.direct.clear_first = 1;
  }
  return 1;
}

void grid_copy(CellGrid* destination, const CellGrid* source) {
  int count =
      destination->cell_count < source->cell_count ? destination->cell_count : source->cell_count;
  std::memcpy(destination->cells, source->cells, sizeof(Cell) * static_cast<size_t>(count));
}

// ---- Output ----

void write_row(Screen& screen, const Cell* row, int screen_row, int first_column, int count,
               int clear_rest) {
  if (screen_row < 0 || screen_row >= screen.current.rows) return;
  screen.written = 1;
  if (screen.video.terminal_mode) {
    terminal_write_row(screen, row, screen_row, first_column, count, clear_rest);
    update_signal_state(screen);
  } else {
    direct_write_row(screen, row, screen_row);
  }
}

namespace {

// set_cursor without sending: the terminal path gathers the move with the row's cells.
void place_cursor(Screen& screen, int column, int row) {
  ScreenInfo& info = screen.current;
  if (column != info.cursor_column || row != info.cursor_row) {
    if (column >= info.columns) column = info.columns - 1;
    if (row >= info.rows) row = info.rows - 1;
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    info.cursor_column = column;
    info.cursor_row = row;
    info.attribute = ATTR_UNKNOWN;
    if (screen.video.terminal_mode) terminal_set_cursor(screen, column, row);
  }
}

}  // namespace

void set_cursor(Screen& screen, int column, int row) {
  place_cursor(screen, column, row);
  screen_flush(screen);
}

void screen_flush(Screen& screen) {
  if (screen.video.terminal_mode)
    batch_flush(screen);
  else
    direct_flush(screen);
}

// ---- Start-up and shutdown ----

int screen_open_terminal(Messages& m, Screen& screen) {
  if (screen.terminal_open) return 1;
  if (!ops(screen).open()) {
    report_error(m, "interactive mode needs a terminal (use -n or -o)");
    return 0;
  }
  screen.terminal_open = 1;
  return 1;
}

void screen_init(Messages& m, Screen& screen, const char* v_text) {
  // NO_COLOR asks for no colours, unless -v gives its own (or mono) after the path.
  const char* no_color = std::getenv("NO_COLOR");
  const char* colours = v_text && *v_text == '+' ? v_text + 1 : v_text;
  if (no_color && *no_color && (!colours || !*colours))
    video_options(m, screen.video, v_text && *v_text == '+' ? "+:mono" : ":mono");
  else
    video_options(m, screen.video, v_text);
  if (!screen.video.terminal_mode && screen.tty->real) {
    // The direct path addresses the cursor; a terminal that cannot do that would show noise.
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) {
      report_error(m, term && *term
                          ? "interactive mode needs a terminal that can address the cursor "
                            "(TERM=dumb); use -n or -o"
                          : "interactive mode needs a terminal that can address the cursor "
                            "(TERM not set); use -n or -o");
      return;
    }
  }
  if (std::setlocale(LC_CTYPE, "")) {
    const char* codeset = nl_langinfo(CODESET);
    screen.utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
  }
  if (!screen_open_terminal(m, screen)) return;
  grids_resize(screen);
  screen.current.cursor_column = 0;
  screen.current.cursor_row = 0;
  screen.current.attribute = ATTR_UNKNOWN;
  screen.startup = screen.current;
  if (!screen.video.terminal_mode) direct_size(screen);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  screen.initialised = 1;
}

int screen_initialised(const Screen& screen) {
  return screen.initialised;
}

void screen_restore(Screen& screen, int restore) {
  if (screen.written) {
    if (screen.video.terminal_mode) {
      set_cursor(screen, 0, screen.startup.rows - 1);
      terminal_reset(screen);
    } else {
      direct_restore(screen, restore);
    }
    screen.written = 0;
  }
  leave_raw(screen);
  update_signal_state(screen);
}

void screen_shutdown(Screen& screen) {
  if (!screen.initialised) return;
  if (screen.video.terminal_mode && screen.written) terminal_reset(screen);
  screen.written = 0;
  if (screen.alternate) direct_restore(screen, 1);
  leave_raw(screen);
  update_signal_state(screen);
  release_direct(screen);
  screen.initialised = 0;
}

void screen_emergency_restore() {
  if (signal_state.done) return;
  signal_state.done = 1;
  if (signal_state.alternate) {
    static const char leave[] = "\x1b[0m\x1b[?1049l";
    tty_emergency_write(TTY_TO_TERMINAL, leave, sizeof leave - 1);
  }
  if (signal_state.terminal_reset == 1) {
    static const char reset[] = "\x1b[;;m\r\n";
    tty_emergency_write(TTY_TO_STDOUT, reset, sizeof reset - 1);
  } else if (signal_state.terminal_reset == 2) {
    static const char reset[] = "\x1b[0m";
    tty_emergency_write(TTY_TO_STDOUT, reset, sizeof reset - 1);
  }
  tty_emergency_modes();
}

// ---- Keyboard ----

namespace {
// The terminal went away: end as a hang-up would.
[[noreturn]] void terminal_closed() {
  raise(SIGHUP);
  fatal_error("The terminal was closed");
}
}  // namespace

int read_key(Screen& screen) {
  return read_key_or_input(screen, -1);
}

namespace {

// Everything written so far is shown, and the terminal is open and raw, before a wait.
void prepare_to_wait(Screen& screen) {
  std::fflush(stdout);
  std::fflush(stderr);
  screen_flush(screen);
  Messages keys_only;  // the run ends here: the line is shown, nothing reads the record
  if (!screen.terminal_open && !screen_open_terminal(keys_only, screen))
    fatal_error("No terminal for keys");
  enter_raw(screen);
}

}  // namespace

int read_key_or_input(Screen& screen, int input_fd) {
  prepare_to_wait(screen);
  for (;;) {
    take_resume(screen);
    if (screen.redraw_due) {
      screen.redraw_due = 0;
      return KEY_RESIZE;
    }
    int key = key_take(&screen.parser);
    if (key >= 0) {
      if (key == KEY_CONTROL_C) raise(SIGINT);
      if (key == KEY_CONTROL_Z && ops(screen).real) {
        // Raw mode keeps the terminal from stopping the program itself: the stop handler
        // gives the terminal back, and after the stop the page is drawn again.
        raise(SIGTSTP);
        continue;
      }
      return key;
    }
    if (screen.input_position < screen.input_length) {
      key_feed(&screen.parser, screen.input[screen.input_position++]);
      continue;
    }
    int waited = ops(screen).wait(key_waiting(&screen.parser) ? KEY_ESCAPE_TIMEOUT_MS : -1,
                                  key_waiting(&screen.parser) ? -1 : input_fd);
    if (waited == TTY_OTHER) return KEY_INPUT;
    if (waited == TTY_RESIZED) {
      if (!key_waiting(&screen.parser)) return KEY_RESIZE;
      continue;
    }
    if (waited == TTY_TIMEOUT) {
      key_timeout(&screen.parser);
      continue;
    }
    int64_t n = ops(screen).read(screen.input, sizeof screen.input);
    if (n <= 0) terminal_closed();
    screen.input_position = 0;
    screen.input_length = static_cast<int>(n);
  }
}

namespace {

// The bytes not yet parsed, moved to the front of the input.
void keep_unparsed(Screen& screen) {
  if (screen.input_position == 0) return;
  int left = screen.input_length - screen.input_position;
  std::memmove(screen.input, screen.input + screen.input_position, static_cast<size_t>(left));
  screen.input_position = 0;
  screen.input_length = left;
}

// Reads what the terminal has after the bytes not yet parsed, as much as there is room for:
// the rest stays with the terminal for later, so no key and no part of one is lost.
void take_typed(Screen& screen) {
  keep_unparsed(screen);
  unsigned char* typed = screen.input + screen.input_length;
  int64_t n =
      ops(screen).read(typed, sizeof screen.input - static_cast<size_t>(screen.input_length));
  if (n <= 0) terminal_closed();
  int kept = screen.input_length;
  for (int64_t i = 0; i < n; i++) {
    if (typed[i] == KEY_CONTROL_C) raise(SIGINT);
    if (typed[i] == KEY_CONTROL_Z && ops(screen).real) {
      raise(SIGTSTP);
      continue;
    }
    screen.input[kept++] = typed[i];
  }
  screen.input_length = kept;
}

}  // namespace

int wait_for_input(Screen& screen, int input_fd) {
  prepare_to_wait(screen);
  for (;;) {
    take_resume(screen);
    keep_unparsed(screen);
    if (screen.input_length == static_cast<int>(sizeof screen.input)) {
      // Keys typed ahead fill the input: they wait for the viewer, and only the feed is
      // waited for (the terminal would be ready at once, again and again).
      sys_poll_readable(input_fd, -1);
      return 1;
    }
    int waited = ops(screen).wait(-1, input_fd);
    if (waited == TTY_OTHER) return 1;
    if (waited == TTY_RESIZED) {
      screen.redraw_due = 1;  // the page is drawn again at the next key
      continue;
    }
    if (waited != TTY_READY) continue;
    int kept = screen.input_length - screen.input_position;
    take_typed(screen);  // the bytes kept move to the front, the new ones follow
    for (int i = kept; i < screen.input_length; i++)
      if (screen.input[i] == 'q') return 0;
  }
}

// ---- Text ----

int text_is_utf8(const Screen& screen) {
  return screen.utf8;
}

void set_text_utf8(Screen& screen, int on) {
  screen.utf8 = on;
  if (!on) return;
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C.utf8");
}

int utf8_encode(uint32_t ch, char* out) {
  if (ch < 0x80) {
    out[0] = static_cast<char>(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = static_cast<char>(0xc0 | (ch >> 6));
    out[1] = static_cast<char>(0x80 | (ch & 0x3f));
    return 2;
  }
  if (ch < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (ch >> 12));
    out[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (ch & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | ((ch >> 18) & 0x07));
  out[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (ch & 0x3f));
  return 4;
}

int utf8_printable(const unsigned char* text, int64_t length, uint32_t* ch, int* width) {
  if (length < 2) return 0;
  unsigned char lead = text[0];
  int n;
  uint32_t value, minimum;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
    value = lead & 0x1f;
    minimum = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    value = lead & 0x0f;
    minimum = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (length < n) return 0;
  for (int i = 1; i < n; i++) {
    if ((text[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3f);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  if (!std::iswprint(static_cast<wint_t>(value))) return 0;
  int w = ::wcwidth(static_cast<wchar_t>(value));
  if (w != 1 && w != 2) return 0;
  *ch = value;
  *width = w;
  return n;
}

// ---- Tests and the screen's end ----

const CellGrid* screen_shown(const Screen& screen) {
  return screen.direct.shown.cells ? &screen.direct.shown : nullptr;
}

Screen::~Screen() {
  screen_restore(*this, restore_on_exit);
  screen_shutdown(*this);
  if (terminal_open) tty->close();
  for (int i = 0; i < grid_count; i++) {
    std::free(grids[i]->cells);
    std::free(grids[i]);
  }
  release_direct(*this);
}
