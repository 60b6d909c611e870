// Common services used by every folder: the one message routine and its flags, the fatal
// exit, allocation that never returns null, string building, scanning and arithmetic
// helpers, the display form of a byte, the file-name splitter and the two case tables.
// Tested by tests/base/common_test.cpp.
#ifndef SVL_BASE_COMMON_H
#define SVL_BASE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// "No limit" for an offset, a line number or a region: seek to the end, count every line.
constexpr int64_t TEXT_NO_LIMIT = INT64_MAX;

// Set by every report_error; the driver ends the run with status 2 after set-up if it is set.
extern int error_flag;
// Where messages go: message_mode holds one (kept as int, as begin_message_mode takes it).
enum MessageMode {
  MESSAGES_TO_STDERR = 0,       // before the viewer starts, and after a fatal error
  MESSAGES_ON_STATUS_LINE = 1,  // while the viewer owns the screen
};
extern int message_mode;

// Sets error_flag; writes "svl: %s\n" to standard error (or the status line in viewer mode,
// through the ui seam).
void report_error(const char* text);
// Sets the pattern-error flag; reports text, or text " in " context when a context is set
// (a long context cut to a window around the error position). Between begin_pattern_errors
// and end_pattern_errors only the first PATTERN_ERRORS_SHOWN are written, the others counted.
void report_pattern_error(const char* text);
void set_error_context(const char* text);  // not owned; null clears
void set_error_position(size_t offset);    // where in the context the next error lies
void begin_pattern_errors();
int end_pattern_errors();  // returns how many were not shown; the position is forgotten
constexpr int PATTERN_ERRORS_SHOWN = 10;
int take_pattern_error();          // returns the flag and clears it
int begin_message_mode(int mode);  // a MessageMode; clears the context; returns error_flag
[[noreturn]] void fatal_error(const char* text);
// Writes "svl: " a between b and the line end to standard error in one write.
void write_message_line(const char* a, const char* between, const char* b);
// How many message lines were written so far (the -j parent tells by it whether the walk
// said anything about the file it just listed).
int64_t message_lines_written();

// Allocation: failure of a non-zero request is fatal ("Out of Memory error").
void* xmalloc(size_t size);
void* xrealloc(void* block, size_t size);
char* xstrdup(const char* text);
char* str_concat(const char* a, const char* b);
char* str_concat3(const char* a, const char* b, const char* c);
char* str_repeat(const void* block, size_t size, size_t count);
char** dup_args(char* const* argv, int count);
void free_args(char** args, int count);

// Scanning and arithmetic.
// The white space of the C locale: space, tab, line feed, vertical tab, form feed, return.
inline bool is_space_byte(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
const char* skip_space(const char* text);
// Reads the decimal digits at text (none: 0) saturating at cap (a huge number is as good as
// the largest one); returns the position after them.
const char* parse_decimal(const char* text, int64_t cap, int64_t* out);
// A number of at least one digit, saturating at INT32_MAX; null when text has no digit.
const char* parse_number(const char* text, int* out);
int32_t add_saturating(int32_t a, int32_t b);
int32_t mul_saturating(int32_t a, int32_t b);
const unsigned char* find_last_byte(const unsigned char* block, unsigned char byte, size_t length);
size_t count_newlines(const unsigned char* block, size_t length);
// Reads a stream to its end; zero byte after the data. Null when memory runs out or > 2 GiB.
unsigned char* read_whole_stream(FILE* stream, size_t* out_length);

// The program clock, and hundredths of a second between two readings.
using ClockReading = int64_t;  // nanoseconds of CLOCK_MONOTONIC
ClockReading clock_now();
int64_t elapsed_hundredths(ClockReading start, ClockReading end);

// Display and file names.
char* char_display_form(char* buffer, unsigned char byte);  // returns the terminator's position
const char* split_file_name(const char* name, const char** out_extension, size_t* out_length);

// Case tables: identity until init_case_tables (only ASCII letters change).
extern unsigned char fold_table[256];
extern unsigned char upper_table[256];
void init_case_tables();
// Back to the identity maps the program starts with (so one process can test both).
void reset_case_tables();
int equal_folded(const unsigned char* a, const unsigned char* b, size_t length);

#endif
