// The text page: lays rows out from the file buffer into the page ring and its cell grid,
// places positions on rows, moves the view and the cursor, and draws the text rows.
// Tested by tests/viewer/page_test.cpp, tests/viewer/pagerow_test.cpp and
// tests/viewer/pageopts_test.cpp.
#include "viewer/page.h"

#include <wctype.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "base/options.h"
#include "files/buffers.h"
#include "files/lineindex.h"
#include "viewer/hexview.h"
#include "viewer/highlight.h"
#include "viewer/screen.h"

namespace {

// The page (one instance).
struct Page {
  FileBuffer* text = nullptr;  // the text laid out (page_use_text)
  PageRing ring;
  PageSettings settings;
  int columns = 0;      // screen columns the grid rows were laid out for
  int screen_rows = 0;  // screen rows
  int status_rows = 0;  // rows the status line covers
  int text_rows = 0;    // screen_rows - status_rows
  int top_valid = 0;    // the top index means something (not while a page is being built)
  // Rows laid out for prepending before they go into the ring, in file order (circular).
  ScreenLine* scratch_lines = nullptr;
  Cell* scratch_cells = nullptr;
  int scratch_size = 0;
  int64_t rows_laid_out = 0;
};

Page the_page;
PageRing& ring = the_page.ring;
PageSettings& settings = the_page.settings;

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// ---- Ring arithmetic -------------------------------------------------------------------

int ring_at(int index, int delta) {
  int n = ring.size;
  return ((index + delta) % n + n) % n;
}
int ring_dist(int a, int b) {  // rows from b forward to a
  int n = ring.size;
  return ((a - b) % n + n) % n;
}
Cell* row_cells(int entry) {
  return grid_row(ring.grid, entry);
}

int next_kind(const ScreenLine& line) {
  if (settings.hex_mode) return ROW_LINE_START;
  if (line.ends_line) return ROW_LINE_START;
  return line.kind == ROW_UNKNOWN_START ? ROW_UNKNOWN_START : ROW_CONTINUATION;
}

// Entry of the last shown row: text rows from the top, or the bottom when the ring ends first.
int last_shown() {
  int rows = the_page.text_rows > 0 ? the_page.text_rows : 1;
  if (ring_dist(ring.bottom, ring.top) < rows) return ring.bottom;
  return ring_at(ring.top, rows - 1);
}

void put(Cell* cells, int columns, int column, uint32_t ch, unsigned char attr) {
  if (column < 0 || column >= columns) return;
  cells[column].ch = ch;
  cells[column].attr = attr;
}

// ---- Reading the text ------------------------------------------------------------------

// A forward reader over the buffer's contiguous pieces.
struct Reader {
  int64_t pos = 0;
  const unsigned char* p = nullptr;
  const unsigned char* e = nullptr;
};

// Makes the bytes at r.pos available; false when the text ends there (or cannot be reached).
bool reader_more(Reader& r) {
  if (r.p < r.e) return true;
  TextBlock* b = buffer_seek(*the_page.text, r.pos);
  if (b == nullptr) return false;
  r.p = get_cursor(b);
  r.e = block_text_end(b);
  return r.p < r.e;
}

void reader_skip(Reader& r, int64_t n) {
  while (n > 0 && reader_more(r)) {
    int64_t k = r.e - r.p < n ? r.e - r.p : n;
    r.p += k;
    r.pos += k;
    n -= k;
  }
}

// Copies up to `want` bytes from the reader's position without moving it; returns the count.
int reader_peek(Reader& r, unsigned char* out, int want) {
  if (r.e - r.p >= want) {
    std::memcpy(out, r.p, static_cast<size_t>(want));
    return want;
  }
  int got = 0;
  for (; got < want; got++) {
    TextBlock* b = buffer_seek(*the_page.text, r.pos + got);
    if (b == nullptr || get_cursor(b) >= block_text_end(b)) break;
    out[got] = *get_cursor(b);
  }
  r.p = r.e = nullptr;  // the seeks may have moved the window: look the position up again
  reader_more(r);
  return got;
}

// ---- UTF-8 -----------------------------------------------------------------------------

// Length of the sequence a lead byte starts (0: not a lead byte), and the range its second
// byte must lie in (which excludes overlong forms, surrogates and code points past U+10FFFF).
int utf8_length(unsigned char b, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) *lo = 0xA0;
    if (b == 0xED) *hi = 0x9F;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) *lo = 0x90;
    if (b == 0xF4) *hi = 0x8F;
    return 4;
  }
  return 0;
}

