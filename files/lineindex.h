// Line numbers for the current text: a sparse table of checkpoints (line, offset of its start)
// learned while lines are counted, line-wise cursor movement and the percentage conversions.
// Tested by tests/files/lineindex_test.cpp and the buffer model test.
#ifndef SVL_FILES_LINEINDEX_H
#define SVL_FILES_LINEINDEX_H

#include <cstdint>

struct TextBlock;

// One checkpoint: `line` starts at text offset `offset` (for the final mark of a complete
// index: the end of the text, `line` being the number of line feeds plus one).
struct LineMark {
  int64_t line;
  int64_t offset;
};

// The index of the current file (one instance, inside the file buffer).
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

// Moves the cursor of `block` by `count` lines (forward: to the start of the count-th next
// line; backward: -1 to the start of the current line), not past `bound`; stores the lines
// actually moved (negative backwards) and returns the descriptor of the new position.
TextBlock* move_lines(TextBlock* block, int64_t bound, int64_t count, int64_t* moved);
// The start of line `line`, or where counting stopped at `max_offset` or the end of the text;
// stores the line number of the returned position. Null when the text cannot be reached.
TextBlock* goto_line(int64_t line, int64_t max_offset, int64_t* reached);
// Line number of a pointer inside the current scan window.
int64_t line_of(const unsigned char* position);
// Tells the index that line `line` contains `offset` (with `end`: ends the text there).
void mark_line(int64_t line, int64_t offset, int end);
void count_lines();                          // counts to the end so that total_lines is known
int64_t total_lines();                       // index_total
int64_t percent_of(int64_t offset);          // whole percentage of the text, or -1
int64_t offset_of_percent(int64_t percent);  // offset at that percentage, or -1

#endif
