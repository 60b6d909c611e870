// Line navigation over the buffer: line-wise movement with byte searches, going to a line
// with the checkpoints' help, and percentages of the text.
// Tested by tests/files/lineindex_test.cpp and the buffer model test.
#include "files/lineindex.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"
#include "files/buffers.h"
#include "files/linemarks.h"

namespace {

// Puts the cursor of `b` on `p`; a position at the end of a descriptor's text that is not
// the end of the text is handed out by the descriptor that holds it, so that a cursor at a
// descriptor's end always means the end of the text.
TextBlock* place_at(FileBuffer& fb, TextBlock* b, unsigned char* p) {
  b->cursor = p;
  if (p == b->start + b->length) return buffer_seek(fb, cursor_offset(b));
  return b;
}

TextBlock* seek_or_null(FileBuffer& fb, int64_t offset) {
  return buffer_seek(fb, offset < 0 ? 0 : offset);
}

}  // namespace

TextBlock* move_lines(FileBuffer& fb, TextBlock* block, int64_t bound, int64_t count,
                      int64_t* moved) {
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
          return place_at(fb, b, p);
        }
      }
      int64_t at = b->offset + (p - b->start);
      if (at >= bound) {
        *moved = passed;
        return place_at(fb, b, p);
      }
      TextBlock* next = buffer_seek(fb, at);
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
        return place_at(fb, b, q + 1);
      }
      p = q;
    }
    int64_t at = b->offset + (p - b->start);
    if (at <= bound) {
      *moved = -passed;
      return place_at(fb, b, p);
    }
    TextBlock* prev = seek_or_null(fb, at - 1);
    if (prev == nullptr) {
      *moved = -passed;
      return nullptr;
    }
    if (cursor_offset(prev) > at - 1) {
      // A stream kept nothing before `at`: its text begins there now.
      *moved = -passed;
      return place_at(fb, b, p);
    }
    b = prev;
    p = prev->cursor + 1;
  }
}

TextBlock* goto_line(FileBuffer& fb, int64_t line, int64_t max_offset, int64_t* reached) {
  int64_t moved = 0;
  if (string_shown(fb)) {
    TextBlock* pos = move_lines(fb, buffer_seek(fb, 0), max_offset, line - 1, &moved);
    *reached = 1 + moved;
    return pos;
  }
  LineIndex& x = fb.marks;
  const LineMark* found = index_find(fb.marks, line, max_offset);
  const LineMark m = *found;
  int is_last = found == &x.marks[x.last];
  TextBlock* pos = buffer_seek(fb, m.offset);
  if (pos == nullptr) {
    *reached = m.line;
    return nullptr;
  }
  if (!is_last) {
    pos = move_lines(fb, pos, max_offset, line - m.line, &moved);
    *reached = m.line + moved;
    return pos;
  }
  if (x.complete) {
    // The final mark is the end of the text, which need not start a line.
    if (line == m.line && x.last > 0)
      pos = move_lines(fb, pos, x.marks[x.last - 1].offset, -1, &moved);
    else if (line == m.line)
      pos = move_lines(fb, pos, 0, -1, &moved);
    *reached = m.line;
    return pos;
  }
  int64_t counted = m.line;
  int at_end = at_block_end(pos);
  while (counted < line && !at_end) {
    int64_t want = line - counted < MARK_STEP ? line - counted : MARK_STEP;
    pos = move_lines(fb, pos, max_offset, want, &moved);
    counted += moved;
    if (pos == nullptr) {
      *reached = counted;
      return nullptr;
    }
    at_end = at_block_end(pos);
    if (moved == want && !at_end) index_add(fb.marks, counted, cursor_offset(pos), 0);
    if (moved < want) break;
  }
  *reached = counted;
  int64_t size = text_size(fb, 0);
  if (at_end && size >= 0) {
    index_add(fb.marks, counted, size, 1);
  } else if (counted < line && cursor_offset(pos) > m.offset) {
    // The count stopped inside a line: its start is a checkpoint worth keeping.
    int64_t stop = cursor_offset(pos);
    int64_t back = 0;
    TextBlock* start = move_lines(fb, pos, m.offset, -1, &back);
    if (back == -1 && start != nullptr) index_add(fb.marks, counted, cursor_offset(start), 0);
    pos = buffer_seek(fb, stop);
  }
  return pos;
}

int64_t line_of(FileBuffer& fb, const unsigned char* position) {
  int64_t reached = 1;
  goto_line(fb, TEXT_NO_LIMIT, window_offset(fb, position), &reached);
  return reached;
}

void mark_line(FileBuffer& fb, int64_t line, int64_t offset, int end) {
  if (string_shown(fb)) return;
  LineIndex& x = fb.marks;
  const LineMark* m = index_find(fb.marks, line, TEXT_NO_LIMIT);
  if (m != &x.marks[x.last] || m->line == line) return;
  if (end) {
    index_add(fb.marks, line, offset, 1);
    return;
  }
  int64_t moved = 0;
  TextBlock* pos = move_lines(fb, buffer_seek(fb, offset), 0, -1, &moved);
  if (pos != nullptr) index_add(fb.marks, line, cursor_offset(pos), 0);
}

void count_lines(FileBuffer& fb) {
  int64_t reached = 0;
  goto_line(fb, TEXT_NO_LIMIT, TEXT_NO_LIMIT, &reached);
}

int64_t total_lines(FileBuffer& fb) {
  return index_total(fb.marks);
}

int64_t percent_of(FileBuffer& fb, int64_t offset) {
  int64_t size = text_size(fb, 0);
  if (size <= 0) return -1;
  int64_t v = offset > 10000000 && size / 200 > 0 ? offset / (size / 200) : offset * 200 / size;
  return v / 2 + v % 2;
}

int64_t offset_of_percent(FileBuffer& fb, int64_t percent) {
  int64_t size = text_size(fb, 1);
  if (size < 0) return -1;
  int64_t offset = size < 21474836 ? percent * size / 100 : percent * (size / 100);
  if (offset >= size) offset = size - 1;
  return offset;
}