// One character of the text as the row shows it.
struct Glyph {
  int bytes;    // bytes it takes
  uint32_t ch;  // what the cell shows
  int cells;    // 0: not shown, 1 or 2
  int mark;     // shown in SLOT_MARK (an invalid byte)
  int word;     // a word character
};

// Classifies the character starting with byte b (the reader is positioned on it), not
// looking at bytes at or beyond `limit`. A sequence running past the limit is left to the
// next row (bytes 0) when `can_defer`, else it counts as an invalid byte.
Glyph read_glyph(Reader& r, unsigned char b, int64_t limit, bool can_defer) {
  Glyph g{1, b, 0, 0, is_word_byte(b) ? 1 : 0};
  bool printable = char_set_has(settings.print_set, b);
  if (!text_is_utf8() || b < 0x80) {
    if (printable) g.cells = 1;
    return g;
  }
  unsigned char lo, hi;
  int n = utf8_length(b, &lo, &hi);
  if (n > 0) {
    unsigned char seq[4];
    int got = limit - r.pos < n ? 0 : reader_peek(r, seq, n);
    bool valid = got == n && seq[1] >= lo && seq[1] <= hi;
    for (int i = 2; valid && i < n; i++) valid = seq[i] >= 0x80 && seq[i] <= 0xBF;
    if (valid) {
      uint32_t cp = n == 2 ? (seq[0] & 0x1Fu) : n == 3 ? (seq[0] & 0x0Fu) : (seq[0] & 0x07u);
      for (int i = 1; i < n; i++) cp = (cp << 6) | (seq[i] & 0x3Fu);
      g.bytes = n;
      g.ch = cp;
      uint32_t shown = 0;
      int width = 0;
      g.cells = printable && utf8_printable(seq, n, &shown, &width) == n ? width : 0;
      g.word = g.cells > 0 && iswalnum(static_cast<wint_t>(cp)) ? 1 : 0;
      return g;
    }
    if (can_defer && limit - r.pos < n && printable) {
      // The sequence runs past the row's byte limit: the next row takes it whole.
      g.bytes = 0;
      return g;
    }
  }
  g.word = 0;
  if (printable) {  // a byte that is not part of a valid sequence
    g.ch = REPLACEMENT_CHARACTER;
    g.cells = 1;
    g.mark = 1;
  }
  return g;
}

// ---- Laying out one text row -------------------------------------------------------------

enum RowEnd { END_LINE_FEED, END_WIDTH, END_DATA, END_LIMIT };

void fill_end_of_file_row(ScreenLine* line, Cell* cells, int columns, int64_t start) {
  *line = ScreenLine{start, 0, 0, 1, ROW_END_OF_FILE};
  unsigned char a = attr_of(SLOT_PAST_END);
  for (int c = 0; c < columns; c++) put(cells, columns, c, ' ', a);
  if (mono_mode()) put(cells, columns, 0, '~', attr_of(SLOT_MARK));
}

