// Line checkpoints, line-wise movement with byte searches, and percentages of the text.
// Tested by tests/files/lineindex_test.cpp and the buffer model test.
#include "files/lineindex.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/buffers.h"

namespace {

constexpr int64_t MARK_STEP = 256;  // lines counted between two checkpoints

LineIndex& ix() {
  return file_buffer().line_index;
}
int string_mode() {
  return file_buffer().string_view.start != nullptr;
}

// Puts the cursor of `b` on `p`; a position at the end of a descriptor's text that is not
// the end of the text is handed out by the descriptor that holds it, so that a cursor at a
// descriptor's end always means the end of the text.
TextBlock* place_at(TextBlock* b, unsigned char* p) {
  b->cursor = p;
  if (p == b->start + b->length) return buffer_seek(cursor_offset(b));
  return b;
}

TextBlock* seek_or_null(int64_t offset) {
  return buffer_seek(offset < 0 ? 0 : offset);
}

}  // namespace

void index_init() {
  LineIndex& x = ix();
  if (x.marks == nullptr) {
    x.capacity = 1024;
    x.marks = static_cast<LineMark*>(xmalloc(sizeof(LineMark) * static_cast<size_t>(x.capacity)));
  }
  x.marks[0] = LineMark{1, 0};
  x.last = 0;
  x.complete = 0;
}

void index_reset() {
  ix().last = 0;
  ix().complete = 0;
}

void index_release() {
  std::free(ix().marks);
  ix() = LineIndex();
}

const LineMark* index_find(int64_t line, int64_t max_offset) {
  LineIndex& x = ix();
  int64_t lo = 0, hi = x.last;
  while (lo != hi) {
    int64_t mid = lo + (hi - lo + 1) / 2;
    if (x.marks[mid].line <= line && x.marks[mid].offset <= max_offset)
      lo = mid;
    else
      hi = mid - 1;
  }
  return &x.marks[hi];
}

void index_add(int64_t line, int64_t offset, int end) {
  LineIndex& x = ix();
  LineMark& last = x.marks[x.last];
  if (offset < last.offset) return;
  if (offset == last.offset) {
    // Only the end of an empty rest of the text can fall on the last mark.
    if (end && line == last.line) x.complete = 1;
    return;
  }
  if (x.last > 0 && last.line >= line - (MARK_STEP - 1)) {
    last = LineMark{line, offset};
  } else {
    if (x.last + 1 == x.capacity) {
      x.capacity *= 2;
      x.marks = static_cast<LineMark*>(
          xrealloc(x.marks, sizeof(LineMark) * static_cast<size_t>(x.capacity)));
    }
    x.marks[++x.last] = LineMark{line, offset};
  }
  if (end) x.complete = 1;
}

void index_shift(int64_t offset, int64_t new_length, int64_t delta, int64_t line_delta) {
  LineIndex& x = ix();
  int64_t old_end = offset + new_length - delta;
  int64_t i = x.last;
  // An empty text's end is mark 0, which never moves: the end is simply counted again.
  if (x.complete && i == 0) x.complete = 0;
  // The end of the text moves with the replacement even when the match reached it.
  if (x.complete && x.marks[i].offset >= old_end && i > 0) {
    x.marks[i].offset += delta;
    x.marks[i].line += line_delta;
    i--;
  }
  for (; i > 0 && x.marks[i].offset > old_end; i--) {
    x.marks[i].offset += delta;
    x.marks[i].line += line_delta;
  }
  // Marks inside the replaced text (or right at its end) may no longer start a line.
  int64_t first_dead = i + 1;
  while (i > 0 && x.marks[i].offset > offset) i--;
  int64_t dead = first_dead - (i + 1);
  if (dead > 0) {
    std::memmove(&x.marks[i + 1], &x.marks[first_dead],
                 sizeof(LineMark) * static_cast<size_t>(x.last - first_dead + 1));
    x.last -= dead;
  }
}

int64_t index_total() {
  return ix().complete ? ix().marks[ix().last].line : -1;
}

