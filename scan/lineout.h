// Line output mode (-o): writes the lines that hold matches, with context, line numbers and
// file-name prefixes, or the other lines, the whole text, only the matched text or only the
// file names, with replacements applied to what is written and never to the file. On a
// terminal, matches, names, numbers and separators in colour, and no raw line of a binary file.
// Tested by tests/scan/lineout_test.cpp and tests/e2e/lineout_*_test.cpp.
#ifndef SVL_SCAN_LINEOUT_H
#define SVL_SCAN_LINEOUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/common.h"

struct TextBlock;  // files/buffers.h
class FileBuffer;  // files/buffers.h

// What the -o text asked for (made once by configure_line_output).
struct LineOutputSettings {
  bool out_matching = true;      // the lines that contain matches, with their context
  bool out_nonmatching = false;  // the text that is not part of matching lines
  bool out_numbers = false;      // prefix each line with its number
  bool out_names = false;        // prefix each line with the file name
  bool out_names_only = false;   // only file names
  bool out_no_strings = false;   // no search strings: whole files
  int64_t lines_before = 1;      // context lines before a match's line, plus 1; 0: match only
  int64_t lines_after = 1;       // lines after a match's line, plus 1; 0: match only
};

// Receives one contiguous piece of text.
using PieceSink = void (*)(const unsigned char* text, int64_t count, void* context);

// How the line output reads the text when it is not the file buffer (tests: a string).
struct LineOutputText {
  // Calls write(piece, length, context) for each contiguous piece of the text from `from` to
  // `to` (to the end of the text when `to` is INT64_MAX).
  void (*for_each_piece)(int64_t from, int64_t to, PieceSink write, void* context);
  // From offset, the start of the line |count| - 1 lines back (count < 0), or the position
  // after the count-th following line feed (count > 0), never crossing bound.
  int64_t (*move_lines)(int64_t offset, int64_t bound, int64_t count);
};

// Colours of the output on a terminal, as attribute bytes of the viewer's colour tables: bits
// 0-3 the foreground, 4-6 the background, or a terminal-mono code (251 normal, 252 reverse,
// 253 bold, 254 underline).
struct LineColorAttrs {
  unsigned char match;        // a match in a written line (foreground and background)
  unsigned char replacement;  // a replacement written in place of its match (both)
  unsigned char file_name;    // the name prefix (foreground only)
  unsigned char line_number;  // the number prefix (foreground only)
  unsigned char separator;    // ':' and '-' after them and the "--" line (foreground only)
};
constexpr int LINE_COLOR_MAX = 16;  // longest escape sequence of one colour, with its end

// The line output's state: the settings, the colours, and where the current file stands.
struct LineOutput {
  LineOutputSettings settings;
  const LineOutputText* text = nullptr;  // null: the file buffer
  FileBuffer* buffer = nullptr;          // the file buffer, when it is the text
  const TextBlock* view = nullptr;       // the buffer descriptor that held the text asked for last
  bool terminal = false;  // standard output is a terminal: each line goes out at once
  bool colored = false;
  char color_match[LINE_COLOR_MAX] = {};
  char color_replacement[LINE_COLOR_MAX] = {};
  char color_name[LINE_COLOR_MAX] = {};
  char color_number[LINE_COLOR_MAX] = {};
  char color_separator[LINE_COLOR_MAX] = {};
  bool run_wrote_lines = false;  // a file before this one wrote lines (for "--" between files)

  // Per file.
  int64_t emitted_to = 0;   // text up to here has been written or skipped
  int64_t line_number = 1;  // line of the next byte
  int64_t trail_end = -1;   // end of the last match: its trailing context begins here
  int64_t trail_from = 0;   // where the trailing context's line feeds are counted from
  int at_line_start = 1;    // the last byte written was a line feed, or nothing was written
  int last_text_byte = -1;  // the last byte of the file's text written, -1 when none yet
  int had_match = 0;
  bool wrote_lines = false;  // this file wrote text lines
  bool binary = false;       // a binary file on a terminal: its text is never written raw
  bool binary_told = false;  // "Binary file NAME matches" went out instead
  const char* file_name = "";
  size_t file_name_len = 0;
  unsigned char line_mark = ':';
  // No line feed lies in [trail_from, feed_free_to); -1 when not known. feed_at_end: the
  // byte at feed_free_to is the line feed that ends the last match's line.
  int64_t feed_free_to = -1;
  int feed_at_end = 0;
  // The last match's offset and the start of its line (-1: none), so that the next match's
  // line start is looked for back to that match only: a long line holding many matches is
  // then read backwards once, not once per match.
  int64_t last_match_at = -1;
  int64_t last_line_start = -1;
  int64_t piece_at = 0;               // text offset of the next byte of a written range
  const char* piece_color = nullptr;  // colour of the text being written; null: none
  const char* open_color = nullptr;   // the colour last switched on and not yet ended
  std::vector<int64_t> spans;         // matches still to be coloured: start, end, ...
  size_t span_first = 0;              // the first pair in spans not yet passed
};

// Parses the -o text (characters # ~ + ^ / $, N and N:M); a bad character is reported with
// report_bad_parameter to m and the rest is still read. `terminal`: standard output is one.
void configure_line_output(Messages& m, LineOutput* lo, const char* text, bool several_files,
                           bool no_strings, bool terminal);
// Colours for a terminal (null: none).
void set_line_colors(LineOutput* lo, const LineColorAttrs* colors);

// Resets the per-file state for the file about to be scanned; `text` is the file buffer that
// holds it (null when lo.text gives the text); `binary`: it looks binary, and standard output
// is a terminal.
void begin_file_output(LineOutput& lo, FileBuffer* text, const char* file_name, bool binary);
// Hands one match (text offset, length, replacement or null and its length) to the output.
// Returns true to go on with the file, false when no more matches of it are needed.
bool write_match(LineOutput& lo, int64_t offset, int64_t length, const unsigned char* replacement,
                 int64_t replacement_len);
// Where the next match of interest may start: right after the line feed that ends the line
// of the match handed over last, when that line goes out whole at the next flush (one line
// per match line, no colours, no replacement) and its end is known; -1 otherwise. Later
// matches on that line would change nothing written.
int64_t line_output_resume_at(const LineOutput& lo);
// Writes what the file still owes: trailing context, the rest of the text, or its name.
void end_file_output(LineOutput& lo);
// Output of files written elsewhere (a worker process of -j) follows: its first group is
// separated from the groups before it, as a file's own would be.
void line_output_follows(LineOutput& lo);
// The input pauses and every match before `scanned_to` has been handed over: the last
// match's line is written now when it ends before that point (a stream's reader sees it
// without waiting for more text).
void line_output_pause(LineOutput& lo, int64_t scanned_to);

#endif