// Lays out the text row starting at `start` of `kind` into `cells`, taking no byte at or
// beyond `limit`. Returns 0 (an end-of-file row) when the text has no byte at `start`.
int layout_text_row(ScreenLine* line, Cell* cells, int columns, int64_t start, int kind,
                    int64_t limit) {
  Reader r;
  r.pos = start;
  if (!reader_more(r)) {
    fill_end_of_file_row(line, cells, columns, start);
    return 0;
  }
  the_page.rows_laid_out++;
  const int mono = mono_mode();
  const unsigned char base = attr_of(kind);
  int usable = mono ? columns - 1 : columns;
  if (usable < 1) usable = 1;
  *line = ScreenLine{start, 0, 0, 0, kind};

  int c = 0;
  int64_t consumed = 0;
  RowEnd why = END_DATA;
  bool backspace = false;
  int64_t prev_ch = -1;     // last character placed
  bool prev_plain = false;  // it lay outside every highlight region
  int prev_column = -1, prev_cells = 0;
  int fold_column = -1;
  int64_t fold_consumed = 0;
  RegionRun run{0, 0, -1};
  const bool lookups = settings.highlight != 0;
  const bool fold_words = settings.fold_mode == 1;

  for (;;) {
    if (r.pos >= limit) {
      why = END_LIMIT;
      break;
    }
    if (!reader_more(r)) {
      why = END_DATA;
      break;
    }
    unsigned char b = *r.p;
    if (lookups && r.pos >= run.end) run = region_run(r.pos);
    const bool plain = !lookups || !run.covered;
    const unsigned char run_attr = plain ? base : run.attribute;
    if (b == '\n') {
      r.p++;
      r.pos++;
      consumed++;
      line->ends_line = 1;
      why = END_LINE_FEED;
      break;
    }
    if (b < 0x80 && !backspace && char_set_has(settings.print_set, b)) {
      // A stretch of printable ASCII in one colour: placed without the per-character checks.
      int64_t room = r.e - r.p;
      if (limit - r.pos < room) room = limit - r.pos;
      if (lookups && run.end - r.pos < room) room = run.end - r.pos;
      const unsigned char* q = r.p;
      const unsigned char* q_end = r.p + room;
      while (q < q_end && c < usable) {
        unsigned char x = *q;
        if (x >= 0x80 || x == '\n' || !char_set_has(settings.print_set, x)) break;
        put(cells, columns, c, x, run_attr);
        c++;
        q++;
        if (fold_words && !is_word_byte(x)) {
          fold_column = c;
          fold_consumed = consumed + (q - r.p);
        }
      }
      if (q == r.p) {
        why = END_WIDTH;
        break;
      }
      prev_ch = q[-1];
      prev_plain = plain;
      prev_column = c - 1;
      prev_cells = 1;
      consumed += q - r.p;
      r.pos += q - r.p;
      r.p = q;
      continue;
    }
    Glyph g = read_glyph(r, b, limit, consumed > 0);
    if (g.bytes == 0) {
      why = END_LIMIT;
      break;
    }
    if (g.cells > 0) {
      unsigned char attr = g.mark ? attr_of(SLOT_MARK) : run_attr;
      int col = c;
      if (backspace && c > 0) {
        col = (prev_column >= 0 && prev_column + prev_cells == c) ? prev_column : c - 1;
        if (prev_plain && !g.mark) {
          if (static_cast<int64_t>(g.ch) == prev_ch)
            attr = attr_of(SLOT_BOLD);
          else if (prev_ch == '_')
            attr = attr_of(SLOT_UNDERLINE);
        }
        backspace = false;
      }
      if (col + g.cells > usable) {
        if (col == 0) {
          // A wide character on a row too narrow for it: one mark instead, so the row moves on.
          g.ch = REPLACEMENT_CHARACTER;
          g.cells = 1;
          attr = attr_of(SLOT_MARK);
        } else {
          c = col < c ? c : col;
          why = END_WIDTH;
          break;
        }
      }
      put(cells, columns, col, g.ch, attr);
      if (g.cells == 2) put(cells, columns, col + 1, CELL_WIDE_RIGHT, attr);
      c = col + g.cells;
      prev_ch = g.ch;
      prev_plain = plain;
      prev_column = col;
      prev_cells = g.cells;
      reader_skip(r, g.bytes);
      consumed += g.bytes;
      if (settings.fold_mode == 1 && !g.word) {
        fold_column = c;
        fold_consumed = consumed;
      }
      continue;
    }
    if (b == '\t' && !char_set_has(settings.print_set, b)) {
      if (c < usable) {
        int tab = settings.tab_size > 0 ? settings.tab_size : 1;
        int to = (c / tab + 1) * tab;
        if (to > usable) to = usable;
        for (; c < to; c++) put(cells, columns, c, ' ', run_attr);
      }
    } else if (b == '\b') {
      backspace = true;
    }
    reader_skip(r, g.bytes);
    consumed += g.bytes;
  }

  line->width = c;
  line->length = consumed;
  bool past_end = why == END_DATA;
  bool cut = false;
  if (why == END_WIDTH) {
    if (settings.fold_mode == 1 && fold_column > columns / 2 && fold_column < columns) {
      c = fold_column;
      line->width = c;
      line->length = fold_consumed;
    } else if (settings.fold_mode == 2) {
      // The rest of the line is not shown: skip to after its line feed, within the limit.
      cut = true;
      for (;;) {
        if (r.pos >= limit || !reader_more(r)) break;
        int64_t room = limit - r.pos;
        int64_t n = r.e - r.p < room ? r.e - r.p : room;
        const void* lf = std::memchr(r.p, '\n', static_cast<size_t>(n));
        if (lf != nullptr) {
          int64_t k = static_cast<const unsigned char*>(lf) - r.p + 1;
          r.p += k;
          r.pos += k;
          line->ends_line = 1;
          break;
        }
        r.p += n;
        r.pos += n;
      }
      line->length = r.pos - start;
    }
  }
  const unsigned char pad = past_end ? attr_of(SLOT_PAST_END) : base;
  for (int col = c; col < columns; col++) put(cells, columns, col, ' ', pad);
  if (cut) {
    // The truncation mark replaces what stood in the last column (in colour mode a
    // character shown there; the half of a wide character before it goes too).
    if (columns >= 2 && cells[columns - 1].ch == CELL_WIDE_RIGHT)
      put(cells, columns, columns - 2, ' ', cells[columns - 2].attr);
    put(cells, columns, columns - 1, '$', attr_of(SLOT_MARK));
    if (line->width < columns) line->width = columns;
  } else if (mono && why == END_WIDTH) {
    put(cells, columns, columns - 1, '\\', attr_of(SLOT_MARK));
    line->width = columns;
  }
  return 1;
}

