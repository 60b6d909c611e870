// Line navigation in the current text: line-wise cursor movement, going to a line (learning
// checkpoints for files/linemarks on the way), line numbers and the percentage conversions.
// Tested by tests/files/lineindex_test.cpp and the buffer model test.
#ifndef SVL_FILES_LINEINDEX_H
#define SVL_FILES_LINEINDEX_H

#include <cstdint>

class FileBuffer;
struct TextBlock;

// Moves the cursor of `block` by `count` lines (forward: to the start of the count-th next
// line; backward: -1 to the start of the current line), not past `bound`; stores the lines
// actually moved (negative backwards) and returns the descriptor of the new position.
TextBlock* move_lines(FileBuffer& fb, TextBlock* block, int64_t bound, int64_t count,
                      int64_t* moved);
// The start of line `line`, or where counting stopped at `max_offset` or the end of the text;
// stores the line number of the returned position. Null when the text cannot be reached.
TextBlock* goto_line(FileBuffer& fb, int64_t line, int64_t max_offset, int64_t* reached);
// Line number of a pointer inside the current scan window.
int64_t line_of(FileBuffer& fb, const unsigned char* position);
// Tells the index that line `line` contains `offset` (with `end`: ends the text there).
void mark_line(FileBuffer& fb, int64_t line, int64_t offset, int end);
void count_lines(FileBuffer& fb);  // counts to the end so that total_lines is known
int64_t total_lines(FileBuffer& fb);
int64_t percent_of(FileBuffer& fb, int64_t offset);          // whole percentage of the text, or -1
int64_t offset_of_percent(FileBuffer& fb, int64_t percent);  // offset at that percentage, or -1

#endif
