// The text page: lays rows out from the file buffer into the page ring and its cell grid,
// places positions on rows, moves the view and the cursor, and draws the text rows.
// Tested by tests/viewer/page_test.cpp, tests/viewer/pagerow_test.cpp and
// tests/viewer/pageopts_test.cpp.
#include "viewer/page.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "base/options.h"
#include "base/utf8.h"
#include "files/buffers.h"
#include "files/lineindex.h"
#include "viewer/hexview.h"
#include "viewer/highlight.h"
#include "viewer/screen.h"

namespace {

constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// ---- Ring arithmetic -------------------------------------------------------------------

int ring_at(const Page& pg, int index, int delta) {
  int n = pg.ring.size;
  return ((index + delta) % n + n) % n;
}
int ring_dist(const Page& pg, int a, int b) {  // rows from b forward to a
  int n = pg.ring.size;
  return ((a - b) % n + n) % n;
}
Cell* row_cells(Page& pg, int entry) {
  return grid_row(pg.ring.grid, entry);
}

int next_kind(const Page& pg, const ScreenLine& line) {
  if (pg.settings.hex_mode) return ROW_LINE_START;
  if (line.ends_line) return ROW_LINE_START;
  return line.kind == ROW_UNKNOWN_START ? ROW_UNKNOWN_START : ROW_CONTINUATION;
}

// Entry of the last shown row: text rows from the top, or the bottom when the ring ends first.
int last_shown(const Page& pg) {
  int rows = pg.text_rows > 0 ? pg.text_rows : 1;
  if (ring_dist(pg, pg.ring.bottom, pg.ring.top) < rows) return pg.ring.bottom;
  return ring_at(pg, pg.ring.top, rows - 1);
}

void put(Cell* cells, int columns, int column, uint32_t ch, unsigned char attr) {
  if (column < 0 || column >= columns) return;
  cells[column].ch = ch;
  cells[column].attr = attr;
}

// ---- Reading the text ------------------------------------------------------------------

// A forward reader over the buffer's contiguous pieces.
struct Reader {
  FileBuffer* text = nullptr;
  int64_t pos = 0;
  const unsigned char* p = nullptr;
  const unsigned char* e = nullptr;
};

// Makes the bytes at r.pos available; false when the text ends there (or cannot be reached).
bool reader_more(Reader& r) {
  if (r.p < r.e) return true;
  TextBlock* b = buffer_seek(*r.text, r.pos);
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
    TextBlock* b = buffer_seek(*r.text, r.pos + got);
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
Glyph read_glyph(Page& pg, Reader& r, unsigned char b, int64_t limit, bool can_defer) {
  Glyph g{1, b, 0, 0, is_word_byte(*pg.settings.words, b) ? 1 : 0};
  bool printable = char_set_has(pg.settings.print_set, b);
  if (!text_is_utf8(*pg.screen) || b < 0x80) {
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
      // The word characters of -w and \w (letters, digits and marks of every script), so
      // that -f keeps together what a search calls a word, whatever the C library's tables.
      g.word = g.cells > 0 && unicode_is_word(cp) ? 1 : 0;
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

void fill_end_of_file_row(Page& pg, ScreenLine* line, Cell* cells, int columns, int64_t start) {
  *line = ScreenLine{start, 0, 0, 1, ROW_END_OF_FILE};
  unsigned char a = attr_of(pg.screen->video, SLOT_PAST_END);
  for (int c = 0; c < columns; c++) put(cells, columns, c, ' ', a);
  if (pg.screen->video.mono_mode) put(cells, columns, 0, '~', attr_of(pg.screen->video, SLOT_MARK));
}

// Lays out the text row starting at `start` of `kind` into `cells`, taking no byte at or
// beyond `limit`. Returns 0 (an end-of-file row) when the text has no byte at `start`.
int layout_text_row(Page& pg, ScreenLine* line, Cell* cells, int columns, int64_t start, int kind,
                    int64_t limit) {
  Reader r;
  r.text = pg.text;
  r.pos = start;
  if (!reader_more(r)) {
    fill_end_of_file_row(pg, line, cells, columns, start);
    return 0;
  }
  pg.rows_laid_out++;
  const int mono = pg.screen->video.mono_mode;
  const unsigned char base = attr_of(pg.screen->video, kind);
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
  const bool lookups = pg.settings.highlight != 0;
  const bool fold_words = pg.settings.fold_mode == 1;
  const WordTable& words = *pg.settings.words;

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
    if (lookups && r.pos >= run.end) run = region_run(*pg.regions, r.pos);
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
    if (b < 0x80 && !backspace && char_set_has(pg.settings.print_set, b)) {
      // A stretch of printable ASCII in one colour: placed without the per-character checks.
      int64_t room = r.e - r.p;
      if (limit - r.pos < room) room = limit - r.pos;
      if (lookups && run.end - r.pos < room) room = run.end - r.pos;
      const unsigned char* q = r.p;
      const unsigned char* q_end = r.p + room;
      while (q < q_end && c < usable) {
        unsigned char x = *q;
        if (x >= 0x80 || x == '\n' || !char_set_has(pg.settings.print_set, x)) break;
        put(cells, columns, c, x, run_attr);
        c++;
        q++;
        if (fold_words && !is_word_byte(words, x)) {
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
    Glyph g = read_glyph(pg, r, b, limit, consumed > 0);
    if (g.bytes == 0) {
      why = END_LIMIT;
      break;
    }
    if (g.cells > 0) {
      unsigned char attr = g.mark ? attr_of(pg.screen->video, SLOT_MARK) : run_attr;
      int col = c;
      if (backspace && c > 0) {
        col = (prev_column >= 0 && prev_column + prev_cells == c) ? prev_column : c - 1;
        if (prev_plain && !g.mark) {
          if (static_cast<int64_t>(g.ch) == prev_ch)
            attr = attr_of(pg.screen->video, SLOT_BOLD);
          else if (prev_ch == '_')
            attr = attr_of(pg.screen->video, SLOT_UNDERLINE);
        }
        backspace = false;
      }
      if (col + g.cells > usable) {
        if (col == 0) {
          // A wide character on a row too narrow for it: one mark instead, so the row moves on.
          g.ch = REPLACEMENT_CHARACTER;
          g.cells = 1;
          attr = attr_of(pg.screen->video, SLOT_MARK);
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
      if (pg.settings.fold_mode == 1 && !g.word) {
        fold_column = c;
        fold_consumed = consumed;
      }
      continue;
    }
    if (b == '\t' && !char_set_has(pg.settings.print_set, b)) {
      if (c < usable) {
        int tab = pg.settings.tab_size > 0 ? pg.settings.tab_size : 1;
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
    if (pg.settings.fold_mode == 1 && fold_column > columns / 2 && fold_column < columns) {
      c = fold_column;
      line->width = c;
      line->length = fold_consumed;
    } else if (pg.settings.fold_mode == 2) {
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
  const unsigned char pad = past_end ? attr_of(pg.screen->video, SLOT_PAST_END) : base;
  for (int col = c; col < columns; col++) put(cells, columns, col, ' ', pad);
  if (cut) {
    // The truncation mark replaces what stood in the last column (in colour mode a
    // character shown there; the half of a wide character before it goes too).
    if (columns >= 2 && cells[columns - 1].ch == CELL_WIDE_RIGHT)
      put(cells, columns, columns - 2, ' ', cells[columns - 2].attr);
    put(cells, columns, columns - 1, '$', attr_of(pg.screen->video, SLOT_MARK));
    if (line->width < columns) line->width = columns;
  } else if (mono && why == END_WIDTH) {
    put(cells, columns, columns - 1, '\\', attr_of(pg.screen->video, SLOT_MARK));
    line->width = columns;
  }
  return 1;
}

// Lays out the row of the current mode at `start`.
int layout_row(Page& pg, ScreenLine* line, Cell* cells, int64_t start, int kind, int64_t limit) {
  return page_layout_row(pg, line, cells, pg.columns, start, kind, limit);
}

// ---- Geometry --------------------------------------------------------------------------

void ensure_scratch(Page& pg) {
  if (pg.scratch_size == pg.ring.size && pg.scratch_lines != nullptr) return;
  std::free(pg.scratch_lines);
  std::free(pg.scratch_cells);
  pg.scratch_size = pg.ring.size;
  pg.scratch_lines =
      static_cast<ScreenLine*>(xmalloc(static_cast<size_t>(pg.ring.size) * sizeof(ScreenLine)));
  pg.scratch_cells = static_cast<Cell*>(
      xmalloc(static_cast<size_t>(pg.ring.size) * static_cast<size_t>(pg.columns) * sizeof(Cell)));
}

// Takes the size of the screen and of the page grid (after grids_resize).
void take_geometry(Page& pg) {
  int old_columns = pg.columns;
  pg.columns = pg.ring.grid->columns;
  pg.screen_rows = screen_rows(*pg.screen);
  pg.text_rows = pg.screen_rows - pg.status_rows;
  if (pg.text_rows < 1) pg.text_rows = 1;
  int size = grid_row_count(pg.ring.grid);
  if (size != pg.ring.size || pg.ring.lines == nullptr) {
    std::free(pg.ring.lines);
    pg.ring.lines =
        static_cast<ScreenLine*>(xmalloc(static_cast<size_t>(size) * sizeof(ScreenLine)));
    pg.ring.size = size;
    pg.ring.count = 0;
    pg.ring.oldest = pg.ring.top = pg.ring.bottom = pg.ring.cursor = 0;
  }
  if (old_columns != pg.columns) pg.scratch_size = 0;
  ensure_scratch(pg);
}

// ---- Building the ring -----------------------------------------------------------------

void reset_ring(Page& pg) {
  pg.ring.count = 0;
  pg.ring.oldest = pg.ring.top = pg.ring.bottom = pg.ring.cursor = 0;
  pg.top_valid = 0;
}

void append_with_limit(Page& pg, int kind, int64_t limit_from_start) {
  if (pg.ring.count > 0 && pg.ring.lines[pg.ring.bottom].kind == ROW_END_OF_FILE) return;
  int64_t start = 0;
  if (pg.ring.count > 0) {
    const ScreenLine& b = pg.ring.lines[pg.ring.bottom];
    start = b.start + b.length;
    pg.ring.bottom = ring_at(pg, pg.ring.bottom, 1);
    if (pg.ring.count == pg.ring.size)
      pg.ring.oldest = ring_at(pg, pg.ring.oldest, 1);
    else
      pg.ring.count++;
  } else {
    pg.ring.count = 1;
  }
  layout_row(pg, &pg.ring.lines[pg.ring.bottom], row_cells(pg, pg.ring.bottom), start, kind,
             start + limit_from_start);
}

// Counts the line feeds in [from, to).
int64_t count_line_feeds(Page& pg, int64_t from, int64_t to) {
  int64_t n = 0;
  Reader r;
  r.text = pg.text;
  r.pos = from;
  while (r.pos < to && reader_more(r)) {
    int64_t k = r.e - r.p < to - r.pos ? r.e - r.p : to - r.pos;
    for (const unsigned char* q = r.p; q < r.p + k; q++) n += *q == '\n';
    r.p += k;
    r.pos += k;
  }
  return n;
}

int prepend_internal(Page& pg, int cursor_screen_row);

// Builds the ring around position p: its row becomes the cursor row on the target row.
// With a known start, the first row starts there with that kind (no search back).
void build_page(Page& pg, int64_t p, int64_t line, int placement, int have_start, int64_t start,
                int kind) {
  reset_ring(pg);
  pg.ring.cursor_line = line;
  int target = page_placement_row(pg, placement);
  if (!have_start) {
    if (pg.settings.hex_mode) {
      start = p - p % HEX_ROW_BYTES;
      pg.ring.cursor_line -= count_line_feeds(pg, start, p);
      kind = ROW_LINE_START;
    } else {
      int64_t bound = p - PAGE_WINDOW > 0 ? p - PAGE_WINDOW : 0;
      start = bound;
      kind = bound > 0 ? ROW_UNKNOWN_START : ROW_LINE_START;
      TextBlock* b = buffer_seek(*pg.text, p);
      if (b != nullptr) {
        int64_t moved = 0;
        b = move_lines(*pg.text, b, bound, -1, &moved);
        if (b != nullptr && moved == -1) {
          start = cursor_offset(b);
          kind = ROW_LINE_START;
        }
      }
    }
  }
  // Entry 0 is an empty record of the start: the first row is appended after it.
  pg.ring.lines[0] = ScreenLine{start, 0, 0, 0, kind};
  pg.ring.count = 1;
  append_with_limit(pg, kind, PAGE_WINDOW);
  int appended = 1;
  for (;;) {
    const ScreenLine& row = pg.ring.lines[pg.ring.bottom];
    if (p < row.start + row.length || row.kind == ROW_END_OF_FILE) break;
    if (row.length == 0) break;            // nothing more can be read
    pg.ring.cursor_line += row.ends_line;  // the line number follows the rows passed
    append_with_limit(pg, next_kind(pg, row), PAGE_WINDOW);
    appended++;
  }
  pg.ring.cursor = pg.ring.bottom;
  if (appended < pg.ring.size) {  // the empty record was not pushed out: drop it
    pg.ring.oldest = 1 % pg.ring.size;
    pg.ring.count--;
  }
  while (ring_dist(pg, pg.ring.cursor, pg.ring.oldest) < target) {
    int added = prepend_internal(pg, target);
    if (added == 2) return;  // laid out again from a line start found above
    if (added == 0) break;
  }
  int above = ring_dist(pg, pg.ring.cursor, pg.ring.oldest);
  pg.ring.top = above >= target ? ring_at(pg, pg.ring.cursor, -target) : pg.ring.oldest;
  pg.top_valid = 1;
  while (ring_dist(pg, pg.ring.bottom, pg.ring.top) + 1 < pg.text_rows &&
         pg.ring.lines[pg.ring.bottom].kind != ROW_END_OF_FILE)
    append_row(pg, next_kind(pg, pg.ring.lines[pg.ring.bottom]));
}

// Adds rows above the oldest one; 0 none, 1 rows added, 2 the page was laid out again.
int prepend_internal(Page& pg, int cursor_screen_row) {
  if (pg.ring.count == 0) return 0;
  const ScreenLine oldest = pg.ring.lines[pg.ring.oldest];
  if (oldest.start <= 0) return 0;
  int64_t from, kind, piece_start;
  if (pg.settings.hex_mode) {
    piece_start = oldest.start - HEX_ROW_BYTES > 0 ? oldest.start - HEX_ROW_BYTES : 0;
    kind = ROW_LINE_START;
  } else {
    from = oldest.kind == ROW_LINE_START ? oldest.start - 1 : oldest.start;
    int64_t bound = oldest.start - PAGE_WINDOW > 0 ? oldest.start - PAGE_WINDOW : 0;
    TextBlock* b = buffer_seek(*pg.text, from);
    if (b == nullptr) return 0;
    int64_t moved = 0;
    b = move_lines(*pg.text, b, bound, -1, &moved);
    if (b != nullptr && moved == -1) {
      piece_start = cursor_offset(b);
      kind = ROW_LINE_START;
    } else {
      piece_start = bound;
      kind = bound > 0 ? ROW_UNKNOWN_START : ROW_LINE_START;
    }
    if (kind == ROW_LINE_START && oldest.kind == ROW_UNKNOWN_START) {
      // The unknown-start line's real start is now known: cut it into rows from there.
      const ScreenLine& cur = pg.ring.lines[pg.ring.cursor];
      build_page(pg, cur.start, pg.ring.cursor_line, cursor_screen_row, 1, piece_start,
                 ROW_LINE_START);
      return 2;
    }
  }
  // Lay the rows out in file order into the scratch ring, keeping the last ones when there
  // are more than it holds.
  ensure_scratch(pg);
  const int cap = pg.scratch_size;
  const int columns = pg.columns;
  int made = 0;
  int64_t pos = piece_start;
  int k = static_cast<int>(kind);
  while (pos < oldest.start) {
    int slot = made % cap;
    ScreenLine* l = &pg.scratch_lines[slot];
    Cell* cells = pg.scratch_cells + static_cast<size_t>(slot) * columns;
    int64_t limit = pos + PAGE_WINDOW < oldest.start ? pos + PAGE_WINDOW : oldest.start;
    if (!layout_row(pg, l, cells, pos, k, limit) || l->length == 0) break;
    made++;
    pos += l->length;
    k = next_kind(pg, *l);
  }
  if (made == 0) return 0;
  int rows = made < cap ? made : cap;
  // Room: free entries, then rows laid out below the last row that must stay.
  int free_entries = pg.ring.size - pg.ring.count;
  if (rows > free_entries) {
    int keep = pg.ring.cursor;  // the shown page and the cursor row stay
    if (pg.top_valid &&
        ring_dist(pg, last_shown(pg), pg.ring.top) > ring_dist(pg, keep, pg.ring.top))
      keep = last_shown(pg);
    int droppable = ring_dist(pg, pg.ring.bottom, keep);
    int drop = rows - free_entries < droppable ? rows - free_entries : droppable;
    pg.ring.bottom = ring_at(pg, pg.ring.bottom, -drop);
    pg.ring.count -= drop;
    free_entries += drop;
  }
  if (rows > free_entries) rows = free_entries;
  for (int i = 0; i < rows; i++) {
    int slot = (made - 1 - i) % cap;  // the rows nearest the page first
    pg.ring.oldest = ring_at(pg, pg.ring.oldest, -1);
    pg.ring.count++;
    pg.ring.lines[pg.ring.oldest] = pg.scratch_lines[slot];
    std::memcpy(row_cells(pg, pg.ring.oldest),
                pg.scratch_cells + static_cast<size_t>(slot) * columns,
                static_cast<size_t>(columns) * sizeof(Cell));
  }
  return rows > 0 ? 1 : 0;
}

// Rows from the top to an entry at or after it.
int rows_from_top(const Page& pg, int entry) {
  return ring_dist(pg, entry, pg.ring.top);
}

void draw_rows(Page& pg, int from, int to) {
  int last = last_shown(pg);
  for (int r = from; r < to; r++) {
    int entry = ring_at(pg, pg.ring.top, r);
    if (r > rows_from_top(pg, last)) entry = pg.ring.bottom;
    const ScreenLine& l = pg.ring.lines[entry];
    int count = l.width + 1 < pg.columns ? l.width + 1 : pg.columns;
    write_row(*pg.screen, row_cells(pg, entry), r, 0, count, 1);
  }
}

}  // namespace

// ---- Start-up --------------------------------------------------------------------------

void page_options(Messages& msgs, Page& pg, const char* f, const char* h, const char* m,
                  const char* p, const char* t, const CaseTables& cases, const WordTable& words) {
  if (pg.settings.print_set.table) free_char_set(pg.settings.print_set);
  pg.settings = PageSettings{};
  pg.settings.words = &words;
  if (f != nullptr) pg.settings.fold_mode = *f == '\0' ? 1 : (std::strcmp(f, "+") == 0 ? 2 : 0);
  if (t != nullptr) {
    if (*t < '0' || *t > '9') {
      report_error(msgs, "-t must be followed by tab size");
    } else {
      long n = 0;
      for (const char* q = t; *q >= '0' && *q <= '9' && n <= 40; q++) n = n * 10 + (*q - '0');
      if (n > 40) n = 40;
      pg.settings.tab_size = n < 1 ? 1 : static_cast<int>(n);  // a tab size of 0 counts as 1
    }
  }
  pg.settings.hex_mode = h != nullptr ? 1 : 0;
  pg.settings.margin = PLACE_CENTRE;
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
      pg.settings.margin = plus ? -static_cast<int>(n) : static_cast<int>(n);
    }
    if (*q == ':' && q[1] >= '0' && q[1] <= '9') {
      long n = 0;
      for (q++; *q >= '0' && *q <= '9'; q++)
        if (n < 1000000) n = n * 10 + (*q - '0');
      pg.settings.min_jump = static_cast<int>(n);
    }
    if (*q != '\0') report_bad_parameter(msgs, 'm', static_cast<unsigned char>(*q));
  }
  if (p != nullptr && *p != '\0') {
    std::string text = std::string(":") + (p + 1);
    pg.settings.print_set = new_print_set(msgs, text.c_str(), cases, words);
  } else {
    pg.settings.print_set = new_print_set(msgs, nullptr, cases, words);
  }
  if (pg.ring.grid == nullptr) pg.ring.grid = grid_create(*pg.screen, screen_rows(*pg.screen) + 64);
  take_geometry(pg);
  reset_ring(pg);
}

// ---- Layout ----------------------------------------------------------------------------

int page_layout_row(Page& pg, ScreenLine* line, Cell* cells, int columns, int64_t start, int kind,
                    int64_t limit) {
  if (pg.settings.hex_mode) {
    HexRow row = layout_hex_row(*pg.text, *pg.screen, *pg.regions, cells, columns, start,
                                pg.settings.highlight, pg.settings.print_set);
    *line = ScreenLine{start, row.length, row.line_feeds, HEX_ROW_WIDTH, ROW_LINE_START};
    if (line->length == 0) {
      fill_end_of_file_row(pg, line, cells, columns, start);
      return 0;
    }
    pg.rows_laid_out++;
    return 1;
  }
  return layout_text_row(pg, line, cells, columns, start, kind, limit);
}

void layout_page(Page& pg, TextBlock* block, int64_t line, int placement) {
  if (pg.ring.grid == nullptr || block == nullptr) return;
  build_page(pg, cursor_offset(block), line, placement, 0, 0, ROW_LINE_START);
  draw_page(pg);
}

void append_row(Page& pg, int kind) {
  append_with_limit(pg, kind, PAGE_WINDOW);
}

void relayout_page(Page& pg) {
  if (pg.ring.grid == nullptr) return;
  grids_resize(*pg.screen);
  int had = pg.ring.count;
  int64_t top_start = had ? pg.ring.lines[pg.ring.top].start : 0;
  int cursor_row = had ? page_cursor_row(pg) : 0;
  int64_t top_line = had ? pg.ring.cursor_line + page_line_offset(pg, 0) : 1;
  take_geometry(pg);
  if (!had) return;
  build_page(pg, top_start, top_line, 0, 0, 0, ROW_LINE_START);
  cursor_to_row(pg, cursor_row);
}

void redraw_page(Page& pg) {
  relayout_page(pg);
  draw_page(pg);
}

void draw_page(Page& pg) {
  if (pg.ring.count == 0) return;
  draw_rows(pg, 0, pg.text_rows);
  set_cursor(*pg.screen, 0, pg.screen_rows - 1);
}

// ---- Moving ----------------------------------------------------------------------------

int scroll_view(Page& pg, int n, int stop_at_end) {
  if (pg.ring.count == 0) return 0;
  int old_top = pg.ring.top;
  int asked = n;
  if (n > 0) {
    if (pg.ring.lines[last_shown(pg)].kind == ROW_END_OF_FILE) return 0;
    while (n > 0) {
      // The row that enters the page at the bottom.
      if (ring_dist(pg, pg.ring.bottom, pg.ring.top) < pg.text_rows)
        append_row(pg, next_kind(pg, pg.ring.lines[pg.ring.bottom]));
      if (pg.ring.top == pg.ring.bottom) break;
      pg.ring.top = ring_at(pg, pg.ring.top, 1);
      if (pg.ring.cursor != pg.ring.bottom) {  // the cursor moves down with the view
        pg.ring.cursor_line += pg.ring.lines[pg.ring.cursor].ends_line;
        pg.ring.cursor = ring_at(pg, pg.ring.cursor, 1);
      }
      n--;
      if (pg.ring.lines[last_shown(pg)].kind == ROW_END_OF_FILE) break;
    }
    if (n >= 2 && !stop_at_end && pg.ring.lines[last_shown(pg)].kind == ROW_END_OF_FILE) {
      int room = ring_dist(pg, pg.ring.bottom, pg.ring.top);
      int steps = n < room ? n : room;
      int keep = ring_dist(pg, pg.ring.cursor, pg.ring.top);
      pg.ring.top = ring_at(pg, pg.ring.top, steps);
      n -= steps;
      int want = keep;
      int below = ring_dist(pg, pg.ring.bottom, pg.ring.top);
      if (want > below) want = below;
      int target = ring_at(pg, pg.ring.top, want);
      while (pg.ring.cursor != target) {
        pg.ring.cursor_line += pg.ring.lines[pg.ring.cursor].ends_line;
        pg.ring.cursor = ring_at(pg, pg.ring.cursor, 1);
      }
    }
  } else if (n < 0) {
    while (n < 0 && pg.ring.lines[pg.ring.top].start > 0) {
      if (pg.ring.top == pg.ring.oldest) {
        int added = prepend_internal(pg, ring_dist(pg, pg.ring.cursor, pg.ring.top));
        if (added == 0) break;
        if (added == 2) old_top = -1;  // a new page: draw it whatever the top is now
        if (pg.ring.top == pg.ring.oldest) continue;
      }
      pg.ring.top = ring_at(pg, pg.ring.top, -1);
      pg.ring.cursor = ring_at(pg, pg.ring.cursor, -1);
      pg.ring.cursor_line -= pg.ring.lines[pg.ring.cursor].ends_line;
      n++;
    }
  }
  if (pg.ring.top != old_top) draw_page(pg);
  return asked - n;
}

void move_cursor(Page& pg, int n) {
  if (pg.ring.count == 0) return;
  while (n < 0 && pg.ring.cursor != pg.ring.top) {
    pg.ring.cursor = ring_at(pg, pg.ring.cursor, -1);
    pg.ring.cursor_line -= pg.ring.lines[pg.ring.cursor].ends_line;
    n++;
  }
  while (n > 0 && ring_dist(pg, pg.ring.cursor, pg.ring.top) < rows_from_top(pg, last_shown(pg))) {
    pg.ring.cursor_line += pg.ring.lines[pg.ring.cursor].ends_line;
    pg.ring.cursor = ring_at(pg, pg.ring.cursor, 1);
    n--;
  }
  if (n != 0) scroll_view(pg, n, 1);
}

void cursor_to_row(Page& pg, int placement) {
  if (pg.ring.count == 0) return;
  int row = page_placement_row(pg, placement);
  int last = rows_from_top(pg, last_shown(pg));
  if (row > last) row = last;
  move_cursor(pg, row - page_cursor_row(pg));
}

void cursor_to_position(Page& pg, int64_t position) {
  if (pg.ring.count == 0) return;
  int last = last_shown(pg);
  int row = rows_from_top(pg, last);
  for (int e = pg.ring.top, r = 0;; e = ring_at(pg, e, 1), r++) {
    const ScreenLine& l = pg.ring.lines[e];
    if (l.start <= position && position < l.start + l.length) {
      row = r;
      break;
    }
    if (e == last) break;
  }
  move_cursor(pg, row - page_cursor_row(pg));
}

void toggle_hex(Page& pg) {
  if (pg.ring.count == 0) return;
  if (pg.ring.lines[pg.ring.cursor].kind == ROW_END_OF_FILE) {
    if (pg.ring.lines[pg.ring.cursor].start == 0) return;  // an empty file
    move_cursor(pg, -1);
  }
  int64_t reference = pg.ring.lines[pg.ring.cursor].start;
  int64_t line = pg.ring.cursor_line;
  int row = page_cursor_row(pg);
  if (!pg.settings.hex_mode) {
    int64_t up = (reference + HEX_ROW_BYTES - 1) / HEX_ROW_BYTES * HEX_ROW_BYTES;
    Reader r;
    r.text = pg.text;
    r.pos = up;
    if (up != reference && !reader_more(r)) {
      up = reference - reference % HEX_ROW_BYTES;  // laid out below with its line feeds
    } else {
      line += count_line_feeds(pg, reference, up);
      reference = up;
    }
    pg.settings.hex_mode = 1;
  } else {
    pg.settings.hex_mode = 0;
  }
  build_page(pg, reference, line, row, 0, 0, ROW_LINE_START);
  draw_page(pg);
}

void set_status_rows(Page& pg, int n, int redraw) {
  int old_text = pg.text_rows;
  int previous = pg.status_rows;
  pg.status_rows = n < 0 ? 0 : n;
  pg.text_rows = pg.screen_rows - pg.status_rows;
  if (pg.text_rows < 1) pg.text_rows = 1;
  if (!redraw || n >= previous || pg.ring.count == 0 || !pg.top_valid) return;
  while (ring_dist(pg, pg.ring.bottom, pg.ring.top) + 1 < pg.text_rows &&
         pg.ring.lines[pg.ring.bottom].kind != ROW_END_OF_FILE)
    append_row(pg, next_kind(pg, pg.ring.lines[pg.ring.bottom]));
  draw_rows(pg, old_text, pg.text_rows);
}

// ---- Queries ---------------------------------------------------------------------------

int page_cursor_row(const Page& pg) {
  return pg.ring.count ? ring_dist(pg, pg.ring.cursor, pg.ring.top) : 0;
}

int64_t page_row_start(const Page& pg, int placement) {
  if (pg.ring.count == 0) return 0;
  int row = page_placement_row(pg, placement);
  int last = rows_from_top(pg, last_shown(pg));
  if (row > last) row = last;
  return pg.ring.lines[ring_at(pg, pg.ring.top, row)].start;
}

int64_t page_last_end(const Page& pg) {
  if (pg.ring.count == 0) return 0;
  const ScreenLine& l = pg.ring.lines[last_shown(pg)];
  return l.start + l.length;
}

int64_t page_end_row_start(const Page& pg) {
  if (pg.ring.count == 0 || pg.ring.lines[pg.ring.bottom].kind != ROW_END_OF_FILE) return -1;
  return pg.ring.lines[pg.ring.bottom].start;
}

int page_at_end(const Page& pg) {
  return pg.ring.count ? pg.ring.lines[last_shown(pg)].kind == ROW_END_OF_FILE : 0;
}

int64_t page_line_offset(const Page& pg, int screen_row) {
  if (pg.ring.count == 0) return 0;
  int cur = page_cursor_row(pg);
  int64_t sum = 0;
  if (screen_row > cur) {
    int last = rows_from_top(pg, last_shown(pg));
    if (screen_row > last) screen_row = last;
    for (int r = cur; r < screen_row; r++)
      sum += pg.ring.lines[ring_at(pg, pg.ring.top, r)].ends_line;
  } else {
    for (int r = screen_row; r < cur; r++)
      sum -= pg.ring.lines[ring_at(pg, pg.ring.top, r)].ends_line;
  }
  return sum;
}

int64_t page_cursor_line(const Page& pg) {
  return pg.ring.cursor_line;
}

int64_t jump_limit(const Page& pg) {
  if (pg.ring.count == 0) return 0;
  if (pg.settings.min_jump < 0) return page_last_end(pg);
  int last = last_shown(pg);
  int rows = ring_dist(pg, last, pg.ring.cursor);
  int e = pg.settings.min_jump < rows ? ring_at(pg, pg.ring.cursor, pg.settings.min_jump) : last;
  return pg.ring.lines[e].start + pg.ring.lines[e].length;
}

int page_text_rows(const Page& pg) {
  return pg.text_rows;
}
int page_status_rows(const Page& pg) {
  return pg.status_rows;
}
void page_set_highlight(Page& pg, int on) {
  pg.settings.highlight = on ? 1 : 0;
}
int page_highlight(const Page& pg) {
  return pg.settings.highlight;
}

int page_placement_row(const Page& pg, int placement) {
  int rows = pg.text_rows > 0 ? pg.text_rows : 1;
  if (placement == PLACE_MARGIN) placement = pg.settings.margin;
  if (placement == PLACE_CENTRE || placement == PLACE_MARGIN) {
    int r = rows / 2 - 1;
    return r < 0 ? 0 : r;
  }
  if (placement >= 0) return placement < rows ? placement : rows - 1;
  int r = rows + placement;
  return r < 0 ? 0 : r;
}

void page_use_text(Page& pg, FileBuffer& text) {
  pg.text = &text;
}

Page::Page(Screen& screen_, RegionList& regions_) : screen(&screen_), regions(&regions_) {}

Page::~Page() {
  if (settings.print_set.table) free_char_set(settings.print_set);
  std::free(ring.lines);
  std::free(scratch_lines);
  std::free(scratch_cells);
}