// Lays out the row of the current mode at `start`.
int layout_row(ScreenLine* line, Cell* cells, int64_t start, int kind, int64_t limit) {
  return page_layout_row(line, cells, the_page.columns, start, kind, limit);
}

// ---- Geometry --------------------------------------------------------------------------

void ensure_scratch() {
  if (the_page.scratch_size == ring.size && the_page.scratch_lines != nullptr) return;
  std::free(the_page.scratch_lines);
  std::free(the_page.scratch_cells);
  the_page.scratch_size = ring.size;
  the_page.scratch_lines =
      static_cast<ScreenLine*>(xmalloc(static_cast<size_t>(ring.size) * sizeof(ScreenLine)));
  the_page.scratch_cells = static_cast<Cell*>(xmalloc(
      static_cast<size_t>(ring.size) * static_cast<size_t>(the_page.columns) * sizeof(Cell)));
}

// Takes the size of the screen and of the page grid (after grids_resize).
void take_geometry() {
  int old_columns = the_page.columns;
  the_page.columns = ring.grid->columns;
  the_page.screen_rows = screen_rows();
  the_page.text_rows = the_page.screen_rows - the_page.status_rows;
  if (the_page.text_rows < 1) the_page.text_rows = 1;
  int size = grid_row_count(ring.grid);
  if (size != ring.size || ring.lines == nullptr) {
    std::free(ring.lines);
    ring.lines = static_cast<ScreenLine*>(xmalloc(static_cast<size_t>(size) * sizeof(ScreenLine)));
    ring.size = size;
    ring.count = 0;
    ring.oldest = ring.top = ring.bottom = ring.cursor = 0;
  }
  if (old_columns != the_page.columns) the_page.scratch_size = 0;
  ensure_scratch();
}

// ---- Building the ring -----------------------------------------------------------------

void reset_ring() {
  ring.count = 0;
  ring.oldest = ring.top = ring.bottom = ring.cursor = 0;
  the_page.top_valid = 0;
}

void append_with_limit(int kind, int64_t limit_from_start) {
  if (ring.count > 0 && ring.lines[ring.bottom].kind == ROW_END_OF_FILE) return;
  int64_t start = 0;
  if (ring.count > 0) {
    const ScreenLine& b = ring.lines[ring.bottom];
    start = b.start + b.length;
    ring.bottom = ring_at(ring.bottom, 1);
    if (ring.count == ring.size)
      ring.oldest = ring_at(ring.oldest, 1);
    else
      ring.count++;
  } else {
    ring.count = 1;
  }
  layout_row(&ring.lines[ring.bottom], row_cells(ring.bottom), start, kind,
             start + limit_from_start);
}

// Counts the line feeds in [from, to).
int64_t count_line_feeds(int64_t from, int64_t to) {
  int64_t n = 0;
  Reader r;
  r.pos = from;
  while (r.pos < to && reader_more(r)) {
    int64_t k = r.e - r.p < to - r.pos ? r.e - r.p : to - r.pos;
    for (const unsigned char* q = r.p; q < r.p + k; q++) n += *q == '\n';
    r.p += k;
    r.pos += k;
  }
  return n;
}

int prepend_internal(int cursor_screen_row);

