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

// One text's checkpoints; the table is made with the index and kept from file to file.
class LineIndex {
 public:
  LineIndex();
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  LineMark* marks = nullptr;  // sorted by both fields; mark 0 is always (1, 0)
  int64_t capacity = 0;       // 1024 at start, doubled when full
  int64_t last = 0;           // index of the last mark
  int complete = 0;           // 1 when the last mark is the end of the text
};

void index_reset(LineIndex& x);  // per file
const LineMark* index_find(const LineIndex& x, int64_t line, int64_t max_offset);
void index_add(LineIndex& x, int64_t line, int64_t offset, int end);
void index_shift(LineIndex& x, int64_t offset, int64_t new_length, int64_t delta,
                 int64_t line_delta);
int64_t index_total(const LineIndex& x);

#endif
