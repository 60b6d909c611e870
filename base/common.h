// Common services used by every folder: the one message routine and its flags, the fatal
// exit, allocation that never returns null, string building, scanning and arithmetic
// helpers, the display form of a byte, the file-name splitter and the case maps.
// Tested by tests/base/common_test.cpp.
#ifndef SVL_BASE_COMMON_H
#define SVL_BASE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// "No limit" for an offset, a line number or a region: seek to the end, count every line.
constexpr int64_t TEXT_NO_LIMIT = INT64_MAX;

// Where messages go.
enum class MessageMode {
  to_stderr,       // before the viewer starts, and after a fatal error
  on_status_line,  // while the viewer owns the screen
};

// What the run has reported so far and where its messages go. The run owns one record and
// passes it to the code that reports; a test makes a fresh one.
struct Messages {
  MessageMode mode = MessageMode::to_stderr;
  bool in_file_loop = false;  // set by begin_message_mode: set-up is over
  // Set by every error reported in set-up and every problem reported in the file loop (a
  // pattern error of a string typed in the viewer excepted): the run ends with status 2.
  bool error_reported = false;
  // Non-zero after a failure the run cannot go on from (a system error of an untolerated
  // kind): the file loop stops, and the run ends with this status.
  int end_status = 0;
  int64_t lines_written = 0;   // message lines written to standard error
  int64_t pattern_errors = 0;  // report_pattern_error calls
  // The search string or replacement being compiled (not owned), and the offset in it of
  // the error being reported.
  const char* context = nullptr;
  size_t position = SIZE_MAX;
  int window = -1;  // pattern errors counted in the innermost PatternErrorScope; -1: none
};

// Sets error_reported; writes "svl: %s\n" to standard error (or the status line in viewer
// mode, through the ui seam).
void report_error(Messages& m, const char* text);
// Shows text like report_error, as a notice: the work it tells of was done, so it is no
// error of the run and leaves the exit status alone.
void report_notice(Messages& m, const char* text);
// Reports text, or text " in " context when a context is set (a long context cut to a window
// around the error position). Inside a PatternErrorScope only the first
// PATTERN_ERRORS_SHOWN are written, the others counted.
void report_pattern_error(Messages& m, const char* text);
void set_error_context(Messages& m, const char* text);  // not owned; null clears
void set_error_position(Messages& m, size_t offset);    // where in the context the next error lies
constexpr int PATTERN_ERRORS_SHOWN = 10;
// Counts the pattern errors reported to one record while it lives, so that a caller learns
// whether compiling failed from the value instead of a flag left behind. Scopes nest.
class PatternErrorScope {
 public:
  explicit PatternErrorScope(Messages& m);
  ~PatternErrorScope();
  PatternErrorScope(const PatternErrorScope&) = delete;
  PatternErrorScope& operator=(const PatternErrorScope&) = delete;
  int64_t reported() const;  // pattern errors reported since the scope began
  int hidden() const;        // of those, how many were counted but not written

 private:
  Messages& m_;
  int64_t before_;
  int outer_window_;
  size_t outer_position_;
};
// Ends set-up: clears the context, directs messages to where mode says and returns whether
// any error was reported so far.
bool begin_message_mode(Messages& m, MessageMode mode);

[[noreturn]] void fatal_error(const char* text);

// The one form of a message caused by a failed system call: the text, then the system's
// reason for `error` in parentheses, after one blank (the text's own trailing blank, if it
// has one). Newly allocated.
char* with_reason(const char* text, int error);
// Writes "svl: " a between b and the line end to standard error in one write; counts the
// line (the -j parent tells by lines_written whether the walk said anything about a file).
void write_message_line(Messages& m, const char* a, const char* between, const char* b);
// As write_message_line, for a problem: the line counts as an error reported. With a
// non-zero `error` the line ends in its reason (with_reason).
void report_problem_line(Messages& m, const char* a, const char* between, const char* b,
                         int error = 0);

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

// Whether the processor runs AVX2 instructions (asked once), for the vector loops.
bool cpu_has_avx2();

// Display and file names.
char* char_display_form(char* buffer, unsigned char byte);  // returns the terminator's position
const char* split_file_name(const char* name, const char** out_extension, size_t* out_length);

// The case maps of one run: each byte to its lower-case (fold) and upper-case form. Only
// ASCII letters change; UTF-8 text folds whole characters through base/utf8 instead. The run
// builds its tables once, when the options are known, and hands out pointers to them.
struct CaseTables {
  unsigned char fold[256];
  unsigned char upper[256];
  bool exact;  // both maps are identity: case matters (-c off)
};
constexpr CaseTables make_case_tables(bool ignore_case) {
  CaseTables t{};
  for (int c = 0; c < 256; c++) {
    bool folds = ignore_case && c >= 'A' && c <= 'Z';
    bool raises = ignore_case && c >= 'a' && c <= 'z';
    t.fold[c] = static_cast<unsigned char>(folds ? c + 32 : c);
    t.upper[c] = static_cast<unsigned char>(raises ? c - 32 : c);
  }
  t.exact = !ignore_case;
  return t;
}
// The two possible tables as constants, for code given no run's tables (tests, tools).
inline constexpr CaseTables CASE_TABLES_EXACT = make_case_tables(false);
inline constexpr CaseTables CASE_TABLES_FOLDED = make_case_tables(true);

#endif