// Builds the ring around position p: its row becomes the cursor row on the target row.
// With a known start, the first row starts there with that kind (no search back).
void build_page(int64_t p, int64_t line, int placement, int have_start, int64_t start, int kind) {
  reset_ring();
  ring.cursor_line = line;
  int target = page_placement_row(placement);
  if (!have_start) {
    if (settings.hex_mode) {
      start = p - p % HEX_ROW_BYTES;
      ring.cursor_line -= count_line_feeds(start, p);
      kind = ROW_LINE_START;
    } else {
      int64_t bound = p - PAGE_WINDOW > 0 ? p - PAGE_WINDOW : 0;
      start = bound;
      kind = bound > 0 ? ROW_UNKNOWN_START : ROW_LINE_START;
      TextBlock* b = buffer_seek(*the_page.text, p);
      if (b != nullptr) {
        int64_t moved = 0;
        b = move_lines(*the_page.text, b, bound, -1, &moved);
        if (b != nullptr && moved == -1) {
          start = cursor_offset(b);
          kind = ROW_LINE_START;
        }
      }
    }
  }
  // Entry 0 is an empty record of the start: the first row is appended after it.
  ring.lines[0] = ScreenLine{start, 0, 0, 0, kind};
  ring.count = 1;
  append_with_limit(kind, PAGE_WINDOW);
  int appended = 1;
  for (;;) {
    const ScreenLine& row = ring.lines[ring.bottom];
    if (p < row.start + row.length || row.kind == ROW_END_OF_FILE) break;
    if (row.length == 0) break;         // nothing more can be read
    ring.cursor_line += row.ends_line;  // the line number follows the rows passed
    append_with_limit(next_kind(row), PAGE_WINDOW);
    appended++;
  }
  ring.cursor = ring.bottom;
  if (appended < ring.size) {  // the empty record was not pushed out: drop it
    ring.oldest = 1 % ring.size;
    ring.count--;
  }
  while (ring_dist(ring.cursor, ring.oldest) < target) {
    int added = prepend_internal(target);
    if (added == 2) return;  // laid out again from a line start found above
    if (added == 0) break;
  }
  int above = ring_dist(ring.cursor, ring.oldest);
  ring.top = above >= target ? ring_at(ring.cursor, -target) : ring.oldest;
  the_page.top_valid = 1;
  while (ring_dist(ring.bottom, ring.top) + 1 < the_page.text_rows &&
         ring.lines[ring.bottom].kind != ROW_END_OF_FILE)
    append_row(next_kind(ring.lines[ring.bottom]));
}

// Adds rows above the oldest one; 0 none, 1 rows added, 2 the page was laid out again.
int prepend_internal(int cursor_screen_row) {
  if (ring.count == 0) return 0;
  const ScreenLine oldest = ring.lines[ring.oldest];
  if (oldest.start <= 0) return 0;
  int64_t from, kind, piece_start;
  if (settings.hex_mode) {
    piece_start = oldest.start - HEX_ROW_BYTES > 0 ? oldest.start - HEX_ROW_BYTES : 0;
    kind = ROW_LINE_START;
  } else {
    from = oldest.kind == ROW_LINE_START ? oldest.start - 1 : oldest.start;
    int64_t bound = oldest.start - PAGE_WINDOW > 0 ? oldest.start - PAGE_WINDOW : 0;
    TextBlock* b = buffer_seek(*the_page.text, from);
    if (b == nullptr) return 0;
    int64_t moved = 0;
    b = move_lines(*the_page.text, b, bound, -1, &moved);
    if (b != nullptr && moved == -1) {
      piece_start = cursor_offset(b);
      kind = ROW_LINE_START;
    } else {
      piece_start = bound;
      kind = bound > 0 ? ROW_UNKNOWN_START : ROW_LINE_START;
    }
    if (kind == ROW_LINE_START && oldest.kind == ROW_UNKNOWN_START) {
      // The unknown-start line's real start is now known: cut it into rows from there.
      const ScreenLine& cur = ring.lines[ring.cursor];
      build_page(cur.start, ring.cursor_line, cursor_screen_row, 1, piece_start, ROW_LINE_START);
      return 2;
    }
  }
  // Lay the rows out in file order into the scratch ring, keeping the last ones when there
  // are more than it holds.
  ensure_scratch();
  const int cap = the_page.scratch_size;
  const int columns = the_page.columns;
  int made = 0;
  int64_t pos = piece_start;
  int k = static_cast<int>(kind);
  while (pos < oldest.start) {
    int slot = made % cap;
    ScreenLine* l = &the_page.scratch_lines[slot];
    Cell* cells = the_page.scratch_cells + static_cast<size_t>(slot) * columns;
    int64_t limit = pos + PAGE_WINDOW < oldest.start ? pos + PAGE_WINDOW : oldest.start;
    if (!layout_row(l, cells, pos, k, limit) || l->length == 0) break;
    made++;
    pos += l->length;
    k = next_kind(*l);
  }
  if (made == 0) return 0;
  int rows = made < cap ? made : cap;
  // Room: free entries, then rows laid out below the last row that must stay.
  int free_entries = ring.size - ring.count;
  if (rows > free_entries) {
    int keep = ring.cursor;  // the shown page and the cursor row stay
    if (the_page.top_valid && ring_dist(last_shown(), ring.top) > ring_dist(keep, ring.top))
      keep = last_shown();
    int droppable = ring_dist(ring.bottom, keep);
    int drop = rows - free_entries < droppable ? rows - free_entries : droppable;
    ring.bottom = ring_at(ring.bottom, -drop);
    ring.count -= drop;
    free_entries += drop;
  }
  if (rows > free_entries) rows = free_entries;
  for (int i = 0; i < rows; i++) {
    int slot = (made - 1 - i) % cap;  // the rows nearest the page first
    ring.oldest = ring_at(ring.oldest, -1);
    ring.count++;
    ring.lines[ring.oldest] = the_page.scratch_lines[slot];
    std::memcpy(row_cells(ring.oldest),
                the_page.scratch_cells + static_cast<size_t>(slot) * columns,
                static_cast<size_t>(columns) * sizeof(Cell));
  }
  return rows > 0 ? 1 : 0;
}

