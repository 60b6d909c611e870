// The line checkpoints of the current text: a sparse, sorted table of (line, offset of its
// start) learned while lines are counted, kept true when a replacement shifts the text.
// Tested by tests/files/linemarks_test.cpp, and with the navigation by
// tests/files/lineindex_test.cpp and the buffer model test.
#include "files/linemarks.h"

#include <cstdlib>
#include <cstring>

#include "base/common.h"

LineIndex::LineIndex() {
  capacity = 1024;
  marks = static_cast<LineMark*>(xmalloc(sizeof(LineMark) * static_cast<size_t>(capacity)));
  marks[0] = LineMark{1, 0};
}

LineIndex::~LineIndex() {
  std::free(marks);
}

void index_reset(LineIndex& x) {
  x.last = 0;
  x.complete = 0;
}

const LineMark* index_find(const LineIndex& x, int64_t line, int64_t max_offset) {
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

void index_add(LineIndex& x, int64_t line, int64_t offset, int end) {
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

void index_shift(LineIndex& x, int64_t offset, int64_t new_length, int64_t delta,
                 int64_t line_delta) {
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

int64_t index_total(const LineIndex& x) {
  return x.complete ? x.marks[x.last].line : -1;
}
