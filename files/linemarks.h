// The line checkpoints of the current text: a sparse table of (line, offset of its start)
// that the line navigation fills and the file buffer keeps true across replacements.
// Tested by tests/files/linemarks_test.cpp, and with the navigation by
// tests/files/lineindex_test.cpp and the buffer model test.
#ifndef SVL_FILES_LINEMARKS_H
#define SVL_FILES_LINEMARKS_H

#include <cstdint>

// Lines counted between two checkpoints.
constexpr int64_t MARK_STEP = 256;

// One checkpoint: `line` starts at text offset `offset` (for the final mark of a complete
// index: the end of the text, `line` being the number of line feeds plus one).
struct LineMark {
  int64_t line;
  int64_t offset;
};

// The index of the current file (one instance).
struct LineIndex {
  LineMark* marks = nullptr;  // sorted by both fields; mark 0 is always (1, 0)
  int64_t capacity = 0;       // 1024 at start-up, doubled when full
  int64_t last = 0;           // index of the last mark
  int complete = 0;           // 1 when the last mark is the end of the text
};

void index_init();   // once at start-up
void index_reset();  // per file
// The last mark with line <= `line` and offset <= `max_offset`.
const LineMark* index_find(int64_t line, int64_t max_offset);
// Records a checkpoint beyond the last one; `end` marks the end of the text.
void index_add(int64_t line, int64_t offset, int end);
// Keeps the marks true after `offset` had its text replaced by `new_length` bytes changing the
// length by `delta` and the line feeds by `line_delta`.
void index_shift(int64_t offset, int64_t new_length, int64_t delta, int64_t line_delta);
// Number of lines when known (index complete), else -1.
int64_t index_total();
void index_release();

// The table itself (read-only use outside this module: tests).
LineIndex& line_marks();

#endif