// Rows from the top to an entry at or after it.
int rows_from_top(int entry) {
  return ring_dist(entry, ring.top);
}

void draw_rows(int from, int to) {
  int last = last_shown();
  for (int r = from; r < to; r++) {
    int entry = ring_at(ring.top, r);
    if (r > rows_from_top(last)) entry = ring.bottom;
    const ScreenLine& l = ring.lines[entry];
    int count = l.width + 1 < the_page.columns ? l.width + 1 : the_page.columns;
    write_row(row_cells(entry), r, 0, count, 1);
  }
}

}  // namespace

// ---- Start-up --------------------------------------------------------------------------

void page_options(const char* f, const char* h, const char* m, const char* p, const char* t) {
  settings = PageSettings{};
  if (f != nullptr) settings.fold_mode = *f == '\0' ? 1 : (std::strcmp(f, "+") == 0 ? 2 : 0);
  if (t != nullptr) {
    if (*t < '0' || *t > '9') {
      report_error("-t must be followed by tab size");
    } else {
      long n = 0;
      for (const char* q = t; *q >= '0' && *q <= '9' && n <= 40; q++) n = n * 10 + (*q - '0');
      if (n > 40) n = 40;
      settings.tab_size = n < 1 ? 1 : static_cast<int>(n);  // a tab size of 0 counts as 1
    }
  }
  settings.hex_mode = h != nullptr ? 1 : 0;
  settings.margin = PLACE_CENTRE;
  if (m != nullptr && *m != '\0') {
    const char* q = m;
    bool plus = *q == '+';
    if (plus) q++;
    if (*q >= '0' && *q <= '9') {
      long n = 0;
      for (; *q >= '0' && *q <= '9'; q++)
        if (n < PLACE_MARGIN) n = n * 10 + (*q - '0');
      // A margin stays a row number: never one of the two special codes.
      if (n >= PLACE_MARGIN) n = PLACE_MARGIN - 1;
      settings.margin = plus ? -static_cast<int>(n) : static_cast<int>(n);
    }
    if (*q == ':' && q[1] >= '0' && q[1] <= '9') {
      long n = 0;
      for (q++; *q >= '0' && *q <= '9'; q++)
        if (n < 1000000) n = n * 10 + (*q - '0');
      settings.min_jump = static_cast<int>(n);
    }
    if (*q != '\0') report_bad_parameter('m', static_cast<unsigned char>(*q));
  }
  if (p != nullptr && *p != '\0') {
    std::string text = std::string(":") + (p + 1);
    parse_print_set(text.c_str());
  } else {
    parse_print_set(nullptr);
  }
  settings.print_set = print_set();
  if (ring.grid == nullptr) ring.grid = grid_create(screen_rows() + 64);
  take_geometry();
  reset_ring();
}

// ---- Layout ----------------------------------------------------------------------------

int page_layout_row(ScreenLine* line, Cell* cells, int columns, int64_t start, int kind,
                    int64_t limit) {
  if (settings.hex_mode) {
    HexRow row = layout_hex_row(*the_page.text, cells, columns, start, settings.highlight,
                                settings.print_set);
    *line = ScreenLine{start, row.length, row.line_feeds, HEX_ROW_WIDTH, ROW_LINE_START};
    if (line->length == 0) {
      fill_end_of_file_row(line, cells, columns, start);
      return 0;
    }
    the_page.rows_laid_out++;
    return 1;
  }
  return layout_text_row(line, cells, columns, start, kind, limit);
}

void layout_page(TextBlock* block, int64_t line, int placement) {
  if (ring.grid == nullptr || block == nullptr) return;
  build_page(cursor_offset(block), line, placement, 0, 0, ROW_LINE_START);
  draw_page();
}