TextBlock* move_lines(TextBlock* block, int64_t bound, int64_t count, int64_t* moved) {
  *moved = 0;
  if (block == nullptr) return nullptr;
  if (bound < 0) bound = 0;
  int64_t c = cursor_offset(block);
  if (count == 0 || (count > 0 && c >= bound) || (count < 0 && c <= bound)) return block;
  TextBlock* b = block;
  unsigned char* p = b->cursor;
  int64_t passed = 0;
  if (count > 0) {
    for (;;) {
      int64_t stop = b->offset + b->length;
      if (stop > bound) stop = bound;
      unsigned char* lim = b->start + (stop - b->offset);
      while (p < lim) {
        auto* q = static_cast<unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(lim - p)));
        if (q == nullptr) {
          p = lim;
          break;
        }
        p = q + 1;
        if (++passed == count) {
          *moved = passed;
          return place_at(b, p);
        }
      }
      int64_t at = b->offset + (p - b->start);
      if (at >= bound) {
        *moved = passed;
        return place_at(b, p);
      }
      TextBlock* next = buffer_seek(at);
      if (next == nullptr || at_block_end(next)) {
        *moved = passed;
        return next;
      }
      b = next;
      p = next->cursor;
    }
  }
  int64_t want = -count;
  for (;;) {
    int64_t floor = b->offset > bound ? b->offset : bound;
    unsigned char* lo = b->start + (floor - b->offset);
    while (p > lo) {
      auto* q = static_cast<unsigned char*>(memrchr(lo, '\n', static_cast<size_t>(p - lo)));
      if (q == nullptr) {
        p = lo;
        break;
      }
      if (++passed == want) {
        *moved = count;
        return place_at(b, q + 1);
      }
      p = q;
    }
    int64_t at = b->offset + (p - b->start);
    if (at <= bound) {
      *moved = -passed;
      return place_at(b, p);
    }
    TextBlock* prev = seek_or_null(at - 1);
    if (prev == nullptr) {
      *moved = -passed;
      return nullptr;
    }
    b = prev;
    p = prev->cursor + 1;
  }
}

TextBlock* goto_line(int64_t line, int64_t max_offset, int64_t* reached) {
  int64_t moved = 0;
  if (string_mode()) {
    TextBlock* pos = move_lines(buffer_seek(0), max_offset, line - 1, &moved);
    *reached = 1 + moved;
    return pos;
  }
  LineIndex& x = ix();
  const LineMark* found = index_find(line, max_offset);
  const LineMark m = *found;
  int is_last = found == &x.marks[x.last];
  TextBlock* pos = buffer_seek(m.offset);
  if (pos == nullptr) {
    *reached = m.line;
    return nullptr;
  }
  if (!is_last) {
    pos = move_lines(pos, max_offset, line - m.line, &moved);
    *reached = m.line + moved;
    return pos;
  }
  if (x.complete) {
    // The final mark is the end of the text, which need not start a line.
    if (line == m.line && x.last > 0)
      pos = move_lines(pos, x.marks[x.last - 1].offset, -1, &moved);
    else if (line == m.line)
      pos = move_lines(pos, 0, -1, &moved);
    *reached = m.line;
    return pos;
  }
  int64_t counted = m.line;
  int at_end = at_block_end(pos);
  while (counted < line && !at_end) {
    int64_t want = line - counted < MARK_STEP ? line - counted : MARK_STEP;
    pos = move_lines(pos, max_offset, want, &moved);
    counted += moved;
    if (pos == nullptr) {
      *reached = counted;
      return nullptr;
    }
    at_end = at_block_end(pos);
    if (moved == want && !at_end) index_add(counted, cursor_offset(pos), 0);
    if (moved < want) break;
  }
  *reached = counted;
  int64_t size = text_size(0);
  if (at_end && size >= 0) {
    index_add(counted, size, 1);
  } else if (counted < line && cursor_offset(pos) > m.offset) {
    // The count stopped inside a line: its start is a checkpoint worth keeping.
    int64_t stop = cursor_offset(pos);
    int64_t back = 0;
    TextBlock* start = move_lines(pos, m.offset, -1, &back);
    if (back == -1 && start != nullptr) index_add(counted, cursor_offset(start), 0);
    pos = buffer_seek(stop);
  }
  return pos;
}

int64_t line_of(const unsigned char* position) {
  int64_t reached = 1;
  goto_line(TEXT_NO_LIMIT, window_offset(position), &reached);
  return reached;
}

void mark_line(int64_t line, int64_t offset, int end) {
  if (string_mode()) return;
  LineIndex& x = ix();
  const LineMark* m = index_find(line, TEXT_NO_LIMIT);
  if (m != &x.marks[x.last] || m->line == line) return;
  if (end) {
    index_add(line, offset, 1);
    return;
  }
  int64_t moved = 0;
  TextBlock* pos = move_lines(buffer_seek(offset), 0, -1, &moved);
  if (pos != nullptr) index_add(line, cursor_offset(pos), 0);
}

void count_lines() {
  int64_t reached = 0;
  goto_line(TEXT_NO_LIMIT, TEXT_NO_LIMIT, &reached);
}

int64_t total_lines() {
  return index_total();
}

int64_t percent_of(int64_t offset) {
  int64_t size = text_size(0);
  if (size <= 0) return -1;
  int64_t v = offset > 10000000 && size / 200 > 0 ? offset / (size / 200) : offset * 200 / size;
  return v / 2 + v % 2;
}

int64_t offset_of_percent(int64_t percent) {
  int64_t size = text_size(1);
  if (size < 0) return -1;
  int64_t offset = size < 21474836 ? percent * size / 100 : percent * (size / 100);
  if (offset >= size) offset = size - 1;
  return offset;
}
