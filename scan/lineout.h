// Line output mode (-o): writes the lines that hold matches, with context, line numbers and
// file-name prefixes, or the other lines, the whole text, only the matched text or only the
// file names, with replacements applied to what is written and never to the file.
// Tested by tests/scan/lineout_test.cpp and tests/e2e/lineout_*_test.cpp.
#ifndef SVL_SCAN_LINEOUT_H
#define SVL_SCAN_LINEOUT_H

#include <cstddef>
#include <cstdint>

// What the -o text asked for (made once by configure_line_output).
struct LineOutputSettings {
  int out_matching = 1;      // the lines that contain matches, with their context
  int out_nonmatching = 0;   // the text that is not part of matching lines
  int out_numbers = 0;       // prefix each line with its number
  int out_names = 0;         // prefix each line with the file name
  int out_names_only = 0;    // only file names
  int out_no_strings = 0;    // no search strings: whole files
  int64_t lines_before = 1;  // context lines before a match's line, plus 1; 0: match only
  int64_t lines_after = 1;   // lines after a match's line, plus 1; 0: match only
};

// How the line output reads the text: the file buffer in the program, a string in tests.
struct LineOutputText {
  // Calls write for each contiguous piece of the text from `from` to `to` (to the end of the
  // text when `to` is INT64_MAX).
  void (*for_each_piece)(int64_t from, int64_t to,
                         void (*write)(const unsigned char* text, int64_t count, void* context));
  // From offset, the start of the line |count| - 1 lines back (count < 0), or the position
  // after the count-th following line feed (count > 0), never crossing bound.
  int64_t (*move_lines)(int64_t offset, int64_t bound, int64_t count);
};
// Null goes back to the file buffer.
void set_line_output_text(const LineOutputText* text);

// Parses the -o text (characters # ~ + ^ / $, N and N:M); a bad character is reported with
// report_bad_parameter and the rest is still read.
void configure_line_output(const char* text, int several_files, int no_strings);
const LineOutputSettings& line_output_settings();

// Resets the per-file state for the file about to be scanned; `text` is the file buffer that
// holds it (null when a test gives its own text).
class FileBuffer;
void begin_file_output(FileBuffer* text, const char* file_name);
// Hands one match (text offset, length, replacement or null and its length) to the output.
// Returns 1 to go on with the file, 0 when no more matches of it are needed.
int write_match(int64_t offset, int64_t length, const unsigned char* replacement,
                int64_t replacement_len);
// Writes what the file still owes: trailing context, the rest of the text, or its name.
void end_file_output();
// The input pauses and every match before `scanned_to` has been handed over: the last
// match's line is written now when it ends before that point (a stream's reader sees it
// without waiting for more text).
void line_output_pause(int64_t scanned_to);

#endif