void append_row(int kind) {
  append_with_limit(kind, PAGE_WINDOW);
}

void relayout_page() {
  if (ring.grid == nullptr) return;
  grids_resize();
  int had = ring.count;
  int64_t top_start = had ? ring.lines[ring.top].start : 0;
  int cursor_row = had ? page_cursor_row() : 0;
  int64_t top_line = had ? ring.cursor_line + page_line_offset(0) : 1;
  take_geometry();
  if (!had) return;
  build_page(top_start, top_line, 0, 0, 0, ROW_LINE_START);
  cursor_to_row(cursor_row);
}

void redraw_page() {
  relayout_page();
  draw_page();
}

void draw_page() {
  if (ring.count == 0) return;
  draw_rows(0, the_page.text_rows);
  set_cursor(0, the_page.screen_rows - 1);
}

// ---- Moving ----------------------------------------------------------------------------

void scroll_view(int n, int stop_at_end) {
  if (ring.count == 0) return;
  int old_top = ring.top;
  if (n > 0) {
    if (ring.lines[last_shown()].kind == ROW_END_OF_FILE) return;
    while (n > 0) {
      // The row that enters the page at the bottom.
      if (ring_dist(ring.bottom, ring.top) < the_page.text_rows)
        append_row(next_kind(ring.lines[ring.bottom]));
      if (ring.top == ring.bottom) break;
      ring.top = ring_at(ring.top, 1);
      if (ring.cursor != ring.bottom) {  // the cursor moves down with the view
        ring.cursor_line += ring.lines[ring.cursor].ends_line;
        ring.cursor = ring_at(ring.cursor, 1);
      }
      n--;
      if (ring.lines[last_shown()].kind == ROW_END_OF_FILE) break;
    }
    if (n >= 2 && !stop_at_end && ring.lines[last_shown()].kind == ROW_END_OF_FILE) {
      int room = ring_dist(ring.bottom, ring.top);
      int steps = n < room ? n : room;
      int keep = ring_dist(ring.cursor, ring.top);
      ring.top = ring_at(ring.top, steps);
      int want = keep;
      int below = ring_dist(ring.bottom, ring.top);
      if (want > below) want = below;
      int target = ring_at(ring.top, want);
      while (ring.cursor != target) {
        ring.cursor_line += ring.lines[ring.cursor].ends_line;
        ring.cursor = ring_at(ring.cursor, 1);
      }
    }
  } else if (n < 0) {
    while (n < 0 && ring.lines[ring.top].start > 0) {
      if (ring.top == ring.oldest) {
        int added = prepend_internal(ring_dist(ring.cursor, ring.top));
        if (added == 0) break;
        if (added == 2) old_top = -1;  // a new page: draw it whatever the top is now
        if (ring.top == ring.oldest) continue;
      }
      ring.top = ring_at(ring.top, -1);
      ring.cursor = ring_at(ring.cursor, -1);
      ring.cursor_line -= ring.lines[ring.cursor].ends_line;
      n++;
    }
  }
  if (ring.top != old_top) draw_page();
}

void move_cursor(int n) {
  if (ring.count == 0) return;
  while (n < 0 && ring.cursor != ring.top) {
    ring.cursor = ring_at(ring.cursor, -1);
    ring.cursor_line -= ring.lines[ring.cursor].ends_line;
    n++;
  }
  while (n > 0 && ring_dist(ring.cursor, ring.top) < rows_from_top(last_shown())) {
    ring.cursor_line += ring.lines[ring.cursor].ends_line;
    ring.cursor = ring_at(ring.cursor, 1);
    n--;
  }
  if (n != 0) scroll_view(n, 1);
}

void cursor_to_row(int placement) {
  if (ring.count == 0) return;
  int row = page_placement_row(placement);
  int last = rows_from_top(last_shown());
  if (row > last) row = last;
  move_cursor(row - page_cursor_row());
}

void cursor_to_position(int64_t position) {
  if (ring.count == 0) return;
  int last = last_shown();
  int row = rows_from_top(last);
  for (int e = ring.top, r = 0;; e = ring_at(e, 1), r++) {
    const ScreenLine& l = ring.lines[e];
    if (l.start <= position && position < l.start + l.length) {
      row = r;
      break;
    }
    if (e == last) break;
  }
  move_cursor(row - page_cursor_row());
}

void toggle_hex() {
  if (ring.count == 0) return;
  if (ring.lines[ring.cursor].kind == ROW_END_OF_FILE) {
    if (ring.lines[ring.cursor].start == 0) return;  // an empty file
    move_cursor(-1);
  }
  int64_t reference = ring.lines[ring.cursor].start;
  int64_t line = ring.cursor_line;
  int row = page_cursor_row();
  if (!settings.hex_mode) {
    int64_t up = (reference + HEX_ROW_BYTES - 1) / HEX_ROW_BYTES * HEX_ROW_BYTES;
    Reader r;
    r.pos = up;
    if (up != reference && !reader_more(r)) {
      up = reference - reference % HEX_ROW_BYTES;  // laid out below with its line feeds
    } else {
      line += count_line_feeds(reference, up);
      reference = up;
    }
    settings.hex_mode = 1;
  } else {
    settings.hex_mode = 0;
  }
  build_page(reference, line, row, 0, 0, ROW_LINE_START);
  draw_page();
}

void set_status_rows(int n, int redraw) {
  int old_text = the_page.text_rows;
  int previous = the_page.status_rows;
  the_page.status_rows = n < 0 ? 0 : n;
  the_page.text_rows = the_page.screen_rows - the_page.status_rows;
  if (the_page.text_rows < 1) the_page.text_rows = 1;
  if (!redraw || n >= previous || ring.count == 0 || !the_page.top_valid) return;
  while (ring_dist(ring.bottom, ring.top) + 1 < the_page.text_rows &&
         ring.lines[ring.bottom].kind != ROW_END_OF_FILE)
    append_row(next_kind(ring.lines[ring.bottom]));
  draw_rows(old_text, the_page.text_rows);
}

// ---- Queries ---------------------------------------------------------------------------

int page_cursor_row() {
  return ring.count ? ring_dist(ring.cursor, ring.top) : 0;
}

int64_t page_row_start(int placement) {
  if (ring.count == 0) return 0;
  int row = page_placement_row(placement);
  int last = rows_from_top(last_shown());
  if (row > last) row = last;
  return ring.lines[ring_at(ring.top, row)].start;
}

int64_t page_last_end() {
  if (ring.count == 0) return 0;
  const ScreenLine& l = ring.lines[last_shown()];
  return l.start + l.length;
}

int page_at_end() {
  return ring.count ? ring.lines[last_shown()].kind == ROW_END_OF_FILE : 0;
}

int64_t page_line_offset(int screen_row) {
  if (ring.count == 0) return 0;
  int cur = page_cursor_row();
  int64_t sum = 0;
  if (screen_row > cur) {
    int last = rows_from_top(last_shown());
    if (screen_row > last) screen_row = last;
    for (int r = cur; r < screen_row; r++) sum += ring.lines[ring_at(ring.top, r)].ends_line;
  } else {
    for (int r = screen_row; r < cur; r++) sum -= ring.lines[ring_at(ring.top, r)].ends_line;
  }
  return sum;
}

int64_t page_cursor_line() {
  return ring.cursor_line;
}

int64_t jump_limit() {
  if (ring.count == 0) return 0;
  if (settings.min_jump < 0) return page_last_end();
  int last = last_shown();
  int rows = ring_dist(last, ring.cursor);
  int e = settings.min_jump < rows ? ring_at(ring.cursor, settings.min_jump) : last;
  return ring.lines[e].start + ring.lines[e].length;
}

int page_text_rows() {
  return the_page.text_rows;
}
int page_status_rows() {
  return the_page.status_rows;
}
void page_set_highlight(int on) {
  settings.highlight = on ? 1 : 0;
}
int page_highlight() {
  return settings.highlight;
}

const PageRing& page_ring() {
  return ring;
}
PageSettings& page_settings() {
  return settings;
}
int64_t page_rows_laid_out() {
  return the_page.rows_laid_out;
}

int page_placement_row(int placement) {
  int rows = the_page.text_rows > 0 ? the_page.text_rows : 1;
  if (placement == PLACE_MARGIN) placement = settings.margin;
  if (placement == PLACE_CENTRE || placement == PLACE_MARGIN) {
    int r = rows / 2 - 1;
    return r < 0 ? 0 : r;
  }
  if (placement >= 0) return placement < rows ? placement : rows - 1;
  int r = rows + placement;
  return r < 0 ? 0 : r;
}

void page_use_text(FileBuffer& text) {
  the_page.text = &text;
}

void page_release() {
  ring.grid = nullptr;  // the screen layer owns and releases the grids
  std::free(ring.lines);
  std::free(the_page.scratch_lines);
  std::free(the_page.scratch_cells);
  ring.lines = nullptr;
  the_page.scratch_lines = nullptr;
  the_page.scratch_cells = nullptr;
  the_page.scratch_size = 0;
  ring.size = ring.count = 0;
}
